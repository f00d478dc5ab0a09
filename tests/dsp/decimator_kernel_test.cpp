// SPDX-License-Identifier: MIT
// Each decimator kernel against the generic one, bit for bit: every
// kernel sums each output in the same order, so nothing but the same
// floats is right. Kernels that this processor cannot run are skipped by
// name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/decimator.h"
#include "dsp/decimator_kernel.h"
#include "dsp/halfband_taps.h"
#include "tests/dsp/signals.h"

namespace vqrdsp {

// Kernels print by name in test names and messages.
void PrintTo(Kernel kernel, std::ostream* out) { *out << kernelName(kernel); }

}  // namespace vqrdsp

namespace {

using namespace vqrdsp;
using vqrdsp::test::noise;

const Kernel FASTEST_KERNEL = chosenKernel();

class DecimatorKernelTest : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!kernelAvailable(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << kernelName(GetParam()) << " kernel";
        }
    }
    void TearDown() override { chooseKernel(FASTEST_KERNEL); }

    // What `run` gives with the generic kernel and with the one under test.
    template <typename Run>
    void expectSameAsGeneric(Run run) {
        ASSERT_TRUE(chooseKernel(KERNEL_GENERIC));
        const auto expected = run();
        ASSERT_TRUE(chooseKernel(GetParam()));
        EXPECT_EQ(run(), expected);
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, DecimatorKernelTest, ::testing::ValuesIn(KERNELS),
                         [](const ::testing::TestParamInfo<Kernel>& kernel) {
                             return std::string(kernelName(kernel.param));
                         });

// Every stage's taps, every output count from none to past several
// vectors' worth, from buffers at every float offset: the vector loops,
// their remainders and unaligned data. The guard floats past the end stay.
TEST_P(DecimatorKernelTest, HalfbandStagesMatchTheGenericKernel) {
    for (std::size_t stage = 1; stage <= MAX_HALFBAND_STAGES; ++stage) {
        const HalfbandDesign design = halfbandFromEnd(stage);
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const auto odd = noise(200 + offset, 11);
            const auto even = noise(200 + offset, 12);
            for (std::size_t outputs = 0; outputs <= 70; ++outputs) {
                expectSameAsGeneric([&] {
                    std::vector<float> out(2 * outputs + offset + 8, 42.0f);
                    halfbandRun(odd.data() + offset, even.data() + offset, design.taps.data(), design.taps.size(),
                                outputs, out.data() + offset);
                    return out;
                });
            }
        }
    }
}

TEST_P(DecimatorKernelTest, SplitsMatchTheGenericKernel) {
    const auto in = noise(300, 13);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t pairs = 0; pairs <= 70; ++pairs) {
            expectSameAsGeneric([&] {
                std::vector<float> halves(2 * (2 * pairs + offset + 8), 42.0f);
                float* even = halves.data() + offset;
                float* odd = halves.data() + halves.size() / 2 + offset;
                splitRun(in.data() + offset, pairs, even, odd);
                return halves;
            });
        }
    }
}

// The whole chain at every factor, in calls of uneven lengths.
TEST_P(DecimatorKernelTest, EveryChainMatchesTheGenericKernel) {
    const auto in = noise(12'345, 14);
    for (std::uint32_t factor : {2u, 4u, 8u, 16u}) {
        expectSameAsGeneric([&] {
            Decimator decimator(factor);
            std::vector<float> out(in.size() / factor + 16);
            std::size_t written = 0;
            std::size_t taken = 0;
            for (std::size_t n = 1; taken < in.size() / 2; n = n * 3 + 1) {
                const std::size_t take = std::min(n % 5000, in.size() / 2 - taken);
                written += decimator.process(in.data() + 2 * taken, take, out.data() + 2 * written);
                taken += take;
            }
            out.resize(2 * written);
            return out;
        });
    }
}

TEST(DecimatorKernels, TheFastestAvailableIsChosenAtLoad) {
    Kernel fastest = KERNEL_GENERIC;
    for (Kernel kernel : KERNELS) {
        EXPECT_NE(kernelName(kernel), nullptr);
        if (kernelAvailable(kernel)) fastest = kernel;
    }
    EXPECT_EQ(FASTEST_KERNEL, fastest);
    EXPECT_TRUE(kernelAvailable(KERNEL_GENERIC));
    EXPECT_FALSE(chooseKernel(KERNEL_COUNT));
    EXPECT_EQ(chosenKernel(), FASTEST_KERNEL);
}

}  // namespace
