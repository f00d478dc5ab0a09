// SPDX-License-Identifier: MIT
// The read ring against the simulated receiver: ring order, decoding only
// while streaming, every sample delivered once and in order, and the close
// path leaving no read outstanding.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <future>
#include <set>
#include <thread>

#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "stream/acquisition.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"

namespace vqr {
namespace {

using testing::BlockRecord;
using testing::BlockRecorder;
using testing::concatenatedSequence;
using testing::consecutive;
using testing::counterScenario;
using testing::expectNothingLeftOpen;
using testing::ReceiverTest;
using testing::selectBand;

// The counter samples that the receiver put into the given reads, in the
// order given.
std::vector<std::uint64_t> samplesOf(const std::vector<sim::ReadRecord>& reads) {
    std::vector<std::uint64_t> out;
    for (const sim::ReadRecord& r : reads) {
        for (std::uint64_t k = 0; k < r.samples; ++k) out.push_back(r.firstSample + k);
    }
    return out;
}

const sim::ReadRecord& readBySequence(const sim::Log& log, std::uint64_t sequence) {
    for (const sim::ReadRecord& r : log.reads) {
        if (r.sequence == sequence) return r;
    }
    ADD_FAILURE() << "no read " << sequence;
    return log.reads.front();
}

// Delivered blocks hold exactly the expected samples, up to the block still
// being filled.
void expectDeliveredPrefix(const std::vector<std::uint64_t>& delivered, const std::vector<std::uint64_t>& expected) {
    ASSERT_LE(delivered.size(), expected.size());
    EXPECT_GE(delivered.size() + BLOCK_SAMPLES, expected.size());
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), expected.begin()));
}

// Completes the oldest outstanding read, waiting for the thread to have
// queued one.
bool completeNext(std::optional<std::uint32_t> bytes = std::nullopt) {
    for (int k = 0; k < 5000; ++k) {
        if (sim::completeRead(std::nullopt, bytes)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class ManualRing : public ReceiverTest {
protected:
    void open(bool bandA) {
        prepare(counterScenario(sim::Pacing::Manual));
        BlockRecorder::start(bandA);
        SetCallbackVorn(BlockRecorder::callback());
        ASSERT_TRUE(OpenHW());
        ASSERT_TRUE(selectBand(bandA));
        // The thread queues its 64 reads on its own; wait until they are.
        for (int k = 0; k < 5000 && sim::counters().readsOutstanding < 64; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sim::counters().readsOutstanding, 64);
    }
};

TEST_F(ManualRing, ReadsAreServedInIssueOrder) {
    open(true);
    StartHW(0);
    // The receiver fills reads in the order they complete; the ring hands
    // them on in the order they were issued.
    for (std::uint64_t seq : {2u, 0u, 3u, 1u}) ASSERT_TRUE(sim::completeRead(seq));
    ASSERT_TRUE(BlockRecorder::waitForBlocks(3));
    const sim::Log log = sim::log();
    const std::vector<std::uint64_t> expected = samplesOf(
        {readBySequence(log, 0), readBySequence(log, 1), readBySequence(log, 2), readBySequence(log, 3)});
    expectDeliveredPrefix(concatenatedSequence(BlockRecorder::blocks()), expected);
    EXPECT_EQ(BlockRecorder::blocks()[0].count, 49'152);
    EXPECT_EQ(BlockRecorder::blocks()[0].iqOffset, 0.0f);
    CloseHW();
    expectNothingLeftOpen();
}

TEST_F(ManualRing, WhileNotStreamingReadsAreReissuedButNotDecoded) {
    open(true);
    std::uint8_t unused[4] = {};
    std::int32_t length = 0;
    ASSERT_EQ(Cmd_ExtIO(CMD_SEND_START, unused, &length), 1);  // the receiver sends; decoding stays off
    for (int k = 0; k < 70; ++k) ASSERT_TRUE(completeNext());
    for (int k = 0; k < 2000 && sim::log().reads.size() < 64 + 70; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sim::log().reads.size(), 64u + 70u);
    EXPECT_EQ(BlockRecorder::blockCount(), 0u);
    CloseHW();
    expectNothingLeftOpen();
}

TEST_F(ManualRing, StopAndStartResumeInRingOrder) {
    open(false);
    StartHW(0);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(completeNext());
    // Every block of the three reads (band B: two samples per 8-byte group,
    // six blocks) delivered before the stop: a block still being filled
    // when StopHW comes is dropped with the rest of its read, which would
    // leave a gap that is no part of the ring's order.
    ASSERT_TRUE(BlockRecorder::waitForBlocks(3 * (READ_SIZE / 8) * 2 / BLOCK_SAMPLES));
    StopHW();
    const std::size_t before = BlockRecorder::blockCount();
    StartHW(0);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(completeNext());
    ASSERT_TRUE(BlockRecorder::waitForBlocks(before + 5));
    const sim::Log log = sim::log();
    std::vector<sim::ReadRecord> completed;
    for (std::uint64_t seq = 0; seq < 6; ++seq) completed.push_back(readBySequence(log, seq));
    expectDeliveredPrefix(concatenatedSequence(BlockRecorder::blocks()), samplesOf(completed));
    CloseHW();
    expectNothingLeftOpen();
}

TEST_F(ManualRing, ShortReadDeliversOnlyItsOwnSamples) {
    open(true);
    StartHW(0);
    // A full turn of the ring first, so every slot holds an older read.
    for (int k = 0; k < 64; ++k) ASSERT_TRUE(completeNext());
    ASSERT_TRUE(completeNext(800));  // 100 groups
    ASSERT_TRUE(completeNext());
    ASSERT_TRUE(BlockRecorder::waitForBlocks(65));
    const sim::Log log = sim::log();
    std::vector<sim::ReadRecord> completed;
    for (std::uint64_t seq = 0; seq < 66; ++seq) completed.push_back(readBySequence(log, seq));
    EXPECT_EQ(completed[64].transferred, 800u);
    expectDeliveredPrefix(concatenatedSequence(BlockRecorder::blocks()), samplesOf(completed));
    CloseHW();
    expectNothingLeftOpen();
}

// Waits until the ring has served the first n reads: each one's slot was
// queued again, which the ring does only after decoding it.
bool awaitServed(std::size_t n) {
    for (int k = 0; k < 5000 && sim::log().reads.size() < SLOT_COUNT + n; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sim::log().reads.size() >= SLOT_COUNT + n;
}

std::vector<sim::ReadRecord> firstReads(const sim::Log& log, std::uint64_t n) {
    std::vector<sim::ReadRecord> reads;
    for (std::uint64_t seq = 0; seq < n; ++seq) reads.push_back(readBySequence(log, seq));
    return reads;
}

// Reads that end inside a sample group, anywhere in the stream (its first
// marker group included, and in a slot that held an older read): the next
// read goes on inside the cut group, so every sample of every completed
// read reaches the host once, in order, I before Q.
struct CutReadCase {
    bool bandA;
    std::uint32_t bytes;
};

class CutReads : public ManualRing, public ::testing::WithParamInterface<CutReadCase> {};

TEST_P(CutReads, EverySampleOnceInOrderAndUnswapped) {
    const CutReadCase& c = GetParam();
    open(c.bandA);
    StartHW(0);
    const std::set<std::uint64_t> cut = {0, 7, 8, 64};
    constexpr std::uint64_t READS = 66;
    for (std::uint64_t seq = 0; seq < READS; ++seq) {
        ASSERT_TRUE(completeNext(cut.count(seq) != 0 ? std::optional<std::uint32_t>(c.bytes) : std::nullopt));
    }
    ASSERT_TRUE(awaitServed(READS));
    const std::vector<sim::ReadRecord> completed = firstReads(sim::log(), READS);
    for (std::uint64_t seq : cut) EXPECT_EQ(completed[seq].transferred, c.bytes);
    std::vector<std::uint64_t> expected = samplesOf(completed);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(expected.size() / BLOCK_SAMPLES));
    expectDeliveredPrefix(concatenatedSequence(BlockRecorder::blocks()), expected);
    EXPECT_TRUE(testing::recordedAlerts().empty());
    CloseHW();
    expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(Lengths, CutReads,
                         ::testing::ValuesIn([] {
                             std::vector<CutReadCase> cases;
                             for (bool bandA : {true, false}) {
                                 for (std::uint32_t bytes : {1u, 4'097u, 4'100u, 4'102u, 49'153u, 98'303u}) {
                                     cases.push_back({bandA, bytes});
                                 }
                             }
                             return cases;
                         }()),
                         [](const auto& p) {
                             return std::string(p.param.bandA ? "BandA" : "BandB") + "_" + std::to_string(p.param.bytes);
                         });

// Band switches at exact places in the stream: the register block goes out
// between two reads, so its marker pair opens the next read. A switch from
// band A to band B at an odd index is told once, whatever follows; every
// sample arrives, in order, in the band of its marker.
struct SwitchStep {
    enum Kind { Read, ToBandA, ToBandB } kind;
    std::uint32_t bytes = READ_SIZE;
};

struct SwitchCase {
    const char* name;
    std::vector<SwitchStep> steps;
    std::size_t messages;
};

class BandSwitches : public ManualRing, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BandSwitches, AnOddIndexIsToldOncePerSwitchAndNoSampleIsLost) {
    const SwitchCase& c = GetParam();
    open(true);
    BlockRecorder::start(true, true);
    StartHW(0);
    std::vector<bool> bands = {true};  // the band of each marker, the start's first
    std::uint64_t reads = 0;
    for (const SwitchStep& step : c.steps) {
        if (step.kind == SwitchStep::Read) {
            ASSERT_TRUE(completeNext(step.bytes));
            ASSERT_TRUE(awaitServed(++reads));
        } else {
            bands.push_back(step.kind == SwitchStep::ToBandA);
            ASSERT_TRUE(selectBand(bands.back()));
        }
    }
    const std::vector<std::uint64_t> expected = samplesOf(firstReads(sim::log(), reads));

    // Each sample read back in the band that its marker began (the start's
    // marker groups, before the first flag, carry no number in band A).
    std::vector<std::uint64_t> delivered;
    std::size_t marker = 0;
    for (const testing::BlockRecord& b : BlockRecorder::blocks()) {
        for (int j = 0; j < BLOCK_SAMPLES; ++j) {
            if (b.flags[j] != 0) ++marker;
            ASSERT_LE(marker, bands.size());
            const bool bandA = bands[marker == 0 ? 0 : marker - 1];
            if (auto n = sim::counterSequence(b.iq[2 * j], b.iq[2 * j + 1], bandA)) delivered.push_back(*n);
        }
    }
    EXPECT_EQ(marker, bands.size()) << "every marker pair flags its sample";
    expectDeliveredPrefix(delivered, expected);
    std::size_t odd = 0;
    for (const std::string& m : testing::recordedAlerts()) {
        EXPECT_EQ(m, "SampleIndex must be even in band B");
        ++odd;
    }
    EXPECT_EQ(odd, c.messages);
    CloseHW();
    expectNothingLeftOpen();
}

using S = SwitchStep;
INSTANTIATE_TEST_SUITE_P(
    Places, BandSwitches,
    ::testing::Values(
        SwitchCase{"EvenIndex", {{S::Read, 8 * 100}, {S::ToBandB}, {S::Read}, {S::Read}}, 0},
        SwitchCase{"OddIndex", {{S::Read, 8 * 101}, {S::ToBandB}, {S::Read}, {S::Read}, {S::Read}}, 1},
        // The start's read fills one block; the next ends on its last index.
        SwitchCase{"LastIndexOfABlock", {{S::Read}, {S::Read, 8 * 12'287}, {S::ToBandB}, {S::Read}, {S::Read}}, 1},
        // Odd (101); back to band A for its marker pair and two groups (odd
        // again, 105); back to band A for its pair and one group (even).
        SwitchCase{"OddOddEven",
                   {{S::Read, 8 * 101}, {S::ToBandB}, {S::Read}, {S::ToBandA}, {S::Read, 8 * 4}, {S::ToBandB},
                    {S::Read}, {S::ToBandA}, {S::Read, 8 * 3}, {S::ToBandB}, {S::Read}, {S::Read}},
                   2}),
    [](const auto& p) { return std::string(p.param.name); });

// A restart (StopHW, then StartHW) while the old stream's last group is cut
// short: the receiver begins the new stream with a marker pair wherever the
// old one ended, and the rest of the cut group never comes. Reads of the
// old stream may still wait in the ring, undecoded, when it happens (the
// host's callback is slow), and each stream but the last may be cut short
// as well. The samples run in order, breaking only at the samples that the
// restarts' marker pairs flag, and after the last one the stream is whole.
struct RestartCase {
    const char* name;
    bool bandA;
    std::uint32_t cut;  // bytes of each stream's cut read
    bool waiting;       // the old reads and the restarts come while the thread is held
    int restarts;
};

class RestartsWhileACutGroupIsPending : public ManualRing, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartsWhileACutGroupIsPending, OrderBreaksOnlyAtTheRestartsMarkers) {
    const RestartCase& c = GetParam();
    open(c.bandA);
    BlockRecorder::start(c.bandA, true);
    StartHW(0);
    std::uint64_t reads = 0;
    auto complete = [&](std::optional<std::uint32_t> bytes = std::nullopt) {
        ASSERT_TRUE(completeNext(bytes));
        ++reads;
        if (!c.waiting) {
            ASSERT_TRUE(awaitServed(reads));
        }
    };
    ASSERT_NO_FATAL_FAILURE(complete());
    ASSERT_NO_FATAL_FAILURE(complete());
    ASSERT_TRUE(awaitServed(reads));

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    if (c.waiting) {
        BlockRecorder::setAfterBlock([&held, released] {
            if (!held.exchange(true)) released.wait();
        });
        const std::size_t before = BlockRecorder::blockCount();
        ASSERT_NO_FATAL_FAILURE(complete());
        ASSERT_TRUE(BlockRecorder::waitForBlocks(before + 1));  // the thread now waits in the callback
    }
    // The old stream's cut read, and a read that goes on inside its group.
    ASSERT_NO_FATAL_FAILURE(complete(c.cut));
    ASSERT_NO_FATAL_FAILURE(complete());
    for (int r = 0; r < c.restarts; ++r) {
        // StopHW waits for the callback in progress, which a held thread is
        // in: while held the stream restarts by StartHW alone, as a start
        // restarts a running stream all the same.
        if (!c.waiting) StopHW();
        StartHW(0);
        ASSERT_NO_FATAL_FAILURE(complete());
        // Every stream but the last is cut short too.
        if (r + 1 < c.restarts) {
            ASSERT_NO_FATAL_FAILURE(complete(c.cut));
        }
    }
    for (int k = 0; k < 3; ++k) ASSERT_NO_FATAL_FAILURE(complete());
    release.set_value();
    ASSERT_TRUE(awaitServed(reads));
    const std::vector<std::uint64_t> served = samplesOf(firstReads(sim::log(), reads));
    ASSERT_TRUE(BlockRecorder::waitForBlocks(served.size() / BLOCK_SAMPLES - 1));
    CloseHW();

    const testing::RunCheck r = testing::checkRuns(BlockRecorder::blocks(), c.bandA, served);
    EXPECT_EQ(r.unsent, 0u);
    EXPECT_EQ(r.backwards, 0u);
    EXPECT_EQ(r.unflaggedBreaks, 0u);
    EXPECT_EQ(r.flags, std::size_t(1 + c.restarts)) << "the start's marker and each restart's";
    // Only the marker groups' own samples carry no number.
    EXPECT_EQ(r.unnumbered, r.flags * (c.bandA ? 2 : 4));
    // All that was sent but the block still being filled and each cut
    // group, whose rest never came.
    EXPECT_LE(served.size() - r.numbered, std::size_t(BLOCK_SAMPLES) + std::size_t(c.restarts) * 2);
    EXPECT_TRUE(testing::recordedAlerts().empty());
    expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RestartsWhileACutGroupIsPending,
    ::testing::Values(RestartCase{"BandB4096Waiting", false, 4'096, true, 1},
                      RestartCase{"BandB4097Waiting", false, 4'097, true, 1},
                      RestartCase{"BandB4100Waiting", false, 4'100, true, 1},
                      RestartCase{"BandB1Waiting", false, 1, true, 1},
                      RestartCase{"BandB98303Waiting", false, 98'303, true, 1},
                      RestartCase{"BandB4097", false, 4'097, false, 1},
                      RestartCase{"BandB4103", false, 4'103, false, 1},
                      RestartCase{"BandB4097WaitingTwoRestarts", false, 4'097, true, 2},
                      RestartCase{"BandB4099WaitingThreeRestarts", false, 4'099, true, 3},
                      RestartCase{"BandB4102ThreeRestarts", false, 4'102, false, 3},
                      RestartCase{"BandA4097Waiting", true, 4'097, true, 1},
                      RestartCase{"BandA4100WaitingTwoRestarts", true, 4'100, true, 2}),
    [](const auto& p) { return std::string(p.param.name); });

class FreeRunningStream : public ReceiverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FreeRunningStream, EverySampleOnceAndInOrder) {
    const bool bandA = GetParam();
    prepare(counterScenario(sim::Pacing::Free));
    BlockRecorder::start(bandA);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(bandA));
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(300));
    StopHW();
    CloseHW();
    const auto blocks = BlockRecorder::blocks();
    const std::vector<std::uint64_t> delivered = concatenatedSequence(blocks);
    ASSERT_FALSE(delivered.empty());
    EXPECT_TRUE(consecutive(delivered));
    EXPECT_EQ(delivered.front(), 0u);
    for (const auto& b : blocks) EXPECT_EQ(b.status, STATUS_OK);
    // One marker pair opens the stream: exactly one flagged sample.
    int markers = 0;
    for (const auto& b : blocks) markers += b.markers;
    EXPECT_EQ(markers, 1);
    expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(Bands, FreeRunningStream, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "BandA" : "BandB"; });

struct RingFaultCase {
    const char* name;
    sim::PlatformFault fault;
};

class RingFaults : public ReceiverTest, public ::testing::WithParamInterface<RingFaultCase> {};

TEST_P(RingFaults, StreamStopsAndCloseStillEnds) {
    sim::Scenario s = counterScenario(sim::Pacing::Free);
    s.platformFaults = {GetParam().fault};
    prepare(s);
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t seen = BlockRecorder::blockCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(BlockRecorder::blockCount(), seen);  // the ring stopped at the faulty slot
    EXPECT_LE(seen, 3u);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);  // no code for a stopped ring
    CloseHW();
    EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
    expectNothingLeftOpen();
}

using PF = sim::PlatformFault;
INSTANTIATE_TEST_SUITE_P(Reads, RingFaults,
                         ::testing::Values(RingFaultCase{"RefusedAtIssue", {PF::Kind::ReadRefused, 3, 0}},
                                           RingFaultCase{"NeverCompletes", {PF::Kind::ReadStalled, 2, 0}}),
                         [](const auto& p) { return std::string(p.param.name); });

std::chrono::nanoseconds processCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A ring that stays at a read refused at issue waits there as it waits for a
// read not yet completed: over 300 ms the process uses about the CPU time of
// an idle stream, not a core's worth.
TEST_F(ReceiverTest, ARingStoppedAtARefusedReadDoesNotSpin) {
    using namespace std::chrono_literals;
    std::chrono::nanoseconds used[2] = {};
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "first read refused" : "idle");
        sim::Scenario s = counterScenario(sim::Pacing::Manual);
        if (refused) s.platformFaults = {{PF::Kind::ReadRefused, 1, 0}};
        prepare(s);
        ASSERT_TRUE(OpenHW());
        StartHW(0);
        std::this_thread::sleep_for(50ms);
        const std::chrono::nanoseconds before = processCpuTime();
        std::this_thread::sleep_for(300ms);
        used[refused ? 1 : 0] = processCpuTime() - before;
        CloseHW();
        expectNothingLeftOpen();
    }
    std::printf("CPU time over 300 ms: idle stream %.1f ms, ring stopped at a refused read %.1f ms\n",
                used[0].count() / 1e6, used[1].count() / 1e6);
    EXPECT_LT(used[1], used[0] + 50ms);
    EXPECT_LT(used[1], 100ms);
}

TEST_F(ReceiverTest, ThreadThatCannotStart) {
    prepare(counterScenario(sim::Pacing::Manual));
    failNextThreadStart = true;
    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(state.acquisitionRunning.load(), 0);
    EXPECT_EQ(state.eventsCreated, 0);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    const sim::Counters k = sim::counters();
    EXPECT_EQ(k.slotsCreated, 64);
    EXPECT_EQ(k.slotsClosed, 64);
    sim::clearLog();
    EXPECT_EQ(StartHW(0), 12'288);
    EXPECT_TRUE(sim::log().controls.empty());
    CloseHW();
    expectNothingLeftOpen();
}

TEST_F(ReceiverTest, StartWhileRunningCreatesNothing) {
    prepare(counterScenario(sim::Pacing::Manual));
    ASSERT_TRUE(OpenHW());
    const int flushes = sim::log().flushes;
    startAcquisition();
    EXPECT_EQ(sim::counters().slotsCreated, 64);
    EXPECT_EQ(sim::log().flushes, flushes);
    CloseHW();
    expectNothingLeftOpen();
}

TEST_F(ReceiverTest, RepeatedSessionsLeaveNothingBehind) {
    prepare(counterScenario(sim::Pacing::Free));
    for (int cycle = 0; cycle < 4; ++cycle) {
        BlockRecorder::start(true);
        SetCallbackVorn(BlockRecorder::callback());
        ASSERT_TRUE(OpenHW());
        StartHW(0);
        ASSERT_TRUE(BlockRecorder::waitForBlocks(10));
        CloseHW();  // with reads in flight
        EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
        expectNothingLeftOpen();
    }
}

// The decoder takes the band selected at the moment it meets a marker, not
// the band that the receiver began at it: while the thread is held (a slow
// decoder, a host in its callback), band B, then A, then B again selected,
// the band A reads that the ring holds are converted as band B. Each such
// group gives a sample of its I value's halves and one of exactly zero.
TEST_F(ManualRing, ASelectionBeforeThePreviousMarkerIsDecodedTakesThatMarker) {
    prepare(counterScenario(sim::Pacing::Manual));
    BlockRecorder::start(false, true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(false));
    for (int k = 0; k < 5000 && sim::counters().readsOutstanding < 64; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    BlockRecorder::setAfterBlock([&] {
        if (!held.exchange(true)) released.wait();
    });
    StartHW(0);
    ASSERT_TRUE(completeNext());  // band B: the thread stays in the first block's callback
    ASSERT_TRUE(BlockRecorder::waitForBlocks(1));
    ASSERT_TRUE(selectBand(true));
    ASSERT_TRUE(completeNext());  // marker pair, then band A
    ASSERT_TRUE(selectBand(false));
    ASSERT_TRUE(completeNext());  // marker pair, then band B
    release.set_value();
    ASSERT_TRUE(BlockRecorder::waitForBlocks(4));
    // The second read's two blocks: its marker groups, then its band A
    // groups as pairs.
    std::size_t zeros = 0;
    const std::vector<BlockRecord> blocks = BlockRecorder::blocks();
    for (std::size_t k = 2; k < 4; ++k) {
        const BlockRecord& b = blocks[k];
        for (std::size_t j = 0; j + 1 < b.iq.size(); j += 2) zeros += b.iq[j] == 0.0f && b.iq[j + 1] == 0.0f;
    }
    EXPECT_EQ(zeros, 12'288u - 2u);
    CloseHW();
    expectNothingLeftOpen();
}

}  // namespace
}  // namespace vqr
