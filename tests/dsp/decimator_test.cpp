// SPDX-License-Identifier: MIT
// The decimator's figures, measured on its output: the ripple across the
// central 80 % of the output band, the rejection of every signal that the
// decimation would fold onto it, the delay that it states; and the stream's
// continuity across any cut into calls, and reset().
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "dsp/decimator.h"
#include "dsp/rates.h"
#include "tests/dsp/signals.h"

namespace {

using vqrdsp::Decimator;
using vqrdsp::test::amplitudeAt;
using vqrdsp::test::decimateWhole;
using vqrdsp::test::noise;
using vqrdsp::test::tone;

constexpr std::uint32_t DECIMATING_FACTORS[] = {2, 4, 8, 16};

// Outputs measured per tone, after the filters have filled.
constexpr std::size_t SETTLE_OUTPUTS = 64;
constexpr std::size_t MEASURED_OUTPUTS = 512;

// The amplitude at the output of a tone at `f` cycles per output sample
// (the input's rate is `factor` times that), read at its folded frequency.
double gainAt(std::uint32_t factor, double f) {
    Decimator decimator(factor);
    const auto out = decimateWhole(decimator, tone(f / factor, factor * (SETTLE_OUTPUTS + MEASURED_OUTPUTS)));
    const double folded = f - std::round(f);
    return std::abs(amplitudeAt(out, SETTLE_OUTPUTS, out.size() / 2, folded));
}

double decibels(double ratio) { return 20 * std::log10(ratio); }

class DecimatorFigures : public ::testing::TestWithParam<std::uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Factors, DecimatorFigures, ::testing::ValuesIn(DECIMATING_FACTORS),
                         [](const ::testing::TestParamInfo<std::uint32_t>& factor) {
                             return "By" + std::to_string(factor.param);
                         });

// Tones every 1 % of the output rate across the central 80 %, edges
// included: gains within 0.1 dB of each other.
TEST_P(DecimatorFigures, TheCentralEightyPercentIsFlatWithinATenthOfADecibel) {
    double lowest = 1e9;
    double highest = 0;
    for (int i = -40; i <= 40; ++i) {
        const double gain = gainAt(GetParam(), i / 100.0);
        lowest = std::min(lowest, gain);
        highest = std::max(highest, gain);
    }
    const double ripple = decibels(highest / lowest);
    RecordProperty("ripple_dB", std::to_string(ripple));
    EXPECT_LE(ripple, 0.1);
    // Unity gain: the chain neither amplifies nor loses the signal.
    EXPECT_NEAR(highest, 1.0, 0.01);
}

// Every zone of the input band that folds onto the central 80 % (k output
// rates away from it, k = 1 .. factor-1), swept every 1 % of the output
// rate, edges included: each tone at least 90 dB below the passband.
TEST_P(DecimatorFigures, EverySignalThatWouldFoldOntoThePassbandIsRejectedByNinetyDecibels) {
    const std::uint32_t factor = GetParam();
    const double reference = gainAt(factor, 0.0);
    double worst = -1e9;
    double worstAt = 0;
    for (std::uint32_t zone = 1; zone < factor; ++zone) {
        // Zones above factor/2 lie at negative frequencies of the input.
        const double centre = zone <= factor / 2 ? double(zone) : double(zone) - factor;
        for (int i = -40; i <= 40; ++i) {
            const double f = centre + i / 100.0;
            const double level = decibels(gainAt(factor, f) / reference);
            if (level > worst) {
                worst = level;
                worstAt = f;
            }
        }
    }
    RecordProperty("worst_alias_dB", std::to_string(worst));
    EXPECT_LE(worst, -90.0) << "at " << worstAt << " of the output rate";
}

// A tone's phase at the output against its phase at input factor*(m+1)-1,
// the input as of which output m is written, gives the delay: the filters
// are linear-phase, so the phase delay is the group delay at every
// frequency.
TEST_P(DecimatorFigures, TheStatedDelayIsTheDelayOfAToneThroughTheChain) {
    const std::uint32_t factor = GetParam();
    Decimator decimator(factor);
    const double f = 0.01 / factor;  // cycles per input sample; the phase stays within half a turn
    const auto in = tone(f, factor * (SETTLE_OUTPUTS + MEASURED_OUTPUTS));
    const auto out = decimateWhole(decimator, in);
    const std::size_t m = SETTLE_OUTPUTS + 5;
    const std::complex<float> sample(out[2 * m], out[2 * m + 1]);
    const std::size_t asOf = factor * (m + 1) - 1;
    const std::complex<float> inputAsOf(in[2 * asOf], in[2 * asOf + 1]);
    const double measured = -std::arg(sample / inputAsOf) / (2 * std::numbers::pi * f);
    EXPECT_NEAR(measured, decimator.delayInputSamples(), 0.01);
}

// The same input cut into calls of many lengths (empty, one sample, odd,
// longer than the chain's block) gives the output of one call, bit for
// bit, with the counts and the phase that the interface states.
TEST_P(DecimatorFigures, AnyCutIntoCallsGivesTheOutputOfOneCall) {
    const std::uint32_t factor = GetParam();
    const auto in = noise(20'000, factor);
    Decimator whole(factor);
    const auto expected = decimateWhole(whole, in);
    const std::size_t cuts[] = {0, 1, 3, 2, 7, factor - 1, 4096, 2049, 5, 0, 1, 16, 333, 2048, 31};
    Decimator cut(factor);
    std::vector<float> got;
    std::size_t taken = 0;
    for (std::size_t i = 0; taken < in.size() / 2; ++i) {
        const std::size_t n = std::min(cuts[i % std::size(cuts)], in.size() / 2 - taken);
        const std::uint32_t phase = cut.phase();
        std::vector<float> out(2 * (n / factor + 1), -1.0f);
        const std::size_t written = cut.process(in.data() + 2 * taken, n, out.data());
        EXPECT_EQ(written, (phase + n) / factor);
        EXPECT_EQ(cut.phase(), (phase + n) % factor);
        got.insert(got.end(), out.begin(), out.begin() + std::ptrdiff_t(2 * written));
        taken += n;
    }
    EXPECT_EQ(got, expected);
}

// After reset() a decimator gives what a new one gives: nothing of the old
// stream reaches the new one's outputs.
TEST_P(DecimatorFigures, ResetForgetsEverySampleOfTheOldStream) {
    const std::uint32_t factor = GetParam();
    const auto old = noise(1001, 7);
    const auto fresh = noise(5000, 8);
    Decimator reused(factor);
    decimateWhole(reused, old);
    reused.reset();
    EXPECT_EQ(reused.phase(), 0u);
    Decimator created(factor);
    EXPECT_EQ(decimateWhole(reused, fresh), decimateWhole(created, fresh));
}

TEST(Decimator, FactorOnePassesTheStreamThrough) {
    Decimator through(1);
    const auto in = noise(100, 3);
    EXPECT_EQ(decimateWhole(through, in), in);
    EXPECT_EQ(through.phase(), 0u);
    EXPECT_EQ(through.delayInputSamples(), 0.0);
}

TEST(Decimator, OnlyTheOfferedFactorsAreTaken) {
    for (std::uint32_t factor : {0u, 3u, 6u, 32u, 0x80000000u}) {
        EXPECT_FALSE(Decimator::validFactor(factor)) << factor;
        EXPECT_THROW(Decimator{factor}, std::invalid_argument) << factor;
    }
    for (const vqrdsp::RateChoice& choice : vqrdsp::offeredRates()) {
        EXPECT_EQ(Decimator(choice.factor).factor(), choice.factor);
    }
}

}  // namespace
