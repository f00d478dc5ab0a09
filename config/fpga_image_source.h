// SPDX-License-Identifier: MIT
// Which FPGA image the download sends, chosen at each download on the host
// thread that runs OpenHW. One definition of chooseFpgaImage per artifact,
// picked by the build as the transport is: the image the library carries
// (fpga_source_builtin.cpp: the Windows DLLs, the simulated libraries, the
// tests) or, for the Linux library, a file of the user's before it
// (fpga_source_file.cpp, fpga_image_file.h).
#pragma once

#include <cstdint>

namespace vqr {

struct FpgaImageChoice {
    const std::uint8_t* bytes;  // FPGA_IMAGE_LENGTH bytes, valid until the next choice
    bool placeholder;           // the build's generated placeholder, which a real receiver refuses
    const char* remedy;         // how the user supplies the receiver's image to this library
};

FpgaImageChoice chooseFpgaImage();

// The image the library carries, with its remedy.
FpgaImageChoice builtInFpgaImage(const char* remedy);

}  // namespace vqr
