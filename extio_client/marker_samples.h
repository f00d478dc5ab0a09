// SPDX-License-Identifier: MIT
// The samples that a marker run becomes. The plug-in converts the marker
// groups (FF 7F 00 80 FF 7F 00 80) like any other, in the band switched
// to: in band A each group is one sample 0x80007FFF / 2^31 on both rails,
// in band B two samples 0x7FFF / 2^15 and 0x8000 / 2^15 (Q first while IQ
// is swapped). A run of two groups is then 2 samples in band A, 4 in B,
// and the sample after it carries the marker flag. Constants only.
#pragma once

#include <cstddef>

namespace extio_client {

inline constexpr float MARKER_A = -0.9999847412109375f;
inline constexpr float MARKER_B_HIGH = 0.999969482421875f;
inline constexpr float MARKER_B_LOW = -1.0f;
inline constexpr std::size_t MARKER_RUN_A = 2;
inline constexpr std::size_t MARKER_RUN_B = 4;

// `s`: one complex sample, I then Q (or Q then I).
inline bool isMarkerA(const float* s) { return s[0] == MARKER_A && s[1] == MARKER_A; }
inline bool isMarkerB(const float* s) {
    return (s[0] == MARKER_B_HIGH && s[1] == MARKER_B_LOW) || (s[0] == MARKER_B_LOW && s[1] == MARKER_B_HIGH);
}

}  // namespace extio_client
