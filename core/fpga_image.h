// SPDX-License-Identifier: MIT
// The FPGA configuration image that the library carries, byte for byte as
// the build was given it (or the generated placeholder).
#pragma once

#include <cstddef>
#include <cstdint>

// Defined by the assembler from the image file; vqr_fpga_image_end is the
// position just past its last byte.
extern "C" const unsigned char vqr_fpga_image[];
extern "C" const unsigned char vqr_fpga_image_end[];

namespace vqr {

inline constexpr std::size_t FPGA_IMAGE_LENGTH = 2'454'200;

}  // namespace vqr
