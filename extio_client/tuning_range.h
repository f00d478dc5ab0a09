// SPDX-License-Identifier: MIT
// The LO frequencies that the hosts offer: 0 Hz up to half the receiver's
// sampling clock. The oscillator folds every frequency into
// one clock period, and above half the clock its word is the mirror of one
// below, so a higher frequency would tune somewhere else. Constants only.
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace extio_client {

inline constexpr std::int32_t TUNING_MIN_HZ = 0;
inline constexpr std::int32_t TUNING_MAX_HZ = vqr::NOMINAL_CLOCK_HZ / 2;

}  // namespace extio_client
