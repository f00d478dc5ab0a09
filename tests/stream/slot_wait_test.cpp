// SPDX-License-Identifier: MIT
// How the ring waits for the slot in turn: in the provider's wait for that
// slot's completion, so that a read completed by another thread is taken by
// the wait it ends rather than after a pause; and in waits of bounded
// length, so that a close is seen at the next step while the slot stays
// pending, stalled or failed.
#include <gtest/gtest.h>

#include <chrono>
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

// Waits until `waits` more waits than `before` have ended at their limit.
bool waitForTimedOutWaits(int before, int waits) {
    for (int k = 0; k < 5000; ++k) {
        if (sim::counters().slotWaitsTimedOut >= before + waits) return true;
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

struct PendingCase {
    const char* name;
    sim::Pacing pacing;
    std::vector<sim::PlatformFault> faults;
};

class SlotInTurnNeverCompletes : public ReceiverTest, public ::testing::WithParamInterface<PendingCase> {};

// The ring stays at a slot whose read does not complete: its waits end at
// their limit one after another, and a close is seen at the next of them.
// Once the close has told the thread to end, at most the wait under way
// ends; a thread that missed it would go on waiting through the 100 ms
// that the close gives it before it joins the thread.
TEST_P(SlotInTurnNeverCompletes, ItsWaitsEndAtTheirLimitAndACloseIsSeenAtTheNext) {
    Watchdog watchdog("a close while the slot in turn stays pending", 120s);
    sim::Scenario s = counterScenario(GetParam().pacing);
    s.platformFaults = GetParam().faults;
    prepare(s);
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    ASSERT_TRUE(waitForTimedOutWaits(0, 1));
    const sim::Counters first = sim::counters();
    ASSERT_TRUE(waitForTimedOutWaits(first.slotWaitsTimedOut, 5));
    const sim::Counters waiting = sim::counters();
    // Not one of these waits returned before its time.
    EXPECT_EQ(waiting.slotWaits - first.slotWaits, waiting.slotWaitsTimedOut - first.slotWaitsTimedOut);
    EXPECT_EQ(waiting.readsNoticedByWait, first.readsNoticedByWait);

    std::thread closer([] { CloseHW(); });
    while (state.acquisitionRunning.load()) std::this_thread::yield();
    const sim::Counters told = sim::counters();
    closer.join();
    const sim::Counters closed = sim::counters();
    EXPECT_LE(closed.slotWaits - told.slotWaits, 1);
    EXPECT_EQ(closed.slotWaitsTimedOut - told.slotWaitsTimedOut, closed.slotWaits - told.slotWaits);
    EXPECT_TRUE(consecutive(concatenatedSequence(BlockRecorder::blocks())));
    expectNothingLeftOpen();
}

using PF = sim::PlatformFault;
INSTANTIATE_TEST_SUITE_P(
    Reads, SlotInTurnNeverCompletes,
    ::testing::Values(PendingCase{"Pending", sim::Pacing::Manual, {}},
                      PendingCase{"Stalled", sim::Pacing::Free, {{PF::Kind::ReadStalled, 3, 0}}},
                      PendingCase{"FailedWithAPipeStall", sim::Pacing::Free, {{PF::Kind::PipeStall, 3, 0}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vqr
