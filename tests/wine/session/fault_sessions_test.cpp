// SPDX-License-Identifier: MIT
// Sessions whose faults reach the Windows platform code: a member that
// cannot be opened, an interface that cannot be initialised, a pipe policy
// that is rejected, a bulk read refused at issue, a bulk read that
// completes short, also inside a group and with a restart before the
// decoder has reached it.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t OPEN_FAILED_AS_UNSIGNED = 0xFFFFFFFF;
constexpr std::uint32_t STATUS_PIPE_ERROR_BIT = 1u << 4;
constexpr std::uint64_t BAND_A_SAMPLES_PER_READ = 98'304 / 8;

// Discovery fails, so nothing opens and the session's later calls send nothing.
void expectFailedOpen() {
    EXPECT_FALSE(Session::openHardware());
    EXPECT_EQ(littleEndian32(Session::command(1).buffer), OPEN_FAILED_AS_UNSIGNED);
    EXPECT_EQ(plugin().StartHW(0), 12'288);
    Session::closeHardware();
}

TEST_F(Session, UnopenableMemberEndsTheSearch) {
    expectFailedOpen();
    if (const auto c = standInCounters()) {
        EXPECT_EQ(c->devicesOpened, 0);
        EXPECT_EQ(c->interfacesInitialised, 0);
    }
    expectEverythingReleased();
}

TEST_F(Session, FailedInitialisationClosesTheDevice) {
    expectFailedOpen();
    if (const auto c = standInCounters()) {
        EXPECT_EQ(c->devicesOpened, 1);
        EXPECT_EQ(c->interfacesInitialised, 0);
    }
    expectEverythingReleased();
}

TEST_F(Session, RejectedPolicyIsReportedWithEveryBlock) {
    openAndStart(true);
    ASSERT_TRUE(StreamMonitor::waitForBlocks(8, 20s));
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.statusesSeen, STATUS_PIPE_ERROR_BIT);
    EXPECT_EQ(t.breaks, 0u);
    plugin().StopHW();
    Session::closeHardware();
    expectEverythingReleased();
}

TEST_F(Session, ReadRefusedAtIssueStopsTheStreamForGood) {
    openAndStart(true);
    // The reads of slots 0 to 8 are served, every byte of them (their
    // marker groups included), then the ring stays at slot 9.
    ASSERT_TRUE(StreamMonitor::waitForBlocks(9, 20s));
    std::this_thread::sleep_for(500ms);
    const StreamTally served = StreamMonitor::take();
    EXPECT_EQ(served.blocks, 9u);
    EXPECT_EQ(served.samples + served.markerSamples, 9 * BAND_A_SAMPLES_PER_READ);
    EXPECT_EQ(served.breaks, 0u);
    // Closing still ends the thread and every read still in flight.
    Session::closeHardware();
    expectEverythingReleased();
}

TEST_F(Session, ShortReadDeliversOnlyItsOwnBytes) {
    openAndStart(true);
    // Slot 2 holds 4,096 bytes of the stream; the count that its completion
    // record reports keeps the rest of the slot (the zeros the ring was
    // cleared with) out of the blocks, and the stream goes on in slot 3
    // where slot 2's bytes ended.
    ASSERT_TRUE(StreamMonitor::waitForBlocks(6, 20s));
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.cleared, 0u);
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    plugin().StopHW();
    Session::closeHardware();
    expectEverythingReleased();
}

// The host's callback is slow for its first 12 blocks (5 ms each, while a
// band B read lasts 4 ms), so completed reads pile up in the ring, the cut
// one among them; in the twelfth the host restarts the stream, from inside
// the callback: StopHW on a host thread would wait for the callback to
// return, and the ring would then go on while stopped.
constexpr int SLOW_BLOCKS = 12;
std::atomic<int> slowBlocksSeen{0};
std::atomic<bool> restarted{false};
std::atomic<std::int32_t> restartSamples{0};

void EXTIO_CALL slowCallback(std::int32_t count, std::int32_t status, float iqOffset, float* iq,
                             std::uint8_t* markers) {
    StreamMonitor::callback()(count, status, iqOffset, iq, markers);
    const int n = slowBlocksSeen.load();
    if (n >= SLOW_BLOCKS) return;
    slowBlocksSeen = n + 1;
    std::this_thread::sleep_for(5ms);
    if (n + 1 < SLOW_BLOCKS) return;
    plugin().StopHW();
    restartSamples = plugin().StartHW(0);
    restarted = true;
}

TEST_F(Session, RestartWhileACutGroupIsPending) {
    openAndStart(false, slowCallback);
    // The stream starts again while the old one's reads, one cut inside a
    // group, still wait for the decoder.
    for (int k = 0; k < 10'000 && !restarted.load(); ++k) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(restarted.load()) << "the callback never reached its twelfth block";
    ASSERT_EQ(restartSamples.load(), 12'288);
    // The old reads, then 1.2 s of the new stream: every sample follows the
    // one before, but where the restart's marker begins a new run.
    ASSERT_TRUE(StreamMonitor::waitForBlocks(600, 20s));
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    EXPECT_EQ(t.malformedMarkers, 0u);
    EXPECT_EQ(t.markers, 2u) << "the start's marker and the restart's";
    EXPECT_EQ(t.statusesSeen, 1u);
    plugin().StopHW();
    Session::closeHardware();
    expectEverythingReleased();
}

}  // namespace
}  // namespace vqr::session
