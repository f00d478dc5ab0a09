// SPDX-License-Identifier: MIT
// Sessions whose faults come from the kernel's side of libusb: a bulk read
// that ends with a bus error, a pipe that stalls until its halt is cleared,
// and the receiver unplugged mid-stream. Each fault hits the third (or
// fifth) read that the emulated kernel hands back; the reads before it
// reach the host whole, nothing after it does, and the close still ends
// every read in flight within the session's time limit.
#include <chrono>
#include <thread>

#include "tests/libusb/usbfs_bed.h"
#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t OPEN_FAILED_AS_UNSIGNED = 0xFFFFFFFF;

// The reads before the faulty one arrive as blocks without a break; then
// the ring stays at the faulty read and no block follows.
void expectStreamStopsAfter(std::size_t blocks) {
    ASSERT_TRUE(StreamMonitor::waitForBlocks(blocks, 20s));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(500ms, 10s)) << "blocks still arrive after the fault";
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.blocks, blocks);
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    EXPECT_EQ(usbfs::bedCounters().readsFailed, 1);
}

TEST_F(Session, FailedUrbStopsTheStream) {
    openAndStart(true);
    expectStreamStopsAfter(2);
    plugin().StopHW();
    Session::closeHardware();
}

TEST_F(Session, StalledPipeStreamsAgainAfterTheNextOpenClearsIt) {
    openAndStart(true);
    // Every read after the stall comes back stalled too, until the next
    // start flushes the pipe, which clears the halt.
    ASSERT_TRUE(StreamMonitor::waitForBlocks(2, 20s));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(500ms, 10s));
    EXPECT_EQ(StreamMonitor::take().blocks, 2u);
    EXPECT_GE(usbfs::bedCounters().readsFailed, 1);
    plugin().StopHW();
    Session::closeHardware();

    ASSERT_TRUE(Session::openHardware());
    ASSERT_EQ(plugin().StartHW(0), 12'288);
    ASSERT_TRUE(StreamMonitor::waitForBlocks(4, 20s)) << "the stream did not resume once the halt was cleared";
    EXPECT_EQ(StreamMonitor::take().breaks, 0u);
    plugin().StopHW();
    Session::closeHardware();
}

TEST_F(Session, UnplugMidStreamStopsTheStreamAndTheCloseReleasesEverything) {
    openAndStart(true);
    ASSERT_TRUE(StreamMonitor::waitForBlocks(5, 20s));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(500ms, 10s)) << "blocks still arrive after the unplug";
    EXPECT_EQ(StreamMonitor::take().blocks, 5u);
    // The reads in flight ended as the kernel ends them on a disconnect.
    EXPECT_GE(usbfs::bedCounters().readsFailed, 1);
    plugin().StopHW();
    Session::closeHardware();

    // The device is gone for every later call: it is still listed, but its
    // interface cannot be claimed, so nothing opens.
    EXPECT_FALSE(Session::openHardware());
    EXPECT_EQ(littleEndian32(Session::command(1).buffer), OPEN_FAILED_AS_UNSIGNED);
    Session::closeHardware();
}

}  // namespace
}  // namespace vqr::session
