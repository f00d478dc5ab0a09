// SPDX-License-Identifier: MIT
// How the ring waits for the slot in turn: in the provider's wait for that
// slot's completion, so that a read completed by another thread is taken by
// the wait it ends rather than after a pause, and once per read; a wait that
// only the completion, a close or a long bound ends, so that a slot that
// stays pending, stalled or failed is not looked at every millisecond and a
// close still ends the wait at once. Counted with the simulator's wait
// counters, not timed.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/receiver_state.h"
#include "plugin/exports.h"
#include "sim/sim.h"
#include "tests/stream/watchdog.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using testing::BlockRecorder;
using testing::concatenatedSequence;
using testing::consecutive;
using testing::counterScenario;
using testing::expectNothingLeftOpen;
using testing::ReceiverTest;
using testing::Watchdog;

// Waits until the log holds `reads` reads (the ring queued them).
bool waitForReads(std::size_t reads) {
    for (int k = 0; k < 5000; ++k) {
        if (sim::log().reads.size() >= reads) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Each read completes while the ring sleeps in its wait for it, made by
// this thread: the wait itself reports it, the block follows, and the slot
// is queued again, read after read.
TEST_F(ReceiverTest, AReadCompletedByAnotherThreadEndsTheRingsWaitForIt) {
    Watchdog watchdog("completions ending the ring's waits", 120s);
    prepare(counterScenario(sim::Pacing::Manual));
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    ASSERT_TRUE(waitForReads(SLOT_COUNT));
    constexpr int READS = 2 * SLOT_COUNT;  // every slot twice
    for (int n = 0; n < READS; ++n) {
        ASSERT_TRUE(sim::completeAwaitedRead(5s)) << "the ring did not wait for read " << n;
        ASSERT_TRUE(waitForReads(SLOT_COUNT + n + 1)) << "read " << n << " was not queued again";
    }
    ASSERT_TRUE(BlockRecorder::waitForBlocks(READS - 1));  // one block per band A read, less the marker pair
    EXPECT_EQ(sim::counters().readsNoticedByWait, READS);
    CloseHW();
    EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
    expectNothingLeftOpen();
}

// In real time each read ends the wait for it (a band A read takes 64 ms,
// less than the wait's bound): the thread wakes at most once per read, and
// no wait ends without one.
TEST_F(ReceiverTest, InRealTimeTheRingWaitsOncePerRead) {
    Watchdog watchdog("the ring's waits in real time", 120s);
    prepare(counterScenario(sim::Pacing::RealTime));
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(1));  // the stream runs
    const sim::Counters first = sim::counters();
    const std::size_t blocks = BlockRecorder::blockCount();
    constexpr int READS = 4;
    ASSERT_TRUE(BlockRecorder::waitForBlocks(blocks + READS));
    const sim::Counters later = sim::counters();
    const int taken = static_cast<int>(BlockRecorder::blockCount() - blocks);  // one block per band A read
    const int waits = later.slotWaits - first.slotWaits;
    // A thread held up past a read's time takes it with its poll, not a
    // wait: so the waits are at most the reads, and some of them.
    EXPECT_GE(waits, 1);
    EXPECT_LE(waits, taken + 1);  // and the one under way at the first count
    EXPECT_EQ(later.slotWaitsTimedOut - first.slotWaitsTimedOut, 0);
    EXPECT_EQ(later.slotWaitsWoken - first.slotWaitsWoken, 0);
    EXPECT_EQ(waits, later.readsNoticedByWait - first.readsNoticedByWait);
    CloseHW();
    EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
    expectNothingLeftOpen();
}

struct PendingCase {
    const char* name;
    sim::Pacing pacing;
    std::vector<sim::PlatformFault> faults;
    int slot;  // where the ring stays
};

class SlotInTurnNeverCompletes : public ReceiverTest, public ::testing::WithParamInterface<PendingCase> {};

// The ring stays at a slot whose read does not complete. Its waits end only
// at their long bound: over 50 ms or more at most one in ten milliseconds
// (waits of 1 ms would end some fifty times). A close ends the wait in
// progress by its wake, not at the bound, and the thread waits no more.
// Counted from a wait at the slot where the ring stays: before the stream
// starts the ring waits at slot 0, and the start completes the reads
// before the one that stays.
TEST_P(SlotInTurnNeverCompletes, ItsWaitEndsOnlyAtALongBoundOrAtTheClose) {
    using Clock = std::chrono::steady_clock;
    Watchdog watchdog("a close while the slot in turn stays pending", 120s);
    sim::Scenario s = counterScenario(GetParam().pacing);
    s.platformFaults = GetParam().faults;
    prepare(s);
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    ASSERT_TRUE(sim::awaitSleepingWait(5s, GetParam().slot));
    const sim::Counters first = sim::counters();
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(50ms);
    const sim::Counters waiting = sim::counters();
    const auto elapsed = Clock::now() - from;
    const int timedOut = waiting.slotWaitsTimedOut - first.slotWaitsTimedOut;
    EXPECT_LE(timedOut, 1 + elapsed / 10ms);
    EXPECT_EQ(waiting.slotWaits - first.slotWaits, timedOut);
    EXPECT_EQ(waiting.readsNoticedByWait, first.readsNoticedByWait);

    // The wait under way now lasts until the close however slow the
    // machine; without the wake the close would wait out these 20 s.
    sim::lengthenWaits(20s);
    ASSERT_TRUE(sim::awaitSleepingWait(5s, GetParam().slot));
    const sim::Counters before = sim::counters();
    CloseHW();
    const sim::Counters closed = sim::counters();
    EXPECT_EQ(closed.slotWaitsWoken - before.slotWaitsWoken, 1);
    EXPECT_EQ(closed.slotWaitsTimedOut, before.slotWaitsTimedOut);
    EXPECT_EQ(closed.slotWaits - before.slotWaits, 1);
    EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
    expectNothingLeftOpen();
}

using PF = sim::PlatformFault;
INSTANTIATE_TEST_SUITE_P(
    Reads, SlotInTurnNeverCompletes,
    ::testing::Values(PendingCase{"Pending", sim::Pacing::Manual, {}, 0},
                      PendingCase{"Stalled", sim::Pacing::Free, {{PF::Kind::ReadStalled, 3, 0}}, 2},
                      PendingCase{"FailedWithAPipeStall", sim::Pacing::Free, {{PF::Kind::PipeStall, 3, 0}}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

// Closes land at every moment of the ring's step while another thread
// completes reads as a platform does: inside a wait, between a wait and
// the ring's look at the flag, inside the callback; some from inside the
// callback itself, followed by the host's. None may hang, leave anything
// open or break the stream; under ThreadSanitizer the wake, the waits and
// the records' closing must not race.
TEST_F(ReceiverTest, ClosesAtAnyMomentOfTheWaitEndTheThread) {
    Watchdog watchdog("closes racing the ring's wait", 300s);
    std::mt19937 random(2710);
    constexpr int ROUNDS = 24;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        prepare(counterScenario(sim::Pacing::Manual));
        BlockRecorder::start(true);
        const bool fromCallback = round % 3 == 2;
        if (fromCallback) {
            BlockRecorder::setAfterBlock([] {
                if (BlockRecorder::blockCount() == 2) CloseHW();
            });
        }
        SetCallbackVorn(BlockRecorder::callback());
        ASSERT_TRUE(OpenHW());
        StartHW(0);
        std::atomic<bool> delivering{true};
        std::thread receiver([&delivering] {
            std::mt19937 pauses(7);
            while (delivering.load()) {
                sim::completeRead();
                std::this_thread::sleep_for(std::chrono::microseconds(pauses() % 1500));
            }
        });
        if (fromCallback) {
            BlockRecorder::waitForBlocks(2);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
        }
        CloseHW();
        delivering = false;
        receiver.join();
        BlockRecorder::setAfterBlock(nullptr);
        EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
        expectNothingLeftOpen();
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vqr
