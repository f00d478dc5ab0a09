// SPDX-License-Identifier: MIT
// Tuning the receiver's oscillator: the LO frequency becomes a 32-bit phase
// word against the effective clock (nominal, or corrected while the clock
// correction is on), sent in the tuning register block.
#pragma once

#include <cstdint>

#include "core/receiver_state.h"

namespace vqr {

// The tuning block as OpenHW lays it out before the first tuning; tuning
// rewrites its bytes 6 to 9 only.
inline constexpr std::uint8_t TUNE_BLOCK_INITIAL[TUNE_BLOCK_BYTES] = {0x00, 0x00, 0x20, 0x00, 0x00,
                                                                      0x04, 0x00, 0x00, 0x00, 0x00};

// Words with fewer than two set bits get these bits added.
inline constexpr std::uint32_t TUNE_WORD_SPARSE_BITS = 0x60;

// The phase word for `frequency` against `clock` (not 0), as unsigned
// numbers, computed in single precision and with the sparse-word rule
// applied.
std::uint32_t computeTuneWord(std::uint32_t frequency, std::uint32_t clock);

// Sets effectiveClock: nominalClock, plus clockCorrection while the
// correction is on (a wrapping 32-bit sum).
void applyEffectiveClock();

// Computes tuneWord from loFrequency and effectiveClock, writes it into
// tuneBlock and sends the block while openResult is OPEN_OK. True when the
// block was sent. A failed request records STATUS_CONTROL_ERROR; no open
// connection (openResult) or an effectiveClock of 0 fail without a request
// and without a status code (with a zero clock nothing is computed).
bool retune();

// 1 turns the clock correction on, re-reading it from the receiver; any
// other value turns it off and discards it. Then retunes; returns retune's
// result.
bool setClockCorrection(std::uint8_t enable);

}  // namespace vqr
