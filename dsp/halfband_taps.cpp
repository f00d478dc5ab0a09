// SPDX-License-Identifier: MIT
// The coefficient tables, as tools/design_halfbands.py printed them.
// Stage r from the end runs at 2^r times the output rate; its passband
// edge is 0.4 of the output rate (0.4 / 2^r of its own) and its stopband
// begins where its decimation would fold a signal onto that edge. Ripple
// in both bands is the same, half-band filters being antisymmetric about a
// quarter of their rate.
#include "dsp/halfband_taps.h"

namespace vqrdsp {

namespace {

// Stage 1 from the end: passband edge 0.2, stopband from 0.3 of its input rate;
// 55 taps, ripple 2.25e-05 (92.9 dB).
constexpr float STAGE_1_TAPS[] = {
    3.166979743e-01f,
    -1.013539258e-01f,
    5.602513232e-02f,
    -3.533612464e-02f,
    2.321733898e-02f,
    -1.531128905e-02f,
    9.926328882e-03f,
    -6.232551611e-03f,
    3.739429612e-03f,
    -2.112347555e-03f,
    1.101809338e-03f,
    -5.151061579e-04f,
    2.043795517e-04f,
    -6.231505367e-05f,
};
// Stage 2 from the end: passband edge 0.1, stopband from 0.4 of its input rate;
// 19 taps, ripple 3.24e-06 (109.8 dB).
constexpr float STAGE_2_TAPS[] = {
    3.060356662e-01f,
    -7.405775927e-02f,
    2.264160216e-02f,
    -5.279598644e-03f,
    6.617102212e-04f,
};
// Stage 3 from the end: passband edge 0.05, stopband from 0.45 of its input rate;
// 11 taps, ripple 4.93e-06 (106.1 dB).
constexpr float STAGE_3_TAPS[] = {
    2.944047778e-01f,
    -5.103572996e-02f,
    6.633419285e-03f,
};
// Stage 4 from the end: passband edge 0.025, stopband from 0.475 of its input rate;
// 7 taps, ripple 1.44e-05 (96.8 dB).
constexpr float STAGE_4_TAPS[] = {
    2.818273996e-01f,
    -3.183459311e-02f,
};

constexpr HalfbandDesign STAGES[MAX_HALFBAND_STAGES] = {
    {STAGE_1_TAPS}, {STAGE_2_TAPS}, {STAGE_3_TAPS}, {STAGE_4_TAPS},
};

}  // namespace

HalfbandDesign halfbandFromEnd(std::size_t fromEnd) { return STAGES[fromEnd - 1]; }

}  // namespace vqrdsp
