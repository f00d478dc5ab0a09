// SPDX-License-Identifier: MIT
// The Linux library's image: the user's file (VQR_FPGA_IMAGE, then the
// package's data directory), else the carried one. Its entry in the build
// record tells a host where the library looks (core/fpga_image.h).
#include <cstdlib>

#include "config/fpga_image_file.h"

namespace vqr {

namespace {

// Kept although nothing here reads it: a host reads it from the file.
[[gnu::used]] const char fileRecord[] = VQR_BUILD_RECORD_TAG "\0fpga-image-file=" VQR_FPGA_DATA_FILE
                                        "\0fpga-image-env=VQR_FPGA_IMAGE\0";

}  // namespace

FpgaImageChoice chooseFpgaImage() {
    return chooseFpgaImageFrom(std::getenv(FPGA_IMAGE_ENV), VQR_FPGA_DATA_FILE,
                               "put the receiver's image at " VQR_FPGA_DATA_FILE " or name it in VQR_FPGA_IMAGE");
}

}  // namespace vqr
