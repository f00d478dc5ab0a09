// SPDX-License-Identifier: MIT
// The artifacts that send the image they carry, always.
#include "config/fpga_image_source.h"

namespace vqr {

FpgaImageChoice chooseFpgaImage() {
    return builtInFpgaImage("build the library with -DVQR_FPGA_IMAGE=<the receiver's image file>");
}

}  // namespace vqr
