// SPDX-License-Identifier: MIT
// The Linux library's image from a file of the user's: the file that
// VQR_FPGA_IMAGE names, else the one in the package's data directory when
// it exists, else the image the library carries. A file of the wrong size
// or header is refused with a user alert and never sent; the carried image
// goes instead. Host thread (OpenHW's download) only; the bytes read stay
// until the next choice.
#pragma once

#include <string>

#include "config/fpga_image_source.h"

namespace vqr {

inline constexpr char FPGA_IMAGE_ENV[] = "VQR_FPGA_IMAGE";

// The choice, given the variable's value (nullptr or empty: unset) and the
// data directory's file. remedy is what the alerts and the choice name as
// the way to supply the image.
FpgaImageChoice chooseFpgaImageFrom(const char* named, const std::string& dataFile, const char* remedy);

}  // namespace vqr
