// SPDX-License-Identifier: MIT
#include "config/tuning.h"

#include <algorithm>
#include <bit>
#include <cfloat>

#include "config/register_blocks.h"
#include "core/byte_order.h"
#include "core/protocol.h"
#include "core/status.h"
#include "usb/vendor_request.h"

namespace vqr {

// The receiver has always been given the words of a single-precision
// computation; wider intermediates would give other words.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");

std::uint32_t computeTuneWord(std::uint32_t frequency, std::uint32_t clock) {
    const std::uint32_t folded = frequency % clock;
    // r << 32 as a signed 64-bit number (it wraps for r >= 2^31, which only a
    // clock above 2^31 allows); the quotient then stays within int64.
    const auto scaled = static_cast<std::int64_t>(static_cast<std::uint64_t>(folded) << 32);
    const float clockF = static_cast<float>(clock);
    const float scaledF = static_cast<float>(scaled);
    const float quotient = scaledF / clockF;
    auto word = static_cast<std::uint32_t>(static_cast<std::int64_t>(quotient));
    if (std::popcount(word) < 2) word |= TUNE_WORD_SPARSE_BITS;
    return word;
}

void applyEffectiveClock() {
    const auto nominal = static_cast<std::uint32_t>(state.nominalClock);
    const auto correction = static_cast<std::uint32_t>(state.clockCorrection);
    state.effectiveClock = static_cast<std::int32_t>(state.correctionEnabled == 1 ? nominal + correction : nominal);
}

bool retune() {
    const auto clock = static_cast<std::uint32_t>(state.effectiveClock);
    if (clock == 0) return false;
    const std::uint32_t word = computeTuneWord(static_cast<std::uint32_t>(state.loFrequency.load()), clock);
    state.tuneWord = word;
    std::uint8_t* b = state.tuneBlock;
    b[REGISTER_BLOCK_DATA + 0] = static_cast<std::uint8_t>(word >> 24);
    b[REGISTER_BLOCK_DATA + 1] = static_cast<std::uint8_t>((word >> 16) & 0xFF);
    b[REGISTER_BLOCK_DATA + 2] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
    b[REGISTER_BLOCK_DATA + 3] = static_cast<std::uint8_t>(word & 0xFF);

    if (state.openResult != OPEN_OK) return false;
    // The block announces its own length; never send past its buffer.
    const int length = std::min(b[REGISTER_BLOCK_DATA_LENGTH] + REGISTER_BLOCK_HEADER_BYTES, TUNE_BLOCK_BYTES);
    const RequestResult r =
        vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, static_cast<std::uint16_t>(length)), b);
    if (!r.ok) {
        state.statusCode = STATUS_CONTROL_ERROR;
        return false;
    }
    return true;
}

bool setClockCorrection(std::uint8_t enable) {
    if (enable == 1) {
        state.correctionEnabled = 1;
        std::uint8_t bytes[NV_CLOCK_CORRECTION_LENGTH];
        if (readEeprom(NV_CLOCK_CORRECTION, NV_CLOCK_CORRECTION_LENGTH, bytes).ok) {
            state.clockCorrection = int32FromLittleEndian(bytes);
        }
    } else {
        state.correctionEnabled = 0;
        state.clockCorrection = 0;
    }
    applyEffectiveClock();
    return retune();
}

}  // namespace vqr
