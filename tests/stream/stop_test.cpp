// SPDX-License-Identifier: MIT
// StopHW against a callback in progress: once StopHW has returned no
// callback begins, and one that was running has returned, whether the
// host's callback is slow or fast; a callback that calls StopHW itself
// returns from it at once and gets no block after it. The host may free or
// reuse what its callback writes into as soon as StopHW has returned.
//
// Threads: the test's thread stops and starts; the callback runs on the
// acquisition thread and shares only the atomics below with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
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
using testing::counterScenario;
using testing::ReceiverTest;
using testing::selectBand;

// What the callback and the test share.
std::atomic<int> callbacksBegun{0};
std::atomic<int> callbacksRunning{0};
std::atomic<int> callbackMilliseconds{0};
// The callback stops the stream itself at this count of callbacks begun
// (0: never), and notes when its StopHW has returned.
std::atomic<int> stopInCallbackAt{0};
std::atomic<int> begunAtStopInCallback{0};

void EXTIO_CALL onBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    const int begun = ++callbacksBegun;
    ++callbacksRunning;
    if (const int ms = callbackMilliseconds.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (begun == stopInCallbackAt.load()) {
        StopHW();
        begunAtStopInCallback = callbacksBegun.load();
    }
    --callbacksRunning;
}

bool waitUntil(std::atomic<int>& value, int atLeast) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (value.load() < atLeast && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return value.load() >= atLeast;
}

struct StopCase {
    const char* name;
    int callbackMs;  // how long the host's callback takes
    int stops;
    bool inCallback;  // the callback stops the stream (else the test's thread)
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopWhileDelivering : public ReceiverTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileDelivering, NoCallbackBeginsOnceStopHWHasReturned) {
    const StopCase& c = GetParam();
    testing::Watchdog watchdog("StopWhileDelivering." + std::string(c.name), std::chrono::seconds(90));
    prepare(counterScenario());
    callbacksBegun = 0;
    callbacksRunning = 0;
    callbackMilliseconds = c.callbackMs;
    stopInCallbackAt = 0;
    SetCallbackVorn(onBlock);
    ASSERT_TRUE(OpenHW());
    // Band B: every read makes two blocks, the second one right after the
    // first callback has returned.
    ASSERT_TRUE(selectBand(false));
    int unfinishedAtReturn = 0;
    int begunAfterReturn = 0;
    for (int stop = 0; stop < c.stops; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        const int before = callbacksBegun.load();
        // In turn the first and the second callback of a round: one of them
        // is the first of its read's two blocks.
        const int stopAt = before + 1 + stop % 2;
        if (c.inCallback) stopInCallbackAt = stopAt;
        StartHW(0);
        ASSERT_TRUE(waitUntil(callbacksBegun, stopAt)) << "no block arrived";
        int begunAtReturn = 0;
        if (c.inCallback) {
            ASSERT_TRUE(waitUntil(begunAtStopInCallback, stopAt)) << "StopHW inside the callback did not return";
            begunAtReturn = begunAtStopInCallback.load();
        } else {
            StopHW();
            begunAtReturn = callbacksBegun.load();
            unfinishedAtReturn += callbacksRunning.load();
        }
        // Long enough for a read's second block and a few more reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * c.callbackMs + 30));
        begunAfterReturn += callbacksBegun.load() - begunAtReturn;
    }
    EXPECT_EQ(unfinishedAtReturn, 0) << "callbacks still running when StopHW returned";
    EXPECT_EQ(begunAfterReturn, 0) << "callbacks begun after StopHW returned";
    // The requests are those of any session: one REQ_STOP per StopHW.
    int stopRequests = 0;
    for (const sim::ControlRecord& r : sim::log().controls) stopRequests += r.setup[1] == REQ_STOP;
    EXPECT_EQ(stopRequests, c.stops);
    callbackMilliseconds = 0;
    CloseHW();
    testing::expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopWhileDelivering,
    ::testing::Values(StopCase{"SlowCallback", 100, 5, false}, StopCase{"FastCallback", 0, 10, false},
                      StopCase{"SlowCallbackStopsItself", 100, 5, true},
                      StopCase{"FastCallbackStopsItself", 0, 10, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vqr
