// SPDX-License-Identifier: MIT
// Host threads at work while a stream runs: swapping I and Q, switching the
// band, replacing the callback, stopping and starting, tuning, reading
// values, and two closes at once. No two host threads ever write the same
// plain field of the receiver state (those are the host's to serialise);
// everything they share with the acquisition thread is atomic. Built under
// ThreadSanitizer, a race is a failure of its own.
//
// The stream is the counter pattern, so every delivered sample names its
// place in the stream: each block must be whole, and the samples must
// arrive once and in order, in whichever band and I/Q order they come.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "stream/acquisition.h"
#include "config/tuning.h"
#include "tests/stream/watchdog.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"
#include "usb/discovery.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using testing::ReceiverTest;
using testing::Watchdog;

constexpr float MARKER_A = -0.9999847412109375f;  // either value of a band A marker group
constexpr float MAX_B = 0.999969482421875f;       // 0x7FFF in band B

// --- the check behind every callback ---------------------------------------------

// Written on the acquisition thread only; read by the test thread after
// CloseHW has ended that thread, or through the atomics meanwhile.
struct StreamCheck {
    bool jumpsAtMarkers = false;  // a stop may lose the reads it cuts off
    std::uint64_t next = 0;
    std::uint64_t samples = 0;
    std::uint64_t jumps = 0;
    std::uint64_t misplaced = 0;
    std::uint64_t firstMisplacedBlock = 0;
    int firstMisplacedSample = 0;
    std::uint64_t expectedThere = 0;
    float foundThere[2] = {0, 0};
    std::uint64_t badBlocks = 0;
    std::uint64_t inBand[2] = {0, 0};   // samples placed as band A, band B
    std::uint64_t inOrder[2] = {0, 0};  // samples placed I first, Q first
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> byFirst{0};
    std::atomic<std::uint64_t> bySecond{0};
};
StreamCheck* check = nullptr;

bool isMarkerSample(float i, float q) {
    return (i == MARKER_A && q == MARKER_A) || (i == MAX_B && q == -1.0f) || (i == -1.0f && q == MAX_B);
}

void checkBlock(std::int32_t count, std::int32_t status, float iqOffset, const float* iq, const std::uint8_t* flags) {
    StreamCheck& c = *check;
    // Delivered full: the decoder is at the block's end while the host has it.
    if (count != 4 * BLOCK_SAMPLES || status != STATUS_OK || iqOffset != 0.0f ||
        state.blockIndex != std::uint32_t(BLOCK_SAMPLES)) {
        ++c.badBlocks;
    }
    for (int j = 0; j < BLOCK_SAMPLES; ++j) {
        const float i = iq[2 * j];
        const float q = iq[2 * j + 1];
        if (isMarkerSample(i, q)) continue;
        // Either band, either order: the band changes at marker groups and
        // a swap at any sample.
        const std::optional<std::uint64_t> candidates[4] = {
            sim::counterSequence(i, q, true), sim::counterSequence(q, i, true), sim::counterSequence(i, q, false),
            sim::counterSequence(q, i, false)};
        bool placed = false;
        for (int k = 0; k < 4 && !placed; ++k) {
            if (candidates[k] == c.next) {
                placed = true;
                ++c.inBand[k / 2];
                ++c.inOrder[k % 2];
            }
        }
        if (!placed && c.jumpsAtMarkers && flags[j] == 1) {
            std::optional<std::uint64_t> resumed;
            for (const auto& s : candidates) {
                if (s && *s > c.next && (!resumed || *s < *resumed)) resumed = s;
            }
            if (resumed) {
                c.next = *resumed;
                ++c.jumps;
                placed = true;
            }
        }
        if (placed) {
            ++c.next;
            ++c.samples;
        } else {
            if (c.misplaced++ == 0) {
                c.firstMisplacedBlock = c.blocks.load();
                c.firstMisplacedSample = j;
                c.expectedThere = c.next;
                c.foundThere[0] = i;
                c.foundThere[1] = q;
            }
        }
    }
    c.blocks.fetch_add(1);
}

void EXTIO_CALL firstCallback(std::int32_t count, std::int32_t status, float offset, float* iq, std::uint8_t* flags) {
    check->byFirst.fetch_add(1);
    checkBlock(count, status, offset, iq, flags);
}

void EXTIO_CALL secondCallback(std::int32_t count, std::int32_t status, float offset, float* iq, std::uint8_t* flags) {
    check->bySecond.fetch_add(1);
    checkBlock(count, status, offset, iq, flags);
}

std::atomic<int> toggleAlerts{0};

// A switch to band B at an odd index is reported (once per switch), and may
// well happen here; a broken marker run must not.
void countAlert(const char* text) {
    if (std::strcmp(text, "Toggle sample number > 0 and != 4") == 0) ++toggleAlerts;
}

// --- host threads ------------------------------------------------------------------

// Runs each action in a loop on its own thread until stopped, counting rounds.
class HostThreads {
public:
    void add(std::function<void()> action) {
        rounds_.push_back(std::make_unique<std::atomic<long>>(0));
        std::atomic<long>* rounds = rounds_.back().get();
        threads_.emplace_back([this, rounds, action = std::move(action)] {
            while (!stop_.load()) {
                action();
                rounds->fetch_add(1);
            }
        });
    }
    bool stopping() const { return stop_.load(); }
    long fewestRounds() const {
        long fewest = -1;
        for (const auto& r : rounds_) fewest = fewest < 0 ? r->load() : std::min(fewest, r->load());
        return fewest;
    }
    void stop() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    ~HostThreads() {
        if (!threads_.empty()) stop();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<std::atomic<long>>> rounds_;
    std::vector<std::thread> threads_;
};

std::int32_t command(std::int32_t code, std::uint8_t* buffer, std::int32_t length = 0) {
    Cmd_ExtIO(code, buffer, &length);
    return length;
}

bool selectBand(bool bandA) {
    std::uint8_t block[7] = {static_cast<std::uint8_t>(bandA ? 0x08 : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    return Cmd_ExtIO(CMD_WRITE_REGISTER_BLOCK, block, &length) == 1;
}

// Command 17 (swapIQ, atomic): alternately swapped and not.
std::function<void()> swapping() {
    return [swapped = false]() mutable {
        std::uint8_t b[1] = {static_cast<std::uint8_t>(swapped ? 0 : 1)};
        command(CMD_SET_SWAP_IQ, b);
        swapped = !swapped;
    };
}

// SetCallbackVorn (hostCallback, atomic): the two callbacks in turn.
std::function<void()> replacingCallback() {
    return [second = false]() mutable {
        SetCallbackVorn(second ? secondCallback : firstCallback);
        second = !second;
        std::this_thread::yield();
    };
}

// SetHWLO: the only writer of loFrequency, effectiveClock, tuneWord and
// tuneBlock among the threads.
std::function<void()> tuning(std::atomic<int>& failures) {
    return [&failures, f = 7'000'000]() mutable {
        if (SetHWLO(f) != 0) ++failures;
        f = f == 7'000'000 ? 14'200'000 : 7'000'000;
    };
}

// Commands 15, 18, 1 and 28 and the queries: they only read, and check what
// they read.
std::function<void()> reading(std::atomic<int>& wrong) {
    return [&wrong] {
        std::uint8_t b[8] = {};
        if (command(CMD_GET_FIRMWARE_VERSION, b) != 2 || b[0] != 1 || b[1] != 7) ++wrong;
        std::uint8_t clock[4] = {};
        command(CMD_GET_CORRECTED_CLOCK, clock);
        const std::uint32_t corrected = clock[0] | (clock[1] << 8) | (clock[2] << 16) | (std::uint32_t(clock[3]) << 24);
        if (corrected != 122'880'000u + sim::SIM_DEFAULT_CLOCK_CORRECTION) ++wrong;
        std::uint8_t result[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        if (command(CMD_GET_OPEN_RESULT, result) != 4 || result[0] != 0 || result[3] != 0) ++wrong;
        if (command(CMD_GET_SAMPLE_RATES, b) != 8 || b[3] != 0x48 || b[7] != 0x4A) ++wrong;
        const std::int32_t rate = GetHWSR();
        if ((rate != 192'000 && rate != 6'144'000) || GetStatus() != 0) ++wrong;
    };
}

// Waits until the stream has delivered `n` more blocks, or the threads stop.
void awaitBlocks(const HostThreads& threads, std::uint64_t n) {
    const std::uint64_t until = check->blocks.load() + n;
    while (check->blocks.load() < until && !threads.stopping()) std::this_thread::sleep_for(1ms);
}

class StreamUnderHostThreads : public ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        check = &check_;
        toggleAlerts = 0;
    }
    void TearDown() override {
        ReceiverTest::TearDown();
        check = nullptr;
    }

    void open(sim::Pacing pacing, bool bandA) {
        sim::Scenario s = sim::defaultScenario();
        s.signal.source = sim::SignalSource::Counter;
        s.pacing = pacing;
        prepare(s);
        setAlertRecorder(countAlert);
        SetCallbackVorn(firstCallback);
        ASSERT_TRUE(OpenHW());
        ASSERT_TRUE(selectBand(bandA));
        ASSERT_EQ(SetHWLO(7'000'000), 0);
        StartHW(0);
    }

    // Lets the threads run until the stream has delivered `blocks` blocks
    // and every thread has done `rounds` rounds.
    void runUntil(HostThreads& threads, std::uint64_t blocks, long rounds) {
        while (check_.blocks.load() < blocks || threads.fewestRounds() < rounds) std::this_thread::sleep_for(1ms);
        threads.stop();
    }

    void expectWholeOrderedStream() { expectWholeOrderedStream(check_); }
    static void expectWholeOrderedStream(const StreamCheck& c) {
        EXPECT_EQ(c.badBlocks, 0u) << "blocks with a wrong count, status, offset or index";
        EXPECT_EQ(c.misplaced, 0u) << "samples out of place; the first is sample " << c.firstMisplacedSample
                                   << " of block " << c.firstMisplacedBlock << ": " << c.foundThere[0] << ", "
                                   << c.foundThere[1] << " where " << c.expectedThere << " was due";
        EXPECT_GT(c.samples, 0u);
        EXPECT_EQ(toggleAlerts.load(), 0);
    }

    StreamCheck check_;
};

// While blocks flow: I/Q swaps, callback replacement, band switches,
// tuning and reads, each on its own thread.
TEST_F(StreamUnderHostThreads, SwapsBandSwitchesCallbacksTuningAndReads) {
    Watchdog watchdog("the stream under host threads", 300s);
    open(sim::Pacing::Free, true);
    std::atomic<int> tuneFailures{0};
    std::atomic<int> wrongReads{0};
    HostThreads threads;
    threads.add(swapping());
    threads.add(replacingCallback());
    threads.add(tuning(tuneFailures));
    threads.add(reading(wrongReads));
    // Command 19 (requestedBandA and sampleRate, atomic). The decoder takes
    // the band over at the next marker pair it meets, and the receiver's
    // pair for the switch may come a read later; any pair decoded between
    // the store and the switch (the stream's start) would take the new band
    // a read early. So a switch waits until the stream has passed the
    // previous one and its start.
    threads.add([&, bandA = true]() mutable {
        awaitBlocks(threads, 4);
        if (threads.stopping()) return;
        bandA = !bandA;
        if (!selectBand(bandA)) ++wrongReads;
    });
    runUntil(threads, 400, 8);
    StopHW();
    CloseHW();

    expectWholeOrderedStream();
    EXPECT_EQ(tuneFailures.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    // Both callbacks had blocks, and samples came in both bands and orders.
    EXPECT_GT(check_.byFirst.load(), 0u);
    EXPECT_GT(check_.bySecond.load(), 0u);
    EXPECT_GT(check_.inBand[0], 0u);
    EXPECT_GT(check_.inBand[1], 0u);
    EXPECT_GT(check_.inOrder[0], 0u);
    EXPECT_GT(check_.inOrder[1], 0u);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    testing::expectNothingLeftOpen();
}

// StopHW and StartHW on one thread while the others swap, replace the
// callback, tune and read. A read that completes just before a stop may go
// undecoded; the stream then resumes after the restart's marker pair, and
// nothing else may be lost or repeated.
TEST_F(StreamUnderHostThreads, StopsAndStartsWhileOthersWork) {
    Watchdog watchdog("stop and start under host threads", 300s);
    open(sim::Pacing::Free, false);
    check_.jumpsAtMarkers = true;
    std::atomic<int> tuneFailures{0};
    std::atomic<int> wrongReads{0};
    std::atomic<int> restarts{0};
    HostThreads threads;
    threads.add(swapping());
    threads.add(replacingCallback());
    threads.add(tuning(tuneFailures));
    threads.add(reading(wrongReads));
    // StartHW and StopHW: the only writer of startReply and startReplyLength.
    threads.add([&] {
        StopHW();
        if (StartHW(0) != BLOCK_SAMPLES) ++wrongReads;
        ++restarts;
        awaitBlocks(threads, 2);
    });
    runUntil(threads, 300, 10);
    CloseHW();

    expectWholeOrderedStream();
    EXPECT_EQ(tuneFailures.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    // Samples are lost only at a restart.
    EXPECT_LE(check_.jumps, static_cast<std::uint64_t>(restarts.load()));
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    testing::expectNothingLeftOpen();
}

// Two threads close at once while the stream runs and other threads keep
// swapping, replacing the callback and reading: one of them stops the
// thread, the connection is released once, and the plug-in opens again.
struct CloseCase {
    const char* name;
    sim::Pacing pacing;
    bool bandA;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class TwoClosesAtOnce : public StreamUnderHostThreads, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TwoClosesAtOnce, ReleaseOnceAndOpenAgain) {
    Watchdog watchdog("two closes at once", 300s);
    open(GetParam().pacing, GetParam().bandA);
    std::atomic<int> wrongReads{0};
    HostThreads threads;
    threads.add(swapping());
    threads.add(replacingCallback());
    threads.add(reading(wrongReads));
    while (check_.blocks.load() < 20 || threads.fewestRounds() < 4) std::this_thread::sleep_for(1ms);

    // The two closers start together by spinning on a count, not at a
    // std::latch: the mingw toolchain's library has no futex, and there a
    // latch's last arrival notifies without taking the lock under which the
    // first waiter goes to sleep. An arrival between that waiter's last look
    // and its sleep is lost: the waiter never wakes, never calls CloseHW,
    // and the test waits for it for good.
    std::atomic<int> arrived{0};
    auto closer = [&arrived] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        CloseHW();
    };
    std::thread first(closer);
    std::thread second(closer);
    first.join();
    second.join();
    threads.stop();

    expectWholeOrderedStream();
    EXPECT_EQ(wrongReads.load(), 0);
    const sim::Counters k = sim::counters();
    EXPECT_EQ(k.devicesClosed, 1);
    EXPECT_EQ(k.interfacesFreed, 1);
    testing::expectNothingLeftOpen();

    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(state.acquisitionRunning.load(), 1);
    CloseHW();
    testing::expectNothingLeftOpen();
}

INSTANTIATE_TEST_SUITE_P(Streams, TwoClosesAtOnce,
                         ::testing::Values(CloseCase{"FreeBandA", sim::Pacing::Free, true},
                                           CloseCase{"FreeBandB", sim::Pacing::Free, false},
                                           CloseCase{"RealTimeBandB", sim::Pacing::RealTime, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& c) { return std::string(c.param.name); });

// A close from inside the callback tells the thread to end and leaves the
// clean-up to it. A host close that has already found the plug-in open when
// that happens must wait for the thread too, not close the ring and release
// the connection under it while it still serves slots.
TEST_F(StreamUnderHostThreads, HostCloseWaitsForAThreadEndingOnItsOwn) {
    Watchdog watchdog("a close racing a close from the callback", 120s);
    for (int round = 0; round < 5; ++round) {
        StreamCheck session;  // each session's stream starts from sample 0
        check = &session;
        open(sim::Pacing::Free, round % 2 == 0);
        while (session.blocks.load() < 4) std::this_thread::sleep_for(1ms);
        // The interleaving in order: the callback's close stops the thread
        // between the host close's check and its stop.
        requestStopFromAcquisitionThread();
        stopAcquisition();
        releaseConnection();
        state.hardwareOpen = 0;
        reapAcquisitionThread();
        testing::expectNothingLeftOpen();
        expectWholeOrderedStream(session);
        check = &check_;
    }
}

// --- hosts that do not serialise their calls --------------------------------------

// Command 10 on two threads and command 4 on a third while another thread
// opens and closes, round after round. The identity block that command 10
// fills is the one that discovery replaces and the release frees: it is
// never written after it is freed, two fillings never mix, and command 4,
// which needs the connection, fails cleanly while there is none.
TEST_F(ReceiverTest, DeviceInfoRacingOpensAndCloses) {
    Watchdog watchdog("command 10 racing opens and closes", 120s);
    prepare(testing::counterScenario(sim::Pacing::Manual));
    std::atomic<int> wrong{0};
    HostThreads threads;
    for (std::uint8_t fill : {std::uint8_t{0x11}, std::uint8_t{0xEE}}) {
        threads.add([&wrong, fill] {
            std::uint8_t info[36];
            std::memset(info, fill, sizeof info);
            std::int32_t length = 0;
            if (Cmd_ExtIO(CMD_SET_DEVICE_INFO, info, &length) != 1 || length != 36) ++wrong;
        });
    }
    threads.add([&wrong] {
        std::uint8_t identity[32];
        std::int32_t length = -1;
        const std::int32_t result = Cmd_ExtIO(CMD_READ_IDENTITY, identity, &length);
        if (!(result == 1 && length == 32) && !(result == 0 && length == 0)) ++wrong;
    });
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(OpenHW());
        std::this_thread::sleep_for(20ms);
        CloseHW();
    }
    ASSERT_TRUE(OpenHW());
    threads.stop();
    // Whole, from one caller.
    ASSERT_NE(state.identityBlock, nullptr);
    const std::uint8_t first = state.identityBlock[0];
    EXPECT_TRUE(first == 0x11 || first == 0xEE);
    for (int k = 0; k < 32; ++k) ASSERT_EQ(state.identityBlock[k], first) << "byte " << k;
    EXPECT_EQ(state.vendorId, first | (first << 8));
    CloseHW();
    EXPECT_EQ(wrong.load(), 0);
    testing::expectNothingLeftOpen();
}

constexpr std::int32_t RANDOM_FREQUENCIES[] = {7'000'000, 14'200'000, 3'650'000};

// One host thread's random call: tuning, start, stop, or an extended
// command that neither selects the band nor writes the receiver's memory.
void randomCall(std::mt19937& random) {
    static constexpr std::int32_t CODES[] = {CMD_GET_OPEN_RESULT, CMD_GET_DEVICE_STATUS, CMD_READ_IDENTITY,
                                             CMD_READ_MEASURED_OFFSET, CMD_SET_CLOCK_CORRECTION,
                                             CMD_SET_DEVICE_INFO, CMD_READ_GAIN_CALIBRATION,
                                             CMD_SET_GAIN_CALIBRATION, CMD_GET_FIRMWARE_VERSION, CMD_SET_SWAP_IQ,
                                             CMD_GET_CORRECTED_CLOCK, CMD_SEND_START, CMD_GET_SAMPLE_RATES};
    const int pick = std::uniform_int_distribution<int>(0, 9)(random);
    switch (pick) {
        case 0:
        case 1: SetHWLO(RANDOM_FREQUENCIES[random() % std::size(RANDOM_FREQUENCIES)]); break;
        case 2: StartHW(0); break;
        case 3: StopHW(); break;
        default: {
            std::uint8_t buffer[512] = {};
            buffer[0] = static_cast<std::uint8_t>(random() % 2);
            command(CODES[random() % std::size(CODES)], buffer);
            break;
        }
    }
}

std::atomic<int> randomBadBlocks{0};
std::atomic<int> randomBlocks{0};
std::atomic<bool> callInsideCallback{false};

void EXTIO_CALL randomCallsCallback(std::int32_t count, std::int32_t, float offset, float*, std::uint8_t*) {
    if (count != 4 * BLOCK_SAMPLES || offset != 0.0f) ++randomBadBlocks;
    // Now and then a call back into the plug-in, on the acquisition thread,
    // which a host close may be waiting for.
    if (++randomBlocks % 8 == 0 && callInsideCallback.load()) {
        thread_local std::mt19937 random(99);
        randomCall(random);
    }
}

// Four host threads calling SetHWLO, StartHW, StopHW and Cmd_ExtIO at
// random while the stream runs, the callback calling them too now and then,
// and a closer that closes and opens again meanwhile. The plug-in
// serialises what they change, so the receiver is only ever sent a whole
// tuning block: the word of one frequency against one clock. No call
// inside the callback may deadlock against a close that waits for it.
TEST_F(ReceiverTest, HostThreadsCallingAtRandomSendOnlyWholeTuningBlocks) {
    Watchdog watchdog("host threads calling at random", 300s);
    prepare(testing::counterScenario(sim::Pacing::Free));
    randomBadBlocks = 0;
    randomBlocks = 0;
    callInsideCallback = true;
    SetCallbackVorn(randomCallsCallback);
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(false));
    HostThreads threads;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.add([random = std::mt19937(seed)]() mutable { randomCall(random); });
    }
    for (int round = 0; round < 2; ++round) {
        const int until = randomBlocks.load() + 40;
        for (int k = 0; k < 2000 && randomBlocks.load() < until; ++k) {
            if (k % 50 == 0) StartHW(0);  // a random stop may have left it stopped
            std::this_thread::sleep_for(1ms);
        }
        CloseHW();
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(OpenHW());
    }
    while (threads.fewestRounds() < 20) std::this_thread::sleep_for(1ms);
    threads.stop();
    CloseHW();
    callInsideCallback = false;

    EXPECT_GT(randomBlocks.load(), 0);
    EXPECT_EQ(randomBadBlocks.load(), 0);
    std::set<std::uint32_t> wholeWords;
    for (std::int32_t f : {9000, RANDOM_FREQUENCIES[0], RANDOM_FREQUENCIES[1], RANDOM_FREQUENCIES[2]}) {
        for (std::uint32_t clock : {122'880'000u, 122'880'000u + sim::SIM_DEFAULT_CLOCK_CORRECTION}) {
            wholeWords.insert(computeTuneWord(static_cast<std::uint32_t>(f), clock));
        }
    }
    int tuningBlocks = 0;
    for (const sim::ControlRecord& c : sim::log().controls) {
        if (c.setup[1] != REQ_REGISTER_WRITE || c.data.size() != TUNE_BLOCK_BYTES || c.data[2] != TUNE_BLOCK_INITIAL[2]) {
            continue;
        }
        ++tuningBlocks;
        EXPECT_TRUE(std::equal(c.data.begin(), c.data.begin() + 6, TUNE_BLOCK_INITIAL)) << "tuning block header";
        const std::uint32_t word = std::uint32_t(c.data[6]) << 24 | std::uint32_t(c.data[7]) << 16 |
                                   std::uint32_t(c.data[8]) << 8 | c.data[9];
        EXPECT_EQ(wholeWords.count(word), 1u) << "a tuning word of no single computation: " << std::hex << word;
    }
    EXPECT_GT(tuningBlocks, 0);
    testing::expectNothingLeftOpen();
}

}  // namespace
}  // namespace vqr
