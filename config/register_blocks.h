// SPDX-License-Identifier: MIT
// RegisterBlock, the payload of REQ_REGISTER_WRITE, and the blocks sent at
// open and on the host's behalf. Layout: flags, spare, a 3-byte target,
// dataLength, then dataLength data bytes (most significant first in the
// blocks built here).
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace vqr {

inline constexpr int REGISTER_BLOCK_FLAGS = 0;
inline constexpr int REGISTER_BLOCK_SPARE = 1;
inline constexpr int REGISTER_BLOCK_TARGET = 2;
inline constexpr int REGISTER_BLOCK_DATA_LENGTH = 5;
inline constexpr int REGISTER_BLOCK_DATA = 6;
inline constexpr int REGISTER_BLOCK_HEADER_BYTES = 6;

inline constexpr std::uint16_t FRONT_END_BLOCK_LENGTH = 18;
inline constexpr std::uint16_t SETTING1_BLOCK_LENGTH = 10;
inline constexpr std::uint16_t SETTING2_BLOCK_LENGTH = 7;

// Offsets 2 onwards of the front-end block; offsets 0 and 1 stay 0.
inline constexpr std::uint8_t FRONT_END_BLOCK_BYTES[FRONT_END_BLOCK_LENGTH - 2] = {
    0x00, 0x20, 0x10, 0x0C, 0x02, 0x01, 0x00, 0x02, 0x02, 0x01, 0x02, 0x03, 0x00, 0x02, 0x04, 0x03};

// Builds the front-end block in registerBlock and sends it. False (with
// STATUS_REGISTER_ERROR) unless the receiver took all 18 bytes.
bool writeFrontEndBlock();

// Builds and sends the setting 1 block (10 bytes: -fpgaSetting1, then
// fpgaSetting1) and the setting 2 block (7 bytes: low byte of fpgaSetting2)
// in registerBlock. Each failure records STATUS_REGISTER_ERROR; the second
// block is sent whatever the first yields.
void writeSettingsBlocks();

// Sends a block the host supplied, unchanged. Bit 3 of byte 0 selects the
// band and the reported sample rate, as soon as the receiver has taken that
// byte (a transfer that succeeded with a count of at least 1); a block that
// did not reach it changes neither, and nor does an empty one. A block under
// 256 bytes must be acknowledged with an 8-bit count equal to length; a
// longer one with a full count equal to length, since its 8-bit count never
// can be. False with STATUS_REGISTER_ERROR otherwise. A block whose band the
// receiver took is kept for writeHostBandBlockAgain.
bool writeHostRegisterBlock(const std::uint8_t* block, std::uint16_t length);

// Sends the latest host block whose band the receiver took once more, as
// writeHostRegisterBlock does; nothing when there was none. Called by
// OpenHW after the setting blocks, so that a receiver that lost its band
// (powered on again, or another unit on the same cable) sends the band
// that the plug-in reports and decodes.
void writeHostBandBlockAgain();

}  // namespace vqr
