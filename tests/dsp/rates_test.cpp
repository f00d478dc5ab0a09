// SPDX-License-Identifier: MIT
// The offered rates: each from its band and factor, the lookup's 1 Hz
// tolerance, the passband.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/protocol.h"
#include "dsp/decimator.h"
#include "dsp/rates.h"

namespace {

using vqrdsp::RateChoice;

TEST(Rates, EveryRateComesFromItsBandAndAFactorThatADecimatorTakes) {
    // The rows stand in the order in which offeredRates() must list the rates, since the loop
    // compares the two by index.
    const struct {
        std::int32_t rate;
        bool bandA;
        std::uint32_t factor;
    } expected[] = {
        {48'000, true, 4},     {96'000, true, 2},     {192'000, true, 1},     {384'000, false, 16},
        {768'000, false, 8},   {1'536'000, false, 4}, {3'072'000, false, 2}, {6'144'000, false, 1},
    };
    const auto offered = vqrdsp::offeredRates();
    // Fatal on purpose: a longer list would make the loop read past the end of the table.
    ASSERT_EQ(offered.size(), std::size(expected));
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const RateChoice& choice = offered[i];
        EXPECT_EQ(choice.outputRate, expected[i].rate);
        EXPECT_EQ(choice.bandA, expected[i].bandA) << choice.outputRate;
        EXPECT_EQ(choice.factor, expected[i].factor) << choice.outputRate;
        const std::int32_t band = choice.bandA ? vqr::BAND_A_SAMPLE_RATE : vqr::BAND_B_SAMPLE_RATE;
        // The factor must divide the band's rate exactly: 48,000 * 4 = 192,000 and 384,000 * 16 =
        // 6,144,000. The product is taken in 64 bits so that a wrong factor cannot wrap round to a
        // matching value.
        EXPECT_EQ(std::int64_t(choice.outputRate) * choice.factor, band);
        EXPECT_TRUE(vqrdsp::Decimator::validFactor(choice.factor));
        EXPECT_DOUBLE_EQ(vqrdsp::passbandHz(choice), 0.8 * choice.outputRate);
    }
}

TEST(Rates, ALookupFindsTheRateWithinOneHertzAndNothingElse) {
    // The tolerance includes its edge: 383,999.0 is exactly 1 Hz off and is found, while 384,001.5
    // is 1.5 Hz off and is not. NaN compares false with everything, so a lookup that only rejected
    // differences above 1 Hz would let it through.
    const struct {
        double asked;
        std::int32_t found;  // 0: none
    } cases[] = {
        {384'000, 384'000}, {384'000.999, 384'000}, {383'999.0, 384'000}, {384'001.5, 0},
        {48'000.5, 48'000}, {2'400'000, 0},         {0, 0},               {-48'000, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        const auto choice = vqrdsp::rateChoice(c.asked);
        if (c.found == 0) {
            EXPECT_FALSE(choice.has_value()) << c.asked;
        } else {
            // Ends the test here on an empty result, before the next line dereferences it.
            ASSERT_TRUE(choice.has_value()) << c.asked;
            EXPECT_EQ(choice->outputRate, c.found);
        }
    }
}

}  // namespace
