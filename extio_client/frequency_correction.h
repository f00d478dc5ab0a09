// SPDX-License-Identifier: MIT
// A session's frequency correction: the LO to ask of the plug-in so that a
// receiver whose clock runs `ppm` parts per million fast, beyond what the
// correction stored in the receiver accounts for, is tuned where the host
// wants. The oscillator's frequency is its word times the clock, so the
// asked LO is scaled by 1 / (1 + ppm / 10^6). The sample rate comes from the
// same clock and is not corrected: a tone at offset d from the LO still
// shows at d x (1 - ppm / 10^6) in the samples. Both hosts use it; no
// state, any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace extio_client {

// A clock further off than this is broken, and a mistyped correction would
// detune everything: larger corrections are refused.
inline constexpr double CLOCK_ERROR_LIMIT_PPM = 100.0;

inline bool correctionInRange(double ppm) { return std::fabs(ppm) <= CLOCK_ERROR_LIMIT_PPM; }

// The LO in Hz, rounded to the plug-in's whole hertz, that tunes to `hz`
// on a clock `ppm` fast.
inline std::int32_t correctedLo(double hz, double ppm) {
    return static_cast<std::int32_t>(std::lround(hz / (1.0 + ppm * 1e-6)));
}

}  // namespace extio_client
