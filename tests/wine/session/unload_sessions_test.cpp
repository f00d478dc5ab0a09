// SPDX-License-Identifier: MIT
// Hosts that forget to close: they unload the library while streaming, or
// after StopHW alone (as hosts of the common interface do at the end of
// every session), or exit while streaming. None of them may be crashed by
// code of the library running once it is gone.
//
// What such a host gets differs by platform. On Windows the acquisition
// thread keeps the library loaded: after an unload while streaming the
// blocks go on reaching the host's callback, and after StopHW none does,
// but either way the thread keeps the receiver until the host loads the
// library again (the same instance, still open) and closes or opens it, or
// until the process ends. Elsewhere the unload ends the session itself: no
// block after it, the receiver released, the library gone.
//
// The simulated library keeps its world, and its log, inside itself and
// starts both anew at every load, so these sessions' logs are not compared.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/wine/session/session_host.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

// Receivers opened by the product and not yet closed, where the stand-ins
// count them.
std::optional<int> devicesHeld() {
    const std::optional<sim::Counters> c = standInCounters();
    if (!c) return std::nullopt;
    return c->devicesOpened - c->devicesClosed;
}

TEST_F(Session, UnloadWithoutCloseHW) {
    leaveLogUncompared();
    const std::string& library = hostOptions().library;

    // Unloaded while streaming.
    ASSERT_NO_FATAL_FAILURE(openAndStart(false));
    ASSERT_TRUE(StreamMonitor::waitForBlocks(10, 20s));
    unloadLibrary();
    StreamMonitor::take();
    EXPECT_EQ(pluginLoaded(library), THREAD_KEEPS_LIBRARY_LOADED);
    if (THREAD_KEEPS_LIBRARY_LOADED) {
        EXPECT_TRUE(StreamMonitor::waitForBlocks(10, 20s)) << "the stream ended with the unload";
        ASSERT_TRUE(loadLibraryAgain());
        Session::closeHardware();
        EXPECT_TRUE(StreamMonitor::waitForQuiet(100ms, 5s));
        unloadLibrary();
        EXPECT_FALSE(pluginLoaded(library)) << "the library stayed after CloseHW";
        expectEverythingReleased();
    } else {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(StreamMonitor::take().blocks, 0u) << "blocks after the unload";
    }

    // StopHW alone, then the unload, session after session: the next load
    // finds on Windows the session before it still open, and opening ends it.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_TRUE(loadLibraryAgain());
        ASSERT_NO_FATAL_FAILURE(openAndStart(false));
        ASSERT_TRUE(StreamMonitor::waitForBlocks(10, 20s));
        plugin().StopHW();
        StreamMonitor::take();
        unloadLibrary();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(StreamMonitor::take().blocks, 0u) << "blocks after StopHW returned";
        EXPECT_EQ(pluginLoaded(library), THREAD_KEEPS_LIBRARY_LOADED);
        if (const std::optional<int> held = devicesHeld()) {
            EXPECT_EQ(*held, 1) << "the thread keeps the receiver";
        }
    }
    // At last a close: nothing is left held, and the library leaves.
    ASSERT_TRUE(loadLibraryAgain());
    Session::closeHardware();
    unloadLibrary();
    EXPECT_FALSE(pluginLoaded(library));
    expectEverythingReleased();
}

// The host exits while streaming, without StopHW or CloseHW: the process
// ends with the code that the host gave, in a process of its own.
TEST_F(Session, ExitWhileStreamingEndsTheProcessCleanly) {
    leaveLogUncompared();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            openAndStart(false);
            if (!StreamMonitor::waitForBlocks(10, 20s)) std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vqr::session
