// SPDX-License-Identifier: MIT
// The stage that decimates the plug-in's blocks before the queue, against
// streams built from parts (signal, marker runs, a new factor): what comes
// out of the queue must be, sample for sample and flag for flag, each
// signal part through a chain that started afresh at the last run (or
// carried on across blocks), each run as it was, and the flag on the first
// output after a run. Runs at every place against a block's boundary, in
// both bands, a band switch to another factor, the factor of the band
// being received changed between blocks, and the blocks passed on
// untouched when nothing is decimated.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/decimator.h"
#include "extio_client/block_decimator.h"
#include "extio_client/marker_samples.h"

namespace extio_client::testing {
namespace {

constexpr std::size_t N = 256;  // samples per block in these tests

struct Part {
    enum Kind { Signal, RunA, RunB, Select } kind;
    std::size_t samples = 0;                   // Signal
    std::uint32_t factorA = 0, factorB = 0;    // Select: takes effect at the next block
};

struct Stream {
    std::vector<float> iq;
    std::vector<std::uint8_t> flags;
    std::size_t samples() const { return flags.size(); }
};

struct Expected {
    std::vector<float> iq;
    std::vector<std::uint8_t> flags;
};

struct Case {
    const char* name;
    bool bandA;                      // the band before the first run
    std::uint32_t factorA, factorB;
    std::vector<Part> parts;
};

// Pushes the parts block by block through a stage, building on the way
// what must come out. A Select part comes between two blocks.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    BlockQueue queue(N, 1024, false);
    BlockDecimator stage(queue);
    // The band selected last is the stream's until a run tells.
    stage.select({!c.bandA, c.bandA ? c.factorB : c.factorA, 0});
    stage.select({c.bandA, c.bandA ? c.factorA : c.factorB, 0});

    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    Stream in;
    Expected want;
    bool bandA = c.bandA;
    std::uint32_t factorA = c.factorA, factorB = c.factorB;
    auto factor = [&] { return bandA ? factorA : factorB; };
    auto chain = std::make_unique<vqrdsp::Decimator>(factor());
    bool flagNext = false;
    std::size_t pushed = 0;
    auto pushWhole = [&] {
        for (; pushed + N <= in.samples(); pushed += N) stage.push(in.iq.data() + 2 * pushed, in.flags.data() + pushed, 0);
    };

    for (const Part& p : c.parts) {
        if (p.kind == Part::Signal) {
            const std::size_t first = in.samples();
            for (std::size_t k = 0; k < p.samples; ++k) {
                in.iq.push_back(level(random));
                in.iq.push_back(level(random));
                in.flags.push_back(0);
            }
            if (flagNext && p.samples > 0) in.flags[first] = 1;
            std::vector<float> out(2 * (p.samples / chain->factor() + 1));
            const std::size_t got = chain->process(in.iq.data() + 2 * first, p.samples, out.data());
            want.iq.insert(want.iq.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * got));
            for (std::size_t k = 0; k < got; ++k) want.flags.push_back(flagNext && k == 0 ? 1 : 0);
            if (got > 0) flagNext = false;
        } else if (p.kind == Part::Select) {
            pushWhole();
            ASSERT_EQ(pushed, in.samples()) << "a Select part stands at a block's boundary";
            factorA = p.factorA;
            factorB = p.factorB;
            stage.select({true, factorA, 0});
            stage.select({false, factorB, 0});
            if (chain->factor() != factor()) chain = std::make_unique<vqrdsp::Decimator>(factor());
        } else {
            const bool runA = p.kind == Part::RunA;
            const std::size_t count = runA ? MARKER_RUN_A : MARKER_RUN_B;
            for (std::size_t k = 0; k < count; ++k) {
                const float i = runA ? MARKER_A : MARKER_B_HIGH, q = runA ? MARKER_A : MARKER_B_LOW;
                for (auto* to : {&in.iq, &want.iq}) {
                    to->push_back(i);
                    to->push_back(q);
                }
                in.flags.push_back(0);
                want.flags.push_back(0);
            }
            bandA = runA;
            chain = std::make_unique<vqrdsp::Decimator>(factor());
            flagNext = true;
        }
    }
    pushWhole();

    Expected got;
    while (auto block = queue.pop(std::chrono::milliseconds(0))) {
        EXPECT_EQ(block->droppedBefore, 0u);
        got.iq.insert(got.iq.end(), block->iq(), block->iq() + 2 * N);
        got.flags.insert(got.flags.end(), block->markers.begin(), block->markers.end());
        queue.recycle(std::move(block));
    }
    // Only whole blocks come out: the rest waits for the next samples.
    ASSERT_EQ(got.flags.size(), want.flags.size() / N * N);
    ASSERT_GT(got.flags.size(), 0u);
    for (std::size_t k = 0; k < got.flags.size(); ++k) {
        ASSERT_EQ(got.flags[k], want.flags[k]) << "flag of output " << k;
        ASSERT_EQ(got.iq[2 * k], want.iq[2 * k]) << "I of output " << k;
        ASSERT_EQ(got.iq[2 * k + 1], want.iq[2 * k + 1]) << "Q of output " << k;
    }
}

using P = Part;
P signal(std::size_t n) { return {P::Signal, n}; }
const P RUN_A{P::RunA};
const P RUN_B{P::RunB};
P select(std::uint32_t a, std::uint32_t b) { return {P::Select, 0, a, b}; }

TEST(BlockDecimator, StreamsBuiltFromPartsComeOutAsTheirPartsDecimated) {
    const Case cases[] = {
        {"one chain across blocks", false, 4, 16, {signal(40 * N)}},
        {"the opening run, then band B /16", false, 4, 16, {RUN_B, signal(40 * N)}},
        {"a run inside a block", false, 4, 16, {signal(3 * N + 100), RUN_B, signal(40 * N)}},
        {"a run split by a block's end", false, 4, 16, {signal(3 * N - 2), RUN_B, signal(40 * N)}},
        {"a run ending a block", false, 4, 16, {signal(3 * N - 4), RUN_B, signal(40 * N)}},
        {"a run of band A ending a block", true, 4, 16, {signal(3 * N - 2), RUN_A, signal(20 * N)}},
        {"a run one sample into a block", false, 4, 16, {signal(3 * N - 3), RUN_B, signal(40 * N)}},
        {"band B /16 to band A /4", false, 4, 16, {RUN_B, signal(17 * N + 5), RUN_A, signal(30 * N)}},
        {"band A /2 to band B /8 and back", true, 2, 8,
         {RUN_A, signal(9 * N + 31), RUN_B, signal(11 * N + 7), RUN_A, signal(20 * N)}},
        {"two runs in one block", false, 2, 2, {RUN_B, signal(N / 2), RUN_B, signal(N / 4), RUN_B, signal(8 * N)}},
        {"band B at full rate to band A /4", false, 4, 1, {RUN_B, signal(2 * N + 9), RUN_A, signal(20 * N)}},
        {"a new factor of the band being received", false, 4, 16,
         {RUN_B, signal(16 * N - 4), select(4, 4), signal(16 * N), select(4, 2), signal(8 * N)}},
        {"from full rate to decimated, between blocks", false, 1, 1,
         {RUN_B, signal(2 * N - 4), select(1, 8), signal(16 * N)}},
    };
    for (const Case& c : cases) check(c);
}

// Nothing to decimate: the plug-in's blocks go on as they came, marker
// runs and flags included, until a factor is chosen.
TEST(BlockDecimator, UndecimatedBlocksPassAsTheyCame) {
    const Case cases[] = {
        {"band B", false, 1, 1, {RUN_B, signal(5 * N)}},
        {"band B to band A", false, 1, 1, {RUN_B, signal(2 * N + 7), RUN_A, signal(3 * N)}},
        {"band B, with band A's /4 kept", false, 4, 1, {RUN_B, signal(5 * N)}},
    };
    for (const Case& c : cases) check(c);
}

// Blocks that the queue drops (its reader behind) are gathered blocks:
// the chain's input was whole, so the chain goes on, and the block after
// the gap says how many are missing.
TEST(BlockDecimator, DroppedBlocksLeaveTheChainWholeAndAreReported) {
    BlockQueue queue(N, 4, false);
    BlockDecimator stage(queue);
    stage.select({false, 16, 0});
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> in(2 * 200 * N);
    for (float& v : in) v = level(random);
    std::vector<std::uint8_t> flags(200 * N, 0);
    vqrdsp::Decimator whole(16);
    std::vector<float> want(2 * (200 * N / 16 + 1));
    whole.process(in.data(), 200 * N, want.data());

    auto pushBlocks = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) stage.push(in.data() + 2 * N * b, flags.data() + N * b, 0);
    };
    auto expectBlock = [&](const IqBlock& block, std::size_t index) {
        for (std::size_t k = 0; k < 2 * N; ++k) ASSERT_EQ(block.iq()[k], want[2 * N * index + k]) << index << ", " << k;
    };
    pushBlocks(0, 100);  // six output blocks: four queued, two dropped
    for (std::size_t index = 0; index < 4; ++index) {
        auto block = queue.pop(std::chrono::milliseconds(0));
        ASSERT_TRUE(block);
        EXPECT_EQ(block->droppedBefore, 0u);
        expectBlock(*block, index);
        queue.recycle(std::move(block));
    }
    pushBlocks(100, 200);
    auto after = queue.pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->droppedBefore, 2u);
    expectBlock(*after, 6);
    queue.recycle(std::move(after));
}

}  // namespace
}  // namespace extio_client::testing
