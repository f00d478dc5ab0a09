// SPDX-License-Identifier: MIT
// A host that calls back into the plug-in from inside its data callback, on
// the acquisition thread: an OpenHW there fails and changes nothing; a
// CloseHW there ends the stream at once (no block after it returned) and the
// thread releases the connection itself; the host then opens again from its
// own thread and streams as before. And a host that closes from its own
// thread after InitHW while streaming, or right after a close inside the
// callback: its CloseHW returns only once nothing runs or is held any more.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

enum class Reentry { None, Open, CloseThenOpen, Close };

std::atomic<Reentry> nextReentry{Reentry::None};
std::atomic<std::size_t> blocksSeen{0};
std::atomic<std::size_t> blocksAtClose{0};
std::atomic<int> opensSucceeded{0};
std::atomic<int> reentries{0};
std::atomic<bool> closedInside{false};

void EXTIO_CALL reenteringCallback(std::int32_t count, std::int32_t status, float iqOffset, float* iq,
                                   std::uint8_t* markers) {
    ++blocksSeen;
    StreamMonitor::callback()(count, status, iqOffset, iq, markers);
    switch (nextReentry.exchange(Reentry::None)) {
        case Reentry::None: return;
        case Reentry::Close:
            plugin().CloseHW();
            blocksAtClose = blocksSeen.load();
            closedInside = true;
            return;
        case Reentry::CloseThenOpen:
            plugin().CloseHW();
            blocksAtClose = blocksSeen.load();
            [[fallthrough]];
        case Reentry::Open:
            opensSucceeded += plugin().OpenHW() ? 1 : 0;
            ++reentries;
            return;
    }
}

bool waitForReentries(int n) {
    for (int k = 0; k < 5000 && reentries.load() < n; ++k) std::this_thread::sleep_for(1ms);
    return reentries.load() >= n;
}

void expectUnbrokenStream(std::size_t blocks) {
    StreamMonitor::take();
    ASSERT_TRUE(StreamMonitor::waitForBlocks(blocks, 20s));
    const StreamTally t = StreamMonitor::take();
    EXPECT_EQ(t.breaks, 0u);
    EXPECT_EQ(t.unnumbered, 0u);
    EXPECT_EQ(t.malformedMarkers, 0u);
    EXPECT_EQ(t.statusesSeen, 1u);
}

TEST_F(Session, CallbackReentriesChangeNothingOrEndTheStream) {
    ASSERT_NO_FATAL_FAILURE(openAndStart(false, reenteringCallback));
    expectUnbrokenStream(20);

    nextReentry = Reentry::Open;
    ASSERT_TRUE(waitForReentries(1));
    expectUnbrokenStream(20);

    // Band B: a read holds two blocks; the close in the first ends it there.
    nextReentry = Reentry::CloseThenOpen;
    ASSERT_TRUE(waitForReentries(2));
    EXPECT_TRUE(StreamMonitor::waitForQuiet(300ms, 5s));
    EXPECT_EQ(blocksSeen.load(), blocksAtClose.load()) << "blocks after CloseHW returned";
    EXPECT_EQ(opensSucceeded.load(), 0);

    // From the host's own thread the receiver opens and streams again.
    ASSERT_TRUE(Session::openHardware());
    ASSERT_NO_FATAL_FAILURE(startAt7050kHz(false));
    expectUnbrokenStream(20);
    plugin().StopHW();
    Session::closeHardware();
    expectEverythingReleased();
}

// The host may unload the library as soon as its CloseHW has returned, so
// by then the stream has ended, the acquisition thread is gone and every
// handle and record is released, whoever began the close.
TEST_F(Session, HostClosesAfterInitHWAndAfterACloseInsideTheCallback) {
    // InitHW while streaming only identifies the receiver again.
    ASSERT_NO_FATAL_FAILURE(openAndStart(false, reenteringCallback));
    expectUnbrokenStream(20);
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin().InitHW(name, model, &type));
    expectUnbrokenStream(20);
    Session::closeHardware();
    const std::size_t blocksAtHostClose = blocksSeen.load();
    expectEverythingReleased();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(blocksSeen.load(), blocksAtHostClose) << "blocks after CloseHW returned";

    // The callback closes; the host closes too, the moment it has.
    ASSERT_TRUE(Session::openHardware());
    ASSERT_NO_FATAL_FAILURE(startAt7050kHz(false));
    expectUnbrokenStream(20);
    nextReentry = Reentry::Close;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!closedInside.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(closedInside.load()) << "no block arrived";
    Session::closeHardware();
    expectEverythingReleased();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(blocksSeen.load(), blocksAtClose.load()) << "blocks after CloseHW returned";
}

}  // namespace
}  // namespace vqr::session
