// SPDX-License-Identifier: MIT
// A host that frees or reuses what its callback writes into as soon as
// StopHW has returned: from then on no callback may begin, and one that
// was running must have returned. Stops from the host's thread with a slow
// callback (100 ms, so that nearly every stop meets one in progress) and a
// fast one, and stops from inside the callback, which return at once. The
// requests are those of any such session: StopHW sends REQ_STOP and
// nothing else.
//
// Threads: the session's thread starts and stops; the callback runs on the
// acquisition thread and shares only the atomics below with it.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/wine/session/session_host.h"

namespace vqr::session {
namespace {

using namespace std::chrono_literals;

std::atomic<int> callbacksBegun{0};
std::atomic<int> callbacksRunning{0};
std::atomic<int> callbackMilliseconds{0};
// The callback stops the stream itself at this count of callbacks begun
// (0: never), and notes the count once its StopHW has returned.
std::atomic<int> stopInCallbackAt{0};
std::atomic<int> begunAtStopInCallback{0};

void EXTIO_CALL timedCallback(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    const int begun = ++callbacksBegun;
    ++callbacksRunning;
    if (const int ms = callbackMilliseconds.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (begun == stopInCallbackAt.load()) {
        plugin().StopHW();
        begunAtStopInCallback = callbacksBegun.load();
    }
    --callbacksRunning;
}

bool waitUntil(const std::atomic<int>& value, int atLeast) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (value.load() < atLeast && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return value.load() >= atLeast;
}

struct StopRounds {
    const char* name;
    int callbackMs;
    int stops;
    bool inCallback;
};

TEST_F(Session, NoCallbackBeginsOnceStopHWHasReturned) {
    ASSERT_NO_FATAL_FAILURE(openAndStart(false, timedCallback));
    plugin().StopHW();
    const StopRounds rounds[] = {
        {"slow callback, host stops", 100, 5, false},
        {"fast callback, host stops", 0, 10, false},
        {"slow callback stops itself", 100, 5, true},
    };
    for (const StopRounds& r : rounds) {
        SCOPED_TRACE(r.name);
        callbackMilliseconds = r.callbackMs;
        int unfinishedAtReturn = 0;
        int begunAfterReturn = 0;
        for (int stop = 0; stop < r.stops; ++stop) {
            const int before = callbacksBegun.load();
            // In turn the first and the second callback of a round: one of
            // them is the first of its read's two blocks (band B).
            const int stopAt = before + 1 + stop % 2;
            stopInCallbackAt = r.inCallback ? stopAt : 0;
            ASSERT_EQ(plugin().StartHW(0), 12'288);
            ASSERT_TRUE(waitUntil(callbacksBegun, stopAt)) << "no block arrived";
            int begunAtReturn = 0;
            if (r.inCallback) {
                ASSERT_TRUE(waitUntil(begunAtStopInCallback, stopAt)) << "StopHW inside the callback did not return";
                begunAtReturn = begunAtStopInCallback.load();
            } else {
                plugin().StopHW();
                begunAtReturn = callbacksBegun.load();
                unfinishedAtReturn += callbacksRunning.load();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * r.callbackMs + 30));
            begunAfterReturn += callbacksBegun.load() - begunAtReturn;
        }
        EXPECT_EQ(unfinishedAtReturn, 0) << "callbacks still running when StopHW returned";
        EXPECT_EQ(begunAfterReturn, 0) << "callbacks begun after StopHW returned";
    }
    callbackMilliseconds = 0;
    Session::closeHardware();
    expectEverythingReleased();
}

}  // namespace
}  // namespace vqr::session
