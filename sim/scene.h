// SPDX-License-Identifier: MIT
// The receiver's signal path: carriers and noise at RF, mixed down by the
// NCO against the true clock, decimated to the band's rate and quantised
// into sample groups. Each carrier is a phasor advanced by a fixed rotator
// (four interleaved phasors, renormalised after every run), so a sample
// costs a few multiplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace vqr::sim::detail {

class Scene {
public:
    void configure(const SignalConfig& signal);
    void setTuning(std::uint32_t tuningWord);
    void setBand(bool bandA);

    // Writes `groups` 8-byte sample groups of the current band.
    void writeGroups(std::uint8_t* out, std::size_t groups);

    // The baseband frequency (Hz of true time) at which a carrier appears.
    double basebandFrequency(double rfHz) const;

private:
    struct Tone {
        double rfHz;
        double amplitude;
        double re = 1.0, im = 0.0;            // phasor
        double stepRe = 1.0, stepIm = 0.0;    // rotator per sample
        double step4Re = 1.0, step4Im = 0.0;  // rotator per four samples
        bool inBand = false;
    };

    void updateRotators();
    // Adds n samples of the tone to re/im and advances its phasor.
    static void addTone(Tone& t, double* re, double* im, std::size_t n);
    float noise();

    std::vector<Tone> tones;
    double trueClock = NOMINAL_CLOCK_HZ;
    double noiseSigma = 0.0;  // per component, relative to full scale
    std::uint32_t ncoWord = 0;
    bool inBandA = true;
    std::uint64_t randomState[4] = {};
    std::vector<float> gaussianTable;  // a table of standard normal values
    std::uint64_t noiseBits = 0;
    int noiseBitsLeft = 0;
};

}  // namespace vqr::sim::detail
