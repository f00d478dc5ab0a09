// SPDX-License-Identifier: MIT
// The simulated reads as a platform layer meets them in time: a wait for a
// slot's read that ends when the read completes (made by another thread,
// or due by the stream's time) or at a wake, and otherwise lasts its whole
// time; when
// each read could first be taken and how soon a poll or wait took it; a
// change of pacing in a running world.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/receiver_state.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t READ = 98'304;
constexpr std::uint8_t IN_PIPE = 0x81;
// A band A read holds this much stream: 98,304 bytes at 192,000 groups of
// 8 bytes per second.
constexpr auto BAND_A_READ_TIME = 64ms;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class SimReadWait : public testing::ReceiverTest {
protected:
    void open(sim::Pacing pacing) {
        sim::Scenario s = sim::defaultScenario();
        s.signal.source = sim::SignalSource::Counter;
        s.pacing = pacing;
        s.fpgaLoaded = true;
        prepare(s);
        sim::timeReads(true);
        const std::u16string path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
        usb = transport::usbInitialize(transport::deviceOpen(path.c_str()));
        state.usbHandle = usb;
        ASSERT_NE(usb, NO_HANDLE);
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(transport::slotCreate(k));
    }
    // REQ_START followed by the flush, as StartHW sends them: the stream
    // begins at the flush.
    void start() {
        ASSERT_TRUE(echoRequest(REQ_START, 0));
        ASSERT_TRUE(transport::usbFlushPipe(usb, IN_PIPE));
    }
    void queue(int slot) {
        ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, slot, buffers[slot].data(), READ), PLATFORM_ERROR_IO_PENDING);
    }
    bool poll(int slot) {
        std::uint32_t transferred = 0;
        return transport::slotPoll(usb, slot, &transferred);
    }
    // A wait and how long it took.
    bool wait(int slot, std::chrono::milliseconds limit, Clock::duration* took) {
        const Clock::time_point before = Clock::now();
        const bool completed = transport::slotWait(usb, slot, static_cast<std::uint32_t>(limit.count()));
        *took = Clock::now() - before;
        return completed;
    }

    UsbHandle usb = NO_HANDLE;
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(READ), std::vector<std::uint8_t>(READ)};
};

// A read completed by hand is ready from that moment; its timing is taken
// when its slot is queued again, and only a read that a poll saw complete
// has one.
TEST_F(SimReadWait, AReadIsTimedFromItsCompletionToItsPollAndItsNextRead) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    queue(1);
    const Clock::time_point beforeCompletion = Clock::now();
    ASSERT_TRUE(sim::completeRead(0));
    const Clock::time_point afterCompletion = Clock::now();
    std::this_thread::sleep_for(5ms);
    const Clock::time_point beforePoll = Clock::now();
    ASSERT_TRUE(poll(0));
    const Clock::time_point afterPoll = Clock::now();
    EXPECT_TRUE(poll(0));  // a later poll is not the one that noticed it
    std::this_thread::sleep_for(5ms);
    transport::slotReset(0);
    EXPECT_TRUE(sim::takeReadTimings().empty());  // not yet queued again
    const Clock::time_point beforeQueue = Clock::now();
    queue(0);
    const Clock::time_point afterQueue = Clock::now();

    // Slot 1 completes and is queued again unseen by any poll: no timing.
    ASSERT_TRUE(sim::completeRead(1));
    transport::slotReset(1);
    queue(1);

    const std::vector<sim::ReadTiming> timings = sim::takeReadTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_GE(timings[0].noticed, secondsBetween(afterCompletion, beforePoll));
    EXPECT_LE(timings[0].noticed, secondsBetween(beforeCompletion, afterPoll));
    EXPECT_GE(timings[0].requeued, secondsBetween(afterCompletion, beforeQueue));
    EXPECT_LE(timings[0].requeued, secondsBetween(beforeCompletion, afterQueue));
    EXPECT_TRUE(sim::takeReadTimings().empty());  // taken
    transport::slotCancel(usb, IN_PIPE, 0);
    transport::slotCancel(usb, IN_PIPE, 1);
}

// A new world keeps no timings until asked, and stopping drops them.
TEST_F(SimReadWait, TimingsAreKeptOnlyWhileAsked) {
    open(sim::Pacing::Free);
    start();
    const auto readAndQueueAgain = [&] {
        queue(0);
        ASSERT_TRUE(poll(0));
        transport::slotReset(0);
        queue(0);
        ASSERT_TRUE(poll(0));
        transport::slotReset(0);
    };
    readAndQueueAgain();
    EXPECT_EQ(sim::takeReadTimings().size(), 1u);
    readAndQueueAgain();
    sim::timeReads(false);
    EXPECT_TRUE(sim::takeReadTimings().empty());
    readAndQueueAgain();
    EXPECT_TRUE(sim::takeReadTimings().empty());
    sim::reset(sim::defaultScenario());
    EXPECT_TRUE(sim::takeReadTimings().empty());
}

// In real time a read is ready when the stream has sent its last byte, not
// when the poll that completes it comes.
TEST_F(SimReadWait, ARealTimeReadIsReadyWhenItsStreamTimeHasPassed) {
    open(sim::Pacing::RealTime);
    const Clock::time_point beforeStart = Clock::now();
    start();
    const Clock::time_point afterStart = Clock::now();
    queue(0);
    std::this_thread::sleep_for(BAND_A_READ_TIME + 30ms);
    const Clock::time_point beforePoll = Clock::now();
    ASSERT_TRUE(poll(0));
    const Clock::time_point afterPoll = Clock::now();
    transport::slotReset(0);
    queue(0);
    const std::vector<sim::ReadTiming> timings = sim::takeReadTimings();
    ASSERT_EQ(timings.size(), 1u);
    const double due = std::chrono::duration<double>(BAND_A_READ_TIME).count();
    EXPECT_GE(timings[0].noticed, secondsBetween(afterStart, beforePoll) - due - 1e-6);
    EXPECT_LE(timings[0].noticed, secondsBetween(beforeStart, afterPoll) - due + 1e-6);
    EXPECT_GE(timings[0].requeued, timings[0].noticed);
    transport::slotCancel(usb, IN_PIPE, 0);
}

// Reads outstanding when the pacing changes complete as the new pacing says.
TEST_F(SimReadWait, APacingChangeAppliesToTheReadsOutstanding) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    EXPECT_FALSE(poll(0));
    sim::setPacing(sim::Pacing::Free);
    EXPECT_TRUE(poll(0));
    transport::slotReset(0);
    sim::setPacing(sim::Pacing::Manual);
    queue(0);
    EXPECT_FALSE(poll(0));
    transport::slotCancel(usb, IN_PIPE, 0);
}

// --- Waiting for a slot's read -----------------------------------------------

// The completion, made while the wait sleeps, ends the wait long before
// its limit; the wait is what first reports the read.
TEST_F(SimReadWait, AWaitEndsWhenAnotherThreadCompletesTheRead) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    auto completion = std::async(std::launch::async, [] { return sim::completeAwaitedRead(10s); });
    Clock::duration took{};
    EXPECT_TRUE(wait(0, 60s, &took));
    EXPECT_TRUE(completion.get());
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(poll(0));
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.slotWaits, 1);
    EXPECT_EQ(c.slotWaitsTimedOut, 0);
    EXPECT_EQ(c.readsNoticedByWait, 1);
    transport::slotReset(0);
}

// In real time the read completes when its stream time has passed, and the
// wait ends then; in free pacing at once.
TEST_F(SimReadWait, AWaitEndsWhenThePacingCompletesTheRead) {
    open(sim::Pacing::RealTime);
    const Clock::time_point beforeStart = Clock::now();
    start();
    queue(0);
    Clock::duration took{};
    EXPECT_TRUE(wait(0, 5s, &took));
    EXPECT_GE(Clock::now() - beforeStart, BAND_A_READ_TIME);
    EXPECT_LT(took, 2s);
    transport::slotReset(0);

    sim::setPacing(sim::Pacing::Free);
    queue(0);
    EXPECT_TRUE(wait(0, 5s, &took));
    EXPECT_LT(took, 2s);
    transport::slotReset(0);
    EXPECT_EQ(sim::counters().slotWaitsTimedOut, 0);
    EXPECT_EQ(sim::counters().readsNoticedByWait, 2);
}

struct NeverCompletesCase {
    const char* name;
    std::vector<sim::PlatformFault> faults;
    bool queued;
};

class SimWaitForAReadThatNeverCompletes : public SimReadWait,
                                          public ::testing::WithParamInterface<NeverCompletesCase> {};

// A slot whose read does not complete, has ended without completing or was
// never queued: the wait lasts its whole time, even while other slots'
// reads complete, and says so.
TEST_P(SimWaitForAReadThatNeverCompletes, LastsItsWholeTime) {
    open(sim::Pacing::Free);
    for (const sim::PlatformFault& f : GetParam().faults) sim::addPlatformFault(f);
    start();
    if (GetParam().queued) {
        queue(0);
        EXPECT_FALSE(poll(0));
    }
    sim::setPacing(sim::Pacing::Manual);
    queue(1);
    auto other = std::async(std::launch::async, [] { return sim::completeRead(); });
    Clock::duration took{};
    EXPECT_FALSE(wait(0, 30ms, &took));
    other.get();
    EXPECT_GE(took, 30ms);
    EXPECT_EQ(sim::counters().slotWaitsTimedOut, 1);
    EXPECT_EQ(sim::counters().readsNoticedByWait, 0);
    for (int k = 0; k < 2; ++k) transport::slotCancel(usb, IN_PIPE, k);
}

using PF = sim::PlatformFault;
INSTANTIATE_TEST_SUITE_P(Reads, SimWaitForAReadThatNeverCompletes,
                         ::testing::Values(NeverCompletesCase{"NotQueued", {}, false},
                                           NeverCompletesCase{"Stalled", {{PF::Kind::ReadStalled, 1, 0}}, true},
                                           NeverCompletesCase{"FailedByAPipeStall", {{PF::Kind::PipeStall, 1, 0}}, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- A wake ends the wait -----------------------------------------------------

struct WakeCase {
    const char* name;
    std::vector<sim::PlatformFault> faults;
    bool queued;
    bool wakeFirst;  // the wake comes just before the wait begins
};

class SimWaitWoken : public SimReadWait, public ::testing::WithParamInterface<WakeCase> {};

// Whatever the slot's read is doing, a wake ends the wait in progress long
// before its limit, and one that begins just after the wake at once; the
// read stays as it was.
TEST_P(SimWaitWoken, EndsAtOnceWithTheReadNotComplete) {
    open(sim::Pacing::Manual);
    for (const sim::PlatformFault& f : GetParam().faults) sim::addPlatformFault(f);
    start();
    if (GetParam().queued) {
        queue(0);
        EXPECT_FALSE(poll(0));  // a pipe stall fires here
    }
    std::future<bool> waker;
    if (GetParam().wakeFirst) {
        transport::slotWake();
    } else {
        waker = std::async(std::launch::async, [] {
            const bool sleeping = sim::awaitSleepingWait(10s);
            transport::slotWake();
            return sleeping;
        });
    }
    Clock::duration took{};
    EXPECT_FALSE(wait(0, 60s, &took));
    if (waker.valid()) {
        EXPECT_TRUE(waker.get());
    }
    EXPECT_LT(took, 30s);
    EXPECT_FALSE(poll(0));
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.slotWaits, 1);
    EXPECT_EQ(c.slotWaitsWoken, 1);
    EXPECT_EQ(c.slotWaitsTimedOut, 0);
    transport::slotCancel(usb, IN_PIPE, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SimWaitWoken,
    ::testing::Values(WakeCase{"PendingInProgress", {}, true, false}, WakeCase{"PendingJustBefore", {}, true, true},
                      WakeCase{"StalledInProgress", {{PF::Kind::ReadStalled, 1, 0}}, true, false},
                      WakeCase{"FailedByAPipeStallJustBefore", {{PF::Kind::PipeStall, 1, 0}}, true, true},
                      WakeCase{"NotQueuedInProgress", {}, false, false}, WakeCase{"NotQueuedJustBefore", {}, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A wake lasts until a record is created again: every wait until then ends
// at once, a read that has completed is still reported, and once a record
// has been made the waits last their time again.
TEST_F(SimReadWait, AWakeLastsUntilARecordIsCreated) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    queue(1);
    transport::slotWake();
    Clock::duration took{};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(wait(0, 60s, &took));
        EXPECT_LT(took, 30s);
    }
    ASSERT_TRUE(sim::completeRead(0));
    EXPECT_TRUE(wait(0, 60s, &took));
    transport::slotReset(0);
    ASSERT_TRUE(transport::slotCreate(2));
    EXPECT_FALSE(wait(1, 30ms, &took));
    EXPECT_GE(took, 30ms);
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.slotWaitsWoken, 3);
    EXPECT_EQ(c.slotWaitsTimedOut, 1);
    EXPECT_EQ(c.readsNoticedByWait, 1);
    transport::slotCancel(usb, IN_PIPE, 1);
    transport::slotClose(2);
}

// A wake from another thread, made at any moment around the wait's start
// (before it, as it looks at the read, while it sleeps), is never lost:
// the wait ends long before its limit. Under ThreadSanitizer the wake and
// the wait must not race.
TEST_F(SimReadWait, AWakeFromAnotherThreadIsNeverLost) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    constexpr int ROUNDS = 200;
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_TRUE(transport::slotCreate(1));  // undoes the last round's wake
        Clock::duration took{};
        bool completed = true;
        std::thread waiter([&] { completed = wait(0, 60s, &took); });
        std::this_thread::sleep_for(std::chrono::microseconds((round % 20) * 10));
        std::thread waker([] { transport::slotWake(); });
        waker.join();
        waiter.join();
        EXPECT_FALSE(completed);
        ASSERT_LT(took, 30s) << "round " << round;
    }
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.slotWaitsWoken, ROUNDS);
    EXPECT_EQ(c.slotWaitsTimedOut, 0);
    transport::slotCancel(usb, IN_PIPE, 0);
}

TEST_F(SimReadWait, ACompletionAwaitedByNoWaitIsNotMade) {
    open(sim::Pacing::Manual);
    start();
    queue(0);
    EXPECT_FALSE(sim::completeAwaitedRead(20ms));
    EXPECT_FALSE(poll(0));
    transport::slotCancel(usb, IN_PIPE, 0);
}

}  // namespace
}  // namespace vqr
