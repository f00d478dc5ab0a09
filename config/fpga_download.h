// SPDX-License-Identifier: MIT
// Loading the receiver's FPGA with the image the library carries (or, in
// the Linux library, a file of the user's: fpga_image_source.h): a begin
// handshake, the image in 64-byte chunks and one shorter tail, a closing
// byte, a completion check, and an end request that is always sent. When
// the receiver takes the whole of the build's placeholder and does not
// configure, the user alert says so and how to supply the image.
#pragma once

#include <cstdint>

namespace vqr {

inline constexpr std::int32_t FPGA_CHUNK_COUNT = 38'346;
inline constexpr std::uint16_t FPGA_CHUNK_LENGTH = 64;
inline constexpr std::uint16_t FPGA_TAIL_LENGTH = 56;
inline constexpr std::uint8_t FPGA_CLOSING_BYTE = 0xFF;
// The image length plus the closing byte, which the receiver counts too.
inline constexpr std::int32_t FPGA_EXPECTED_TOTAL = 2'454'201;

// Runs the whole download on the calling thread (two 100 ms pauses
// included). True when the receiver confirmed the complete image. Failures
// are recorded in statusCode; REQ_FPGA_END is sent on every path.
bool downloadFpgaImage();

// The data phase of the download: sets fpgaChunkCount, fpgaTailLength and
// fpgaBytesSent to their starting values, then sends the chunks and the
// tail, each taken at the acknowledged total. A failed request records
// STATUS_CONTROL_ERROR and the loop goes on. Public so the benchmark can
// time it without the pauses.
void sendFpgaImageData();

}  // namespace vqr
