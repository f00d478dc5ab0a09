// SPDX-License-Identifier: MIT
// The sample decoder: conversion, marker bookkeeping, band switches, block
// delivery. The kernel-dependent tests run once per kernel (generic, SSE2,
// AVX2, AVX-512) and are skipped, by name, for each kernel that this
// processor lacks; random streams are held to the reference decoder
// (tests/support/reference_decoder.h).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/receiver_state.h"
#include "stream/decoder.h"
#include "stream/decoder_kernel.h"
#include "tests/support/fixture.h"
#include "tests/support/reference_decoder.h"

namespace vqr {
namespace {

using testing::DeliveredBlock;
using testing::convertPlainly;
using testing::floatBits;

constexpr const char* TOGGLE = testing::TOGGLE_MESSAGE;
constexpr const char* ODD_INDEX = testing::ODD_INDEX_MESSAGE;

constexpr int READ = 98'304;
constexpr float MARKER_A = -0.9999847412109375f;  // band A value of a marker half
constexpr float MAX_B = 0.999969482421875f;       // 0x7FFF in band B

using Bytes = std::vector<std::uint8_t>;

std::vector<DeliveredBlock> delivered;

void EXTIO_CALL recordBlock(std::int32_t count, std::int32_t status, float offset, float* iq,
                            std::uint8_t* flags) {
    delivered.push_back({count, status, std::bit_cast<std::uint32_t>(offset), floatBits(iq, IQ_FLOATS),
                         std::vector<std::uint8_t>(flags, flags + BLOCK_SAMPLES)});
}

void appendBandB(Bytes& out, std::array<std::int16_t, 4> words) {
    for (std::int16_t w : words) {
        const auto u = static_cast<std::uint16_t>(w);
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

void appendMarkers(Bytes& out, int count) {
    for (int k = 0; k < count; ++k) {
        // Byte by byte: an inserted range into an empty vector draws a
        // false -Wstringop-overflow from the cross compiler's GCC 12.
        for (std::uint8_t b : MARKER_GROUP) out.push_back(b);
    }
}

// Random ordinary groups: no group is a marker.
Bytes noise(std::size_t groups, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(8 * groups);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(random());
    }
    for (std::size_t g = 0; g < groups; ++g) {
        if (std::memcmp(&out[8 * g], MARKER_GROUP, 8) == 0) {
            out[8 * g] ^= 1;
        }
    }
    return out;
}

// The kernel chosen at load, put back after each test.
const Kernel FASTEST_KERNEL = chosenKernel();

class DecoderTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        state.hostCallback = recordBlock;
        delivered.clear();
    }
    void TearDown() override {
        chooseKernel(FASTEST_KERNEL);
        ReceiverTest::TearDown();
    }

    static void setBand(bool bandA) {
        state.activeBandA = bandA ? 1 : 0;
        state.requestedBandA = bandA ? 1 : 0;
    }
    static void decode(const Bytes& bytes) { decodeTransfer(bytes.data(), std::int32_t(bytes.size())); }
    static std::vector<std::uint32_t> blockBits(std::size_t fromSample, std::size_t samples) {
        return floatBits(state.iqBuffer + 2 * fromSample, 2 * samples);
    }
};

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    return floatBits(values.data(), values.size());
}

}  // namespace

// Kernels print by name in test names and messages.
void PrintTo(Kernel kernel, std::ostream* out) { *out << kernelName(kernel); }

namespace {

// The tests that hold a kernel to the rules run once per kernel. A kernel
// that this processor cannot run is skipped, and the skip names it.
class DecoderKernelTest : public DecoderTest, public ::testing::WithParamInterface<Kernel> {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        if (!kernelAvailable(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the " << kernelName(GetParam()) << " kernel";
        }
        ASSERT_TRUE(chooseKernel(GetParam()));
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels, DecoderKernelTest, ::testing::ValuesIn(KERNELS),
                         [](const ::testing::TestParamInfo<Kernel>& kernel) {
                             return std::string(kernelName(kernel.param));
                         });

// The fastest kernel runs unless a test chooses another; generic runs
// everywhere, and a choice that cannot run is refused.
TEST(DecoderKernels, TheFastestAvailableIsChosenAtLoad) {
    std::vector<Kernel> available;
    for (Kernel kernel : KERNELS) {
        ASSERT_NE(kernelName(kernel), nullptr);
        EXPECT_EQ(chooseKernel(kernel), kernelAvailable(kernel)) << kernelName(kernel);
        if (kernelAvailable(kernel)) available.push_back(kernel);
    }
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front(), KERNEL_GENERIC);
    EXPECT_EQ(FASTEST_KERNEL, available.back());
    ASSERT_TRUE(chooseKernel(KERNEL_GENERIC));
    EXPECT_EQ(kernelName(KERNEL_COUNT), nullptr);
    EXPECT_FALSE(chooseKernel(KERNEL_COUNT));
    EXPECT_EQ(chosenKernel(), KERNEL_GENERIC);
    chooseKernel(FASTEST_KERNEL);
}

TEST_P(DecoderKernelTest, ConvertsExtremesRoundingAndOrderExactly) {
    struct Case {
        const char* name;
        bool bandA;
        bool swap;
        std::array<std::uint8_t, 8> group;
        std::vector<float> expected;  // the group's floats, in buffer order
    };
    const Case cases[] = {
        {"A full scale", true, false, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}, {1.0f, -1.0f}},
        {"A full scale swapped", true, true, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80},
         {-1.0f, 1.0f}},
        // High half w1, low half w0: 2^16 and 1 in units of 2^-31.
        {"A word order", true, false, {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00},
         {0x1p-15f, 0x1p-31f}},
        // Halfway cases round to the even neighbour: 2^31 - 192 down to
        // 2^31 - 256, 2^31 - 64 up to 2^31.
        {"A ties to even", true, false, {0x40, 0xFF, 0xFF, 0x7F, 0xC0, 0xFF, 0xFF, 0x7F},
         {1.0f - 0x1p-23f, 1.0f}},
        {"A minus one unit", true, false, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
         {-0x1p-31f, 0.0f}},
        {"B extremes", false, false, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF},
         {-1.0f, MAX_B, 0x1p-15f, -0x1p-15f}},
        {"B swapped", false, true, {0x00, 0x40, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00},
         {-0.5f, 0.5f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 75 copies: two whole steps of the widest kernel (32 groups), then
        // eight groups, then a tail of three.
        constexpr std::size_t copies = 75;
        Bytes bytes;
        for (std::size_t k = 0; k < copies; ++k) {
            bytes.insert(bytes.end(), c.group.begin(), c.group.end());
        }
        setBand(c.bandA);
        state.swapIQ = c.swap ? 1 : 0;
        state.blockIndex = 0;
        std::fill(std::begin(state.markerFlags), std::end(state.markerFlags), 0xAA);
        decode(bytes);

        const std::size_t samples = copies * c.expected.size() / 2;
        ASSERT_EQ(state.blockIndex, samples);
        std::vector<float> expected;
        for (std::size_t k = 0; k < copies; ++k) {
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        }
        EXPECT_EQ(blockBits(0, samples), bitsOf(expected));
        // Only a mark writes a flag: the kernels leave them as they are.
        EXPECT_TRUE(std::all_of(std::begin(state.markerFlags), std::end(state.markerFlags),
                                [](std::uint8_t f) { return f == 0xAA; }));
    }
    EXPECT_TRUE(testing::recordedAlerts().empty());
    EXPECT_TRUE(delivered.empty());
}

// What lies beyond one read's size is not decoded; the bytes of a group
// that the read ends inside of are kept for the next read. Band A: one
// sample per group, so a full read is exactly one block.
TEST_F(DecoderTest, DecodesWithinOneReadAndCarriesAnUnfinishedGroup) {
    struct Case {
        std::int32_t length;
        std::uint32_t blockIndex;
        std::int32_t carried;
        std::size_t blocks;
    };
    const Case cases[] = {{12, 1, 4, 0},       {7, 0, 7, 0},       {0, 0, 0, 0},
                          {-8, 0, 0, 0},       {READ - 4, 12'287, 4, 0}, {READ, 0, 0, 1},
                          {READ + 12, 0, 0, 1}, {READ + 40, 0, 0, 1}};
    const Bytes bytes = noise(READ / 8 + 5, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length);
        state.blockIndex = 0;
        delivered.clear();
        state.carriedLength = 0;
        decodeTransfer(bytes.data(), c.length);
        EXPECT_EQ(state.blockIndex, c.blockIndex);
        EXPECT_EQ(state.carriedLength, c.carried);
        EXPECT_EQ(delivered.size(), c.blocks);
    }
}

// A stream cut at every byte of a group, and into reads of one byte, gives
// exactly the blocks, flags and state of the same stream in one piece.
TEST_F(DecoderTest, AGroupCutByTheEndOfAReadIsCompletedByTheNext) {
    // One read's worth at most, crossing the end of a block in both bands.
    Bytes stream = noise(6000, 81);
    appendMarkers(stream, 2);
    const Bytes tail = noise(6000, 82);
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (bool bandA : {true, false}) {
        SCOPED_TRACE(bandA ? "band A" : "band B");
        const auto decodeInReads = [&](const std::vector<std::size_t>& cuts) {
            SetUp();
            setBand(bandA);
            state.blockIndex = 300;
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                decodeTransfer(stream.data() + from, std::int32_t(to - from));
                from = to;
            }
            decodeTransfer(stream.data() + from, std::int32_t(stream.size() - from));
            return std::make_pair(delivered, blockBits(0, state.blockIndex));
        };
        const auto whole = decodeInReads({});
        ASSERT_EQ(whole.first.size(), 1u);
        for (std::size_t cut = 8 * 100 + 1; cut < 8 * 101; ++cut) {
            SCOPED_TRACE(::testing::Message() << "cut at byte " << cut);
            EXPECT_EQ(decodeInReads({cut}), whole);
            EXPECT_EQ(state.carriedLength, 0);
        }
        // The marker groups themselves, one byte per read.
        std::vector<std::size_t> bytewise;
        for (std::size_t at = 8 * 6000 - 3; at < 8 * 6002 + 3; ++at) {
            bytewise.push_back(at);
        }
        EXPECT_EQ(decodeInReads(bytewise), whole);
        EXPECT_TRUE(testing::recordedAlerts().empty());
    }
}

// A read that went by undecoded (the host had stopped) holds the stream's
// bytes all the same: the groups after it stay in place, and only the group
// that it ends inside of, its first bytes gone, is passed over.
TEST_F(DecoderTest, AReadThatWentByUndecodedKeepsTheGroupsInPlace) {
    const Bytes stream = noise(40, 91);
    struct Case {
        std::size_t decodedFirst;  // bytes decoded before it
        std::int32_t passed;       // its length
    };
    const Case cases[] = {{8, 8},  {8, 3},  {13, 3},  {13, 2}, {13, 11},
                          {16, 1}, {21, 40}, {0, 7}, {5, 0}, {13, 8 * 20 + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.decodedFirst << " bytes decoded, " << c.passed << " passed");
        SetUp();
        setBand(true);
        decodeTransfer(stream.data(), std::int32_t(c.decodedFirst));
        passUndecoded(c.passed);
        const std::size_t resumed = c.decodedFirst + std::size_t(std::max(c.passed, 0));
        // The rest in two reads, the first ending inside a group.
        decodeTransfer(stream.data() + resumed, 5);
        decodeTransfer(stream.data() + resumed + 5, std::int32_t(stream.size() - resumed - 5));

        // Every group that began before the read that went by and was whole
        // before it, then every group that begins after it.
        Bytes expected(stream.begin(), stream.begin() + std::ptrdiff_t(c.decodedFirst / 8 * 8));
        const std::size_t next = c.passed > 0 ? (resumed + 7) / 8 * 8 : c.decodedFirst / 8 * 8;
        expected.insert(expected.end(), stream.begin() + std::ptrdiff_t(next), stream.end());
        ASSERT_EQ(state.blockIndex, expected.size() / 8);
        EXPECT_EQ(blockBits(0, state.blockIndex), bitsOf(convertPlainly(expected, true)));
        EXPECT_EQ(state.carriedLength, 0);
    }
}

// Ordinary groups, a run of marker groups, ordinary groups; decoded in one
// read and split into two reads at every group boundary.
TEST_F(DecoderTest, FlagsOnlyTheSampleAfterARunOfExactlyTwoMarkerGroups) {
    struct Case {
        bool bandA;
        int run;
    };
    const Case cases[] = {{true, 1}, {true, 2}, {true, 3}, {true, 4},
                          {false, 1}, {false, 2}, {false, 3}, {false, 4}};
    constexpr std::size_t before = 10;  // 10 groups before the run, 10 after
    for (const Case& c : cases) {
        const std::size_t perGroup = c.bandA ? 1 : 2;
        const Bytes head = noise(before, 7);
        const Bytes tail = noise(before, 8);
        Bytes stream = head;
        appendMarkers(stream, c.run);
        stream.insert(stream.end(), tail.begin(), tail.end());
        const std::size_t groups = stream.size() / 8;

        for (std::size_t split = 0; split <= groups; ++split) {
            SCOPED_TRACE(::testing::Message() << (c.bandA ? "band A" : "band B") << ", run of "
                                              << c.run << ", split after group " << split);
            SetUp();  // a fresh block: no mark of the previous split in it
            setBand(c.bandA);
            decodeTransfer(stream.data(), std::int32_t(8 * split));
            decodeTransfer(stream.data() + 8 * split, std::int32_t(8 * (groups - split)));

            ASSERT_EQ(state.blockIndex, groups * perGroup);
            EXPECT_EQ(state.markerCount, 0);
            const std::size_t markedAt = (before + c.run) * perGroup;
            for (std::size_t s = 0; s < groups * perGroup; ++s) {
                const bool marked = c.run == 2 && s == markedAt;
                ASSERT_EQ(state.markerFlags[s], marked ? 1 : 0) << "sample " << s;
            }
            const std::vector<std::string> expectedAlerts =
                c.run == 2 ? std::vector<std::string>{} : std::vector<std::string>{TOGGLE};
            EXPECT_EQ(testing::recordedAlerts(), expectedAlerts);

            // The marker groups are converted like any other group.
            std::vector<float> markerSamples;
            for (int m = 0; m < c.run; ++m) {
                if (c.bandA) {
                    markerSamples.insert(markerSamples.end(), {MARKER_A, MARKER_A});
                } else {
                    markerSamples.insert(markerSamples.end(), {MAX_B, -1.0f, MAX_B, -1.0f});
                }
            }
            EXPECT_EQ(blockBits(before * perGroup, c.run * perGroup), bitsOf(markerSamples));
            EXPECT_EQ(blockBits(0, before * perGroup), bitsOf(convertPlainly(head, c.bandA)));
            EXPECT_EQ(blockBits(markedAt, before * perGroup), bitsOf(convertPlainly(tail, c.bandA)));
        }
    }
}

// The band that the host asked for is taken over at the marker group, which
// is itself converted in the new format; groups before it keep the old one.
TEST_F(DecoderTest, SwitchesBandAtTheMarkerGroupItself) {
    for (bool fromA : {true, false}) {
        SCOPED_TRACE(fromA ? "band A to band B" : "band B to band A");
        SetUp();
        setBand(fromA);
        state.requestedBandA = fromA ? 0 : 1;
        const Bytes before = noise(2, 21);
        const Bytes after = noise(2, 22);
        Bytes stream = before;
        appendMarkers(stream, 2);
        stream.insert(stream.end(), after.begin(), after.end());
        decode(stream);

        std::vector<float> expected = convertPlainly(before, fromA);
        for (int m = 0; m < 2; ++m) {
            if (fromA) {
                expected.insert(expected.end(), {MAX_B, -1.0f, MAX_B, -1.0f});
            } else {
                expected.insert(expected.end(), {MARKER_A, MARKER_A});
            }
        }
        const std::size_t markedAt = expected.size() / 2;
        const std::vector<float> tail = convertPlainly(after, !fromA);
        expected.insert(expected.end(), tail.begin(), tail.end());

        ASSERT_EQ(state.blockIndex, expected.size() / 2);
        EXPECT_EQ(state.activeBandA, fromA ? 0 : 1);
        EXPECT_EQ(blockBits(0, expected.size() / 2), bitsOf(expected));
        for (std::size_t s = 0; s < expected.size() / 2; ++s) {
            EXPECT_EQ(state.markerFlags[s], s == markedAt ? 1 : 0) << "sample " << s;
        }
    }
    EXPECT_TRUE(testing::recordedAlerts().empty());
}

// From an empty block one read is one block in band A and two in band B,
// the first after the 6,144th group; every block carries the constants.
TEST_F(DecoderTest, DeliversBlocksAtTheirLastSample) {
    for (bool bandA : {true, false}) {
        SCOPED_TRACE(bandA ? "band A" : "band B");
        delivered.clear();
        setBand(bandA);
        const Bytes read = noise(READ / 8, bandA ? 31 : 32);
        decode(read);

        const std::vector<float> samples = convertPlainly(read, bandA);
        ASSERT_EQ(delivered.size(), bandA ? 1u : 2u);
        for (std::size_t b = 0; b < delivered.size(); ++b) {
            const DeliveredBlock& block = delivered[b];
            EXPECT_EQ(block.count, 49'152);
            EXPECT_EQ(block.status, 0);
            EXPECT_EQ(block.offset, 0u);
            EXPECT_EQ(block.iq, floatBits(samples.data() + b * IQ_FLOATS, IQ_FLOATS));
            EXPECT_EQ(std::count(block.flags.begin(), block.flags.end(), 0), BLOCK_SAMPLES);
        }
        EXPECT_EQ(state.blockIndex, 0u);
    }
}

// A block filled up to 5,000 samples when decoding stopped is completed by
// exactly 7,288 further samples, however they are split into reads.
TEST_F(DecoderTest, CompletesAPartBlockAcrossReadsAndPauses) {
    for (bool bandA : {true, false}) {
        SCOPED_TRACE(bandA ? "band A" : "band B");
        delivered.clear();
        setBand(bandA);
        const std::size_t perGroup = bandA ? 1 : 2;
        const Bytes first = noise(5'000 / perGroup, 41);
        const Bytes second = noise(7'288 / perGroup, 42);
        decode(first);
        // All but the last group of the second part, in two reads.
        const std::int32_t lastGroup = std::int32_t(second.size()) - 8;
        decodeTransfer(second.data(), 4'000);
        decodeTransfer(second.data() + 4'000, lastGroup - 4'000);
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(state.blockIndex, 12'288u - perGroup);
        decodeTransfer(second.data() + lastGroup, 8);

        ASSERT_EQ(delivered.size(), 1u);
        std::vector<float> expected = convertPlainly(first, bandA);
        const std::vector<float> rest = convertPlainly(second, bandA);
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(delivered[0].iq, bitsOf(expected));
        EXPECT_EQ(state.blockIndex, 0u);
    }
}

TEST_F(DecoderTest, PassesTheStatusCodeOfTheMomentWithEachBlock) {
    setBand(true);
    const Bytes read = noise(READ / 8, 51);
    // A code with its top bit set shows that the widening is unsigned.
    const std::uint8_t codes[] = {11, 8, 0xF7};
    for (std::uint8_t code : codes) {
        state.statusCode = code;
        decode(read);
    }
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(delivered[b].status, std::int32_t(codes[b]));
    }
}

// A band B pair starting on the block's last index: the first sample closes
// the block, the second opens the next one, and nothing lands beyond it.
TEST_P(DecoderKernelTest, PairOnTheLastIndexClosesTheBlockAndOpensTheNext) {
    setBand(false);
    state.blockIndex = BLOCK_SAMPLES - 1;
    state.markerCount = 4;  // a marker pair has just ended
    state.oddIndexReported = 0;
    state.markerFlags[BLOCK_SAMPLES] = 0xAA;
    Bytes stream;
    appendBandB(stream, {1, 2, 3, 4});
    appendBandB(stream, {5, 6, 7, 8});
    decode(stream);

    ASSERT_EQ(delivered.size(), 1u);
    const DeliveredBlock& block = delivered[0];
    EXPECT_EQ(block.iq[2 * (BLOCK_SAMPLES - 1)], std::bit_cast<std::uint32_t>(1 / 32768.0f));
    EXPECT_EQ(block.iq[2 * BLOCK_SAMPLES - 1], std::bit_cast<std::uint32_t>(2 / 32768.0f));
    EXPECT_EQ(block.flags[BLOCK_SAMPLES - 1], 1);
    EXPECT_EQ(state.blockIndex, 3u);
    const std::vector<float> next = {3 / 32768.0f, 4 / 32768.0f, 5 / 32768.0f,
                                     6 / 32768.0f, 7 / 32768.0f, 8 / 32768.0f};
    EXPECT_EQ(blockBits(0, 3), bitsOf(next));
    EXPECT_EQ(state.markerFlags[0], 0);
    EXPECT_EQ(state.markerFlags[BLOCK_SAMPLES], 0xAA);
    EXPECT_EQ(testing::recordedAlerts(), (std::vector<std::string>{ODD_INDEX}));
}

// A switch to band B at an odd index leaves every pair odd: the first
// ordinary group after the marker groups reports it, the rest of the run
// does not, and every marker run (a switch, a start) may report it again.
TEST_F(DecoderTest, ReportsAnOddIndexOncePerBandSwitch) {
    setBand(true);
    state.requestedBandA = 0;
    Bytes stream = noise(1, 61);
    appendMarkers(stream, 2);
    appendBandB(stream, {100, 200, 300, 400});
    appendBandB(stream, {101, 201, 301, 401});
    appendBandB(stream, {102, 202, 302, 402});
    decode(stream);
    EXPECT_EQ(state.blockIndex, 11u);
    EXPECT_EQ(state.markerFlags[5], 1);
    EXPECT_EQ(std::count(state.markerFlags, state.markerFlags + 11, 1), 1);
    EXPECT_EQ(state.iqBuffer[10], 100 / 32768.0f);
    EXPECT_EQ(state.iqBuffer[18], 102 / 32768.0f);
    EXPECT_EQ(testing::recordedAlerts(), (std::vector<std::string>{ODD_INDEX}));

    // A second marker pair in band B, still at an odd index.
    Bytes again;
    appendMarkers(again, 2);
    appendBandB(again, {103, 203, 303, 403});
    appendBandB(again, {104, 204, 304, 404});
    decode(again);
    EXPECT_EQ(state.blockIndex, 19u);
    EXPECT_EQ(state.markerFlags[15], 1);
    EXPECT_EQ(testing::recordedAlerts(), (std::vector<std::string>{ODD_INDEX, ODD_INDEX}));

    // Back to band A, one group to an even index, and to band B there.
    state.requestedBandA = 1;
    Bytes even;
    appendMarkers(even, 2);
    const Bytes one = noise(1, 62);
    even.insert(even.end(), one.begin(), one.end());
    decode(even);
    ASSERT_EQ(state.blockIndex, 22u);
    state.requestedBandA = 0;
    Bytes toB;
    appendMarkers(toB, 2);
    appendBandB(toB, {105, 205, 305, 405});
    decode(toB);
    EXPECT_EQ(state.blockIndex, 28u);
    EXPECT_EQ(testing::recordedAlerts(), (std::vector<std::string>{ODD_INDEX, ODD_INDEX}));
}

TEST_F(DecoderTest, DropsABlockWhileNoCallbackIsRegistered) {
    setBand(true);
    state.hostCallback = nullptr;
    decode(noise(READ / 8, 71));
    EXPECT_EQ(state.blockIndex, 0u);

    state.hostCallback = recordBlock;
    const Bytes second = noise(READ / 8, 72);
    decode(second);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].iq, bitsOf(convertPlainly(second, true)));
}

// The flags of a block are its own marks only: a block with marks, handed
// on or dropped, leaves none in the next one, however many it had (more
// than the decoder notes places for included).
TEST_F(DecoderTest, ABlocksMarksAreGoneFromTheNextBlock) {
    struct Case {
        std::size_t marks;
        bool delivered;  // a callback registered for the marked block
    };
    constexpr std::size_t HELD = std::size_t(MARKED_SAMPLES_HELD);
    const Case cases[] = {{1, true}, {HELD, true}, {HELD + 1, true}, {BLOCK_SAMPLES / 3, true},
                          {1, false}, {HELD + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.marks << " marks, " << (c.delivered ? "delivered" : "dropped"));
        SetUp();
        setBand(true);
        // Band A, one sample per group: a pair and the marked group, three
        // samples per mark, then plain groups to the end of two blocks.
        Bytes stream;
        std::vector<std::uint8_t> expected(BLOCK_SAMPLES, 0);
        for (std::size_t k = 0; k < c.marks; ++k) {
            appendMarkers(stream, 2);
            expected[stream.size() / 8] = 1;
            const Bytes one = noise(1, std::uint32_t(k));
            stream.insert(stream.end(), one.begin(), one.end());
        }
        const Bytes rest = noise(2 * BLOCK_SAMPLES - stream.size() / 8, 5);
        stream.insert(stream.end(), rest.begin(), rest.end());
        state.hostCallback = c.delivered ? recordBlock : nullptr;
        decodeTransfer(stream.data(), READ);
        state.hostCallback = recordBlock;
        decodeTransfer(stream.data() + READ, READ);

        ASSERT_EQ(delivered.size(), c.delivered ? 2u : 1u);
        if (c.delivered) {
            EXPECT_EQ(delivered[0].flags, expected);
        }
        EXPECT_EQ(std::count(delivered.back().flags.begin(), delivered.back().flags.end(), 0), BLOCK_SAMPLES);
    }
}

// --- against the reference decoder ---------------------------------------

// Where two lists of blocks first differ, or "" when they are the same.
std::string firstDifference(const std::vector<DeliveredBlock>& got, const std::vector<DeliveredBlock>& want) {
    for (std::size_t b = 0; b < std::min(got.size(), want.size()); ++b) {
        if (got[b] == want[b]) {
            continue;
        }
        std::string where = "block " + std::to_string(b) + ":";
        if (got[b].status != want[b].status) {
            where += " status";
        }
        for (std::size_t k = 0; k < want[b].iq.size(); ++k) {
            if (got[b].iq[k] != want[b].iq[k]) {
                where += " float " + std::to_string(k);
                break;
            }
        }
        for (std::size_t k = 0; k < want[b].flags.size(); ++k) {
            if (got[b].flags[k] != want[b].flags[k]) {
                where += " flag " + std::to_string(k);
                break;
            }
        }
        return where;
    }
    if (got.size() != want.size()) {
        return std::to_string(got.size()) + " blocks instead of " + std::to_string(want.size());
    }
    return "";
}

// The decoder's blocks, messages and block so far against the reference's.
void expectSameOutput(const testing::ReferenceDecoder& reference) {
    EXPECT_EQ(firstDifference(delivered, reference.blocks), "");
    EXPECT_EQ(testing::recordedAlerts(), reference.alerts);
    EXPECT_EQ(state.blockIndex, reference.blockIndex);
    const std::size_t held = std::min<std::size_t>(state.blockIndex, reference.blockIndex);
    EXPECT_EQ(floatBits(state.iqBuffer, 2 * held), floatBits(reference.iqBuffer.data(), 2 * held));
    EXPECT_TRUE(std::equal(reference.markerFlags.begin(), reference.markerFlags.begin() + std::ptrdiff_t(held),
                           state.markerFlags));
}

// The same, and the whole of the decoder's state.
void expectSameAs(const testing::ReferenceDecoder& reference) {
    expectSameOutput(reference);
    EXPECT_EQ(state.markerCount, reference.markerCount);
    EXPECT_EQ(state.activeBandA, reference.activeBandA);
    EXPECT_EQ(state.oddIndexReported != 0, reference.oddIndexReported);
    EXPECT_EQ(Bytes(state.carriedBytes, state.carriedBytes + state.carriedLength), reference.carriedBytes);
    EXPECT_EQ(state.carriedGroupLost != 0, reference.carriedGroupLost);
    EXPECT_EQ(state.realignReads, reference.realignReads);
}

// A stream of noise with near-markers (one half of the pattern), full-scale
// words and marker runs of one to three groups (mostly two) at random places.
Bytes randomStream(std::mt19937& random, std::size_t groups) {
    Bytes out;
    out.reserve(8 * groups + 64);
    std::uniform_int_distribution<int> percent(0, 999);
    while (out.size() < 8 * groups) {
        const int roll = percent(random);
        if (roll < 3) {
            const int run = roll == 0 ? 1 : roll == 1 ? 3 : 2;
            appendMarkers(out, run);
            continue;
        }
        std::array<std::uint8_t, 8> group{};
        for (auto& b : group) {
            b = static_cast<std::uint8_t>(random());
        }
        if (roll < 40) {
            std::memcpy(group.data() + 4 * (roll % 2), MARKER_GROUP, 4);
        } else if (roll < 50) {
            std::memcpy(group.data(), MARKER_GROUP + 4 * (roll % 2), 4);
            std::memcpy(group.data() + 4, MARKER_GROUP + 4 * (roll % 2), 2);
        }
        if (std::equal(group.begin(), group.end(), MARKER_GROUP)) {
            group[0] ^= 1;
        }
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

std::int32_t randomLength(std::mt19937& random, std::size_t remaining) {
    std::uniform_int_distribution<int> kind(0, 19);
    std::int32_t length = 0;
    switch (kind(random)) {
        case 0: length = READ; break;
        case 1: length = std::uniform_int_distribution<std::int32_t>(1, 24)(random); break;
        case 2: length = std::uniform_int_distribution<std::int32_t>(READ, READ + 40)(random); break;
        case 3: length = std::uniform_int_distribution<std::int32_t>(-8, 0)(random); break;
        case 4: length = std::uniform_int_distribution<std::int32_t>(1, READ)(random); break;
        default: length = 8 * std::uniform_int_distribution<std::int32_t>(1, READ / 8)(random);
    }
    return std::min<std::int32_t>(length, std::int32_t(remaining));
}

TEST_P(DecoderKernelTest, MatchesTheReferenceDecoderOnRandomStreams) {
    const std::uint8_t codes[] = {0, 4, 5, 8, 11, 15};
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        DecoderTest::SetUp();  // a fresh state and fresh recorders per stream
        std::mt19937 random(seed);
        const Bytes stream = randomStream(random, 300'000);
        testing::ReferenceDecoder reference;
        std::bernoulli_distribution flip(0.25);
        std::size_t position = 0;
        while (stream.size() - position >= 8) {
            if (flip(random)) {
                reference.requestedBandA ^= 1;
            }
            if (flip(random)) {
                reference.swapIQ = !reference.swapIQ;
            }
            if (flip(random)) {
                reference.statusCode = codes[random() % std::size(codes)];
            }
            reference.callbackRegistered = random() % 20 != 0;
            state.requestedBandA = reference.requestedBandA;
            state.swapIQ = reference.swapIQ ? 1 : 0;
            state.statusCode = reference.statusCode;
            state.hostCallback = reference.callbackRegistered ? recordBlock : nullptr;

            const std::int32_t length = randomLength(random, stream.size() - position);
            // Now and then a read goes by undecoded, as while the host
            // has stopped.
            if (random() % 50 == 0) {
                passUndecoded(length);
                reference.passUndecoded(length);
            } else {
                decodeTransfer(stream.data() + position, length);
                reference.decodeTransfer(stream.data() + position, length);
            }
            // The next read goes on after the bytes decoded.
            position += std::size_t(std::clamp(length, 0, READ));
        }
        ASSERT_GT(reference.blocks.size(), 10u);
        expectSameAs(reference);
    }
}

// A run straight through the kernel, for every length up to a few of the
// widest kernel's steps, every placement of the output against a cache
// line, and a marker group at every position (or none), among near-markers
// (half a marker group, or one that differs in one byte): the run stops at
// the marker group, its samples are the plain conversion, and nothing
// beyond them is written.
TEST_P(DecoderKernelTest, RunsStopAtTheMarkerGroupAndWriteNothingBeyond) {
    constexpr std::size_t MAX_GROUPS = 80;
    constexpr std::uint32_t GUARD = 0x7FC0DEADu;  // a NaN that no conversion gives
    std::mt19937 random(2710);
    Bytes source = noise(MAX_GROUPS, 99);
    for (std::size_t g = 3; g < MAX_GROUPS; g += 7) {
        std::memcpy(&source[8 * g + 4 * (g % 2)], MARKER_GROUP, 4);
    }
    for (std::size_t g = 5; g < MAX_GROUPS; g += 11) {
        std::memcpy(&source[8 * g], MARKER_GROUP, 8);
        source[8 * g + g % 8] ^= 0x10;
    }
    alignas(64) float samples[4 * MAX_GROUPS + 64];
    for (bool bandA : {true, false}) {
        const std::size_t floatsPerGroup = bandA ? 2 : 4;
        for (bool swap : {false, true}) {
            for (std::size_t groups = 0; groups <= MAX_GROUPS; ++groups) {
                // A marker group at every position (every third one in the
                // longer runs), or none (at `groups`).
                std::vector<std::size_t> markers;
                for (std::size_t at = 0; at < groups; at += groups < 20 ? 1 : 3) {
                    markers.push_back(at);
                }
                markers.push_back(groups);
                for (std::size_t markerAt : markers) {
                    // The output at every 8-byte (band A) or 16-byte (band B)
                    // place in a cache line; the input moved with it.
                    const std::size_t shift = random() % (64 / (4 * floatsPerGroup));
                    Bytes bytes(source.begin(), source.begin() + std::ptrdiff_t(8 * groups));
                    if (markerAt < groups) {
                        std::memcpy(&bytes[8 * markerAt], MARKER_GROUP, 8);
                    }
                    Bytes input(8 * shift, 0);
                    input.insert(input.end(), bytes.begin(), bytes.end());
                    std::fill(std::begin(samples), std::end(samples), std::bit_cast<float>(GUARD));
                    float* out = samples + floatsPerGroup * shift;

                    const std::size_t done = bandA ? convertBandARun(input.data() + 8 * shift, groups, out, swap)
                                                   : convertBandBRun(input.data() + 8 * shift, groups, out, swap);

                    SCOPED_TRACE(::testing::Message() << (bandA ? "band A" : "band B") << (swap ? ", swapped" : "")
                                                      << ", " << groups << " groups, marker at " << markerAt
                                                      << ", output at +" << shift);
                    ASSERT_EQ(done, markerAt);
                    std::vector<float> expected = convertPlainly(bytes.data(), 8 * done, bandA);
                    if (swap) {
                        for (std::size_t k = 0; k < expected.size(); k += 2) {
                            std::swap(expected[k], expected[k + 1]);
                        }
                    }
                    ASSERT_EQ(floatBits(out, expected.size()), bitsOf(expected));
                    const std::size_t written = floatsPerGroup * (shift + done);
                    ASSERT_TRUE(std::all_of(samples, samples + floatsPerGroup * shift,
                                            [](float f) { return std::bit_cast<std::uint32_t>(f) == GUARD; }));
                    ASSERT_TRUE(std::all_of(samples + written, std::end(samples),
                                            [](float f) { return std::bit_cast<std::uint32_t>(f) == GUARD; }));
                }
            }
        }
    }
}


// --- a stream that starts again ---------------------------------------------

// The decoder and a reference decoder given the same calls.
struct DecoderAndReference {
    testing::ReferenceDecoder reference;

    // Both in the given band.
    explicit DecoderAndReference(bool bandA) {
        state.activeBandA = bandA ? 1 : 0;
        state.requestedBandA = bandA ? 1 : 0;
        reference.activeBandA = bandA ? 1 : 0;
        reference.requestedBandA = bandA ? 1 : 0;
    }
    void decode(const std::uint8_t* bytes, std::int32_t length) {
        decodeTransfer(bytes, length);
        reference.decodeTransfer(bytes, length);
    }
    void decode(const Bytes& bytes) { decode(bytes.data(), std::int32_t(bytes.size())); }
    void pass(std::int32_t length) {
        passUndecoded(length);
        reference.passUndecoded(length);
    }
    void markStart() {
        markStreamStart();
        reference.markStreamStart();
    }
    void requestBand(bool bandA) {
        state.requestedBandA = bandA ? 1 : 0;
        reference.requestedBandA = bandA ? 1 : 0;
    }
};

// The receiver opens every stream with a marker pair; the stream before it
// may have ended inside a group, and its last reads may reach the decoder
// after the start. Whatever the old stream left, the new one is decoded
// from its opening pair as though it came alone, and every whole group of
// the old one before it as it stands.
struct RestartCase {
    std::size_t cutInside;  // bytes of the old stream's last, unfinished group
    bool oldReadWaiting;    // the old stream's last read is decoded after the start
    bool sameRead;          // the new stream begins inside that read
    std::size_t firstRead;  // bytes of the new stream in its first read of its own
    bool oldBandA, newBandA;
};

std::string restartName(const RestartCase& c) {
    return ::testing::PrintToString(c.cutInside) + " bytes cut, " + (c.oldReadWaiting ? "waiting, " : "") +
           (c.sameRead ? "in the same read, " : "") + "first read " + ::testing::PrintToString(c.firstRead) +
           ", band " + (c.oldBandA ? "A" : "B") + " to " + (c.newBandA ? "A" : "B");
}

TEST_F(DecoderTest, AStreamThatStartsAgainIsReadFromItsOpeningPair) {
    std::vector<RestartCase> cases;
    for (std::size_t cut : {0u, 1u, 3u, 4u, 7u}) {
        for (bool waiting : {false, true}) {
            for (bool sameRead : {false, true}) {
                for (std::size_t first : {1u, 4u, 9u, 12u, 15u, 17u, 19u, 20u, 4'000u}) {
                    for (int bands = 0; bands < 4; ++bands) {
                        if (sameRead && !waiting) continue;
                        cases.push_back({cut, waiting, sameRead, first, (bands & 1) != 0, (bands & 2) != 0});
                    }
                }
            }
        }
    }
    const Bytes oldWhole = noise(7'000, 101);
    Bytes fresh;
    appendMarkers(fresh, 2);
    const Bytes freshTail = noise(7'000, 102);
    fresh.insert(fresh.end(), freshTail.begin(), freshTail.end());
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(restartName(c));
        SetUp();
        DecoderAndReference both(c.oldBandA);
        // The unfinished group begins like a marker group, so that the old
        // bytes and the pair would read as a longer pattern, except for
        // the one cut that the bytes themselves cannot tell: a marker
        // group's first half, then the pair half a group later.
        Bytes old = oldWhole;
        if (c.cutInside == 4) {
            old.insert(old.end(), {0x12, 0x34, 0x56, 0x78});
        } else {
            old.insert(old.end(), MARKER_GROUP, MARKER_GROUP + c.cutInside);
        }
        // The old stream in two reads, the second ending inside its group.
        const std::size_t split = 8 * 6'500 + 3;
        both.decode(old.data(), std::int32_t(split));
        Bytes last(old.begin() + std::ptrdiff_t(split), old.end());
        std::size_t freshAt = 0;
        if (c.sameRead) {
            last.insert(last.end(), fresh.begin(), fresh.begin() + std::ptrdiff_t(c.firstRead));
            freshAt = c.firstRead;
        }
        if (!c.oldReadWaiting) both.decode(last);
        both.markStart();
        both.requestBand(c.newBandA);
        both.markStart();
        if (c.oldReadWaiting) both.decode(last);
        if (freshAt == 0) {
            both.decode(fresh.data(), std::int32_t(c.firstRead));
            freshAt = c.firstRead;
        }
        both.decode(fresh.data() + freshAt, std::int32_t(fresh.size() - freshAt));

        // Each stream as though it came alone.
        testing::ReferenceDecoder alone;
        alone.activeBandA = c.oldBandA ? 1 : 0;
        alone.requestedBandA = c.newBandA ? 1 : 0;
        alone.decodeTransfer(oldWhole.data(), std::int32_t(oldWhole.size()));
        alone.decodeTransfer(fresh.data(), std::int32_t(fresh.size()));
        expectSameOutput(alone);
        EXPECT_EQ(state.activeBandA, c.newBandA ? 1 : 0);
        EXPECT_EQ(state.carriedLength, 0);
        EXPECT_TRUE(testing::recordedAlerts().empty());
        expectSameAs(both.reference);
    }
}

// Several starts before the decoder gets to them, each stream but the last
// cut short inside a group: each is read from its own opening pair.
TEST_F(DecoderTest, EveryStartIsReadFromItsOwnOpeningPair) {
    DecoderAndReference both(false);
    testing::ReferenceDecoder alone;
    alone.activeBandA = 0;
    alone.requestedBandA = 0;
    const Bytes first = noise(3'000, 111);
    Bytes reads;
    reads.insert(reads.end(), first.begin(), first.end());
    reads.insert(reads.end(), {1, 2, 3, 4, 5});
    alone.decodeTransfer(first.data(), std::int32_t(first.size()));
    for (std::uint32_t k = 0; k < 3; ++k) {
        Bytes stream;
        appendMarkers(stream, 2);
        const Bytes tail = noise(2'000 + 100 * k, 112 + k);
        stream.insert(stream.end(), tail.begin(), tail.end());
        alone.decodeTransfer(stream.data(), std::int32_t(stream.size()));
        reads.insert(reads.end(), stream.begin(), stream.end());
        reads.insert(reads.end(), 3 + 2 * k, std::uint8_t(0xFF));
        both.markStart();
        both.markStart();
    }
    // All of it after the starts, in reads of 4,099 bytes.
    for (std::size_t at = 0; at < reads.size(); at += 4'099) {
        both.decode(reads.data() + at, std::int32_t(std::min<std::size_t>(4'099, reads.size() - at)));
    }
    expectSameOutput(alone);
    EXPECT_TRUE(testing::recordedAlerts().empty());
    expectSameAs(both.reference);
}

// The last read that a start has the decoder search may end inside the new
// stream's opening pair, or before the bytes that tell whether a pair half
// a group off is the grouping's own: the next read is searched as well, and
// the new stream is read from its pair.
TEST_F(DecoderTest, APairCutByTheEndOfTheLastSearchedReadIsStillFound) {
    struct Case {
        std::size_t cut;       // bytes of the old stream's unfinished group
        std::size_t pairPart;  // bytes from the pair on in the last searched read
        bool waits;            // whether they wait for the next read
    };
    const Case cases[] = {{3, 1, true},   {3, 10, true},  {5, 15, true}, {4, 16, true},
                          {4, 19, true},  {4, 12, true},  {1, 16, false}, {4, 20, false}};
    const Bytes oldWhole = noise(SLOT_COUNT, 121);
    Bytes fresh;
    appendMarkers(fresh, 2);
    const Bytes freshTail = noise(100, 122);
    fresh.insert(fresh.end(), freshTail.begin(), freshTail.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cut << " bytes cut, " << c.pairPart << " of the pair");
        SetUp();
        DecoderAndReference both(true);
        both.markStart();
        both.markStart();
        // The old stream's groups, one read each, are all but the last of
        // the reads searched.
        for (std::size_t g = 0; g < SLOT_COUNT; ++g) {
            both.decode(oldWhole.data() + 8 * g, 8);
        }
        Bytes last(c.cut, 0x5A);
        last.insert(last.end(), fresh.begin(), fresh.begin() + std::ptrdiff_t(c.pairPart));
        both.decode(last);
        EXPECT_EQ(state.realignReads, c.waits ? 1 : 0);
        both.decode(fresh.data() + c.pairPart, std::int32_t(fresh.size() - c.pairPart));

        testing::ReferenceDecoder alone;
        alone.decodeTransfer(oldWhole.data(), std::int32_t(oldWhole.size()));
        alone.decodeTransfer(fresh.data(), std::int32_t(fresh.size()));
        expectSameOutput(alone);
        EXPECT_EQ(state.realignReads, 0);
        EXPECT_EQ(state.carriedLength, 0);
        expectSameAs(both.reference);
    }
}

// While the reads are searched, a stream that simply goes on decodes as it
// always does: marker runs on the grouping (one half of a run's pattern
// next to it included), runs of other lengths, reads cut anywhere.
TEST_F(DecoderTest, SearchingAStreamThatGoesOnChangesNothing) {
    for (std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        SetUp();
        std::mt19937 random(seed);
        Bytes stream;
        while (stream.size() < 8 * 150'000) {
            const Bytes run = noise(1 + random() % 3'000, random());
            stream.insert(stream.end(), run.begin(), run.end());
            const int kind = int(random() % 5);
            // A group whose second half is that of a marker group, before
            // a pair: the pattern is met half a group before the pair.
            if (kind == 0) {
                const Bytes one = noise(1, random());
                stream.insert(stream.end(), one.begin(), one.begin() + 4);
                stream.insert(stream.end(), MARKER_GROUP, MARKER_GROUP + 4);
            }
            appendMarkers(stream, kind == 4 ? 3 : 2);
        }
        DecoderAndReference both(true);
        testing::ReferenceDecoder alone;
        std::size_t position = 0;
        while (position < stream.size()) {
            if (random() % 3 == 0) {
                both.markStart();
            }
            const std::int32_t length = randomLength(random, stream.size() - position);
            both.decode(stream.data() + position, length);
            alone.decodeTransfer(stream.data() + position, length);
            position += std::size_t(std::clamp(length, 0, READ));
        }
        ASSERT_GT(alone.blocks.size(), 10u);
        expectSameOutput(alone);
        EXPECT_EQ(state.markerCount, alone.markerCount);
        expectSameAs(both.reference);
    }
}

// Streams that start again and again, each cut short inside a group, the
// starts marked some reads before the new stream's pair or after it, a
// band switch at some starts, reads of every length and reads that go by
// undecoded: the decoder does what the reference decoder does, read by
// read, through every kernel.
TEST_P(DecoderKernelTest, MatchesTheReferenceDecoderAcrossRestarts) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        DecoderTest::SetUp();
        std::mt19937 random(seed);
        Bytes stream;
        std::vector<std::size_t> pairs;  // where each new stream's opening pair begins
        while (stream.size() < 8 * 300'000) {
            const Bytes part = randomStream(random, 1 + random() % 60'000);
            stream.insert(stream.end(), part.begin(), part.end());
            // The old stream's last group, cut short: often the beginning
            // of a marker group, which the pair then seems to continue.
            // Before it, now and then, a marker run left open.
            if (random() % 4 == 0) {
                appendMarkers(stream, 1);
            }
            const std::size_t cut = random() % 8;
            for (std::size_t k = 0; k < cut; ++k) {
                stream.push_back(random() % 2 == 0 ? MARKER_GROUP[k] : std::uint8_t(random()));
            }
            pairs.push_back(stream.size());
            appendMarkers(stream, 2);
        }
        DecoderAndReference both(true);
        std::size_t nextPair = 0;
        const auto markBefore = [&](std::size_t pair) { return pair - std::min<std::size_t>(pair, random() % 100'000); };
        std::size_t markAt = markBefore(pairs[0]);
        std::size_t heldBack = 0;    // reads after which bytes wait for a pair
        std::size_t plainReads = 0;  // reads decoded outside the search
        std::size_t position = 0;
        while (stream.size() - position >= 8) {
            if (nextPair < pairs.size() && position >= markAt) {
                both.markStart();
                if (random() % 2 == 0) {
                    both.requestBand(random() % 2 == 0);
                }
                both.markStart();
                ++nextPair;
                markAt = nextPair < pairs.size() ? markBefore(pairs[nextPair]) : 0;
            }
            if (random() % 16 == 0) {
                both.reference.swapIQ = !both.reference.swapIQ;
                state.swapIQ = both.reference.swapIQ ? 1 : 0;
            }
            both.reference.callbackRegistered = random() % 20 != 0;
            state.hostCallback = both.reference.callbackRegistered ? recordBlock : nullptr;

            // The next opening pair at or after this read's start: some
            // reads end inside it or just after it.
            const auto pair = std::lower_bound(pairs.begin(), pairs.end(), position);
            std::int32_t length = 0;
            switch (random() % 8) {
                case 0: length = READ; break;
                case 1: length = std::uniform_int_distribution<std::int32_t>(-8, 0)(random); break;
                case 2: length = std::uniform_int_distribution<std::int32_t>(1, 24)(random); break;
                case 3:
                    if (pair != pairs.end() && *pair - position < std::size_t(READ) - 24) {
                        length = std::int32_t(*pair - position) + std::uniform_int_distribution<std::int32_t>(1, 23)(random);
                        break;
                    }
                    [[fallthrough]];
                default: length = std::uniform_int_distribution<std::int32_t>(1, 8'192)(random);
            }
            length = std::min<std::int32_t>(length, std::int32_t(stream.size() - position));
            if (state.realignReads == 0 && length > 0) {
                ++plainReads;
            }
            if (random() % 40 == 0) {
                both.pass(length);
            } else {
                both.decode(stream.data() + position, length);
            }
            position += std::size_t(std::clamp(length, 0, READ));
            ASSERT_EQ(state.blockIndex, both.reference.blockIndex) << "at byte " << position;
            ASSERT_EQ(state.carriedLength, std::int32_t(both.reference.carriedBytes.size())) << "at byte " << position;
            ASSERT_EQ(state.realignReads, both.reference.realignReads) << "at byte " << position;
            if (state.carriedLength >= 8) {
                ++heldBack;
            }
        }
        ASSERT_GT(both.reference.blocks.size(), 10u);
        EXPECT_GT(heldBack, 0u);
        EXPECT_GT(plainReads, 0u);
        expectSameAs(both.reference);
    }
}

}  // namespace
}  // namespace vqr
