// SPDX-License-Identifier: MIT
// The FPGA configuration image that the library carries, byte for byte as
// the build was given it (or the generated placeholder), and the build
// record beside it that a host reads from the library file to tell which
// it is (a host reaches the plug-in only through its exports, and none of
// them says).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Defined by the assembler from the image file; vqr_fpga_image_end is the
// position just past its last byte. vqr_fpga_image_placeholder is 1 when the
// build generated the placeholder, 0 when it was given the receiver's image.
extern "C" const unsigned char vqr_fpga_image[];
extern "C" const unsigned char vqr_fpga_image_end[];
extern "C" const unsigned char vqr_fpga_image_placeholder;

namespace vqr {

inline constexpr std::size_t FPGA_IMAGE_LENGTH = 2'454'200;
// Every image begins with 16 bytes of padding and the bit-reversed sync word.
inline constexpr std::array<std::uint8_t, 20> FPGA_IMAGE_HEADER = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};

}  // namespace vqr
