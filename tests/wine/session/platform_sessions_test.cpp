// SPDX-License-Identifier: MIT
// Sessions in which the platform behaves as its documentation allows and a
// careless provider does not expect: reads that complete within the call
// that queues them, success reported as a nonzero value other than 1, a
// maximum transfer size below the ring's read, a stall that halts the bulk
// pipe, the receiver unplugged mid-stream, another program holding a device
// listed before the receiver, and extended commands racing a close.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t STATUS_OK_BIT = 1u << 0;

// At least `blocks` blocks arrive, every sample following the one before.
void expectContinuousBlocks(std::size_t blocks) {
    StreamMonitor::take();
    ASSERT_TRUE(StreamMonitor::waitForBlocks(blocks, 20s)) << "only " << StreamMonitor::take().blocks << " blocks";
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    EXPECT_EQ(t.cleared, 0u);
    EXPECT_EQ(t.statusesSeen, STATUS_OK_BIT);
}

void stopAndClose() {
    plugin().StopHW();
    Session::closeHardware();
    Session::expectEverythingReleased();
}

// Issues 65, 66, 90 and 130 end within their queueing call; each is a read
// in flight whose record is already signalled, so the ring serves those
// slots like any other, round after round.
TEST_F(Session, ReadsCompletedAtIssueKeepTheirSlots) {
    openAndStart(false);
    expectContinuousBlocks(300);
    stopAndClose();
}

TEST_F(Session, NonzeroSuccessCompletesReads) {
    openAndStart(false);
    expectContinuousBlocks(100);
    stopAndClose();
}

// RAW_IO would refuse every 98,304-byte read on a 64 KiB platform: it is
// left off, and the platform splits the reads.
TEST_F(Session, SmallMaximumTransferSizeLeavesRawIoOff) {
    openAndStart(false);
    expectContinuousBlocks(100);
    stopAndClose();
}

// The stall ends the first session's stream (nothing retries); the halt it
// left on the pipe does not outlive the session.
TEST_F(Session, StallInOneSessionThenACleanNext) {
    openAndStart(false);
    ASSERT_TRUE(StreamMonitor::waitForBlocks(20, 20s));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(300ms, 10s)) << "blocks still arrive after the stall";
    stopAndClose();

    ASSERT_TRUE(Session::openHardware());
    EXPECT_EQ(plugin().StartHW(0), 12'288);
    expectContinuousBlocks(100);
    stopAndClose();
}

// Unplugged mid-stream: the reads in flight fail and every later call
// fails, yet the close ends at once and releases everything, and the next
// open finds no receiver.
TEST_F(Session, RemovalMidStreamReleasesEverything) {
    openAndStart(false);
    ASSERT_TRUE(StreamMonitor::waitForBlocks(20, 20s));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(300ms, 10s)) << "blocks still arrive after the removal";
    stopAndClose();
    EXPECT_FALSE(Session::openHardware());
    Session::closeHardware();
    expectEverythingReleased();
}

// The held member names another product: it is passed over unopened, and
// the receiver after it is found.
TEST_F(Session, HeldDeviceOfAnotherProductIsPassedOver) {
    openAndStart(false);
    if (const auto c = standInCounters()) {
        EXPECT_EQ(c->devicesOpened, 1);
        EXPECT_EQ(c->interfacesInitialised, 1);
    }
    expectContinuousBlocks(50);
    stopAndClose();
}

// Host threads keep sending extended commands (each a control transfer on
// the interface) while another thread closes, round after round: no call
// may reach the interface handle after, or while, it is freed.
TEST_F(Session, CommandsRacingACloseNeverUseAFreedHandle) {
    leaveLogUncompared();
    constexpr int ROUNDS = 12;
    constexpr int THREADS = 3;
    constexpr std::int32_t COMMANDS[THREADS] = {2, 4, 6};  // status, identity, revision
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin().InitHW(name, model, &type));
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Session::openHardware());
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < THREADS; ++k) {
            threads.emplace_back([&, k] {
                while (!stop.load()) {
                    const CommandResult r = Session::command(COMMANDS[k]);
                    if (r.result == 1) answered.fetch_add(1);
                }
            });
        }
        while (answered.load() < 30) std::this_thread::sleep_for(1ms);
        Session::closeHardware();
        stop = true;
        for (std::thread& t : threads) t.join();
    }
    expectEverythingReleased();
}

}  // namespace
}  // namespace vqr::session
