// SPDX-License-Identifier: MIT
// Sessions, failed opens and the memory commands, over and over: the heap
// in use must come back to the same size. What a session allocates (the
// identity block, the scratch buffers of memory transfers, discovery's
// buffers, the acquisition thread) it must give back; under ASan+UBSan,
// LeakSanitizer additionally reports at exit what nothing points to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/receiver_state.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/scratch.h"

#if defined(__SANITIZE_ADDRESS__)
#define VQR_HEAP_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQR_HEAP_FROM_ASAN 1
#endif
#endif

#if defined(VQR_HEAP_FROM_ASAN)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vqr {
namespace {

using testing::ReceiverTest;

// Bytes the program holds on the heap now, or -1 where this cannot be read.
long long heapInUse() {
#if defined(VQR_HEAP_FROM_ASAN)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

sim::Scenario world(sim::Pacing pacing = sim::Pacing::Manual) {
    sim::Scenario s = sim::defaultScenario();
    s.signal.source = sim::SignalSource::Counter;
    s.pacing = pacing;
    return s;
}

// Callbacks that keep nothing, so that the test itself holds no more
// memory after one session than after another.
std::atomic<int> blocksSeen{0};
std::atomic<bool> closeInCallback{false};

void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    ++blocksSeen;
    if (closeInCallback) CloseHW();
}

void awaitBlocks(int n) {
    for (int k = 0; k < 20'000 && blocksSeen.load() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(blocksSeen.load(), n);
}

void command(std::int32_t code, std::int32_t length = 0) {
    std::uint8_t buffer[DESCRIPTION_BUFFER_BYTES] = {1, 2, 3, 4};
    Cmd_ExtIO(code, buffer, &length);
}

struct Round {
    const char* name;
    std::function<void()> run;
};

// Each kind of session the plug-in goes through, as a host would run them.
std::vector<Round> rounds() {
    return {
        {"streaming session",
         [] {
             sim::reset(world(sim::Pacing::Free));
             blocksSeen = 0;
             SetCallbackVorn(countBlock);
             ASSERT_TRUE(OpenHW());
             SetHWLO(7'000'000);
             StartHW(0);
             awaitBlocks(4);
             StopHW();
             CloseHW();
         }},
        {"memory commands in a session",
         [] {
             sim::reset(world());
             ASSERT_TRUE(OpenHW());
             for (std::int32_t code : {CMD_READ_IDENTITY, CMD_WRITE_IDENTITY, CMD_WRITE_REVISION, CMD_READ_REVISION,
                                       CMD_SET_MEASURED_OFFSET, CMD_READ_MEASURED_OFFSET, CMD_WRITE_GAIN_CALIBRATION,
                                       CMD_READ_GAIN_CALIBRATION, CMD_SET_CLOCK_CORRECTION, CMD_SET_DEVICE_INFO}) {
                 command(code);
             }
             command(CMD_WRITE_REGISTER_BLOCK, 7);
             CloseHW();
             CloseHW();
         }},
        {"allocation failures",
         [] {
             sim::reset(world());
             scratchFailCountdown = 4;  // the identity block of discovery
             ASSERT_TRUE(OpenHW());
             scratchFailCountdown = 1;
             command(CMD_READ_MEASURED_OFFSET);
             scratchFailCountdown = 2;
             command(CMD_SET_MEASURED_OFFSET);
             scratchFailCountdown = 0;
             CloseHW();
         }},
        {"identity block held while closed",
         [] {
             command(CMD_SET_DEVICE_INFO);  // allocates the block without a connection
             sim::Scenario none = world();
             none.devices.clear();
             sim::reset(none);
             EXPECT_FALSE(OpenHW());  // discovery lets the held block go
         }},
        {"failed discoveries",
         [] {
             sim::Scenario s = world();
             s.devices.front().initialisable = false;
             sim::reset(s);
             EXPECT_FALSE(OpenHW());
             s = world();
             s.platformFaults = {{sim::PlatformFault::Kind::Detail, 0, 0}};
             sim::reset(s);
             EXPECT_FALSE(OpenHW());
             sim::reset(world());
             scratchFailCountdown = 2;  // discovery's path buffer
             EXPECT_FALSE(OpenHW());
             scratchFailCountdown = 0;
         }},
        {"close from inside the callback",
         [] {
             sim::reset(world(sim::Pacing::Free));
             blocksSeen = 0;
             closeInCallback = true;
             SetCallbackVorn(countBlock);
             ASSERT_TRUE(OpenHW());
             StartHW(0);
             awaitBlocks(1);
             // The thread releases the connection itself as it ends.
             for (int k = 0; k < 5000 && sim::counters().devicesClosed == 0; ++k) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             closeInCallback = false;
             ASSERT_EQ(sim::counters().devicesClosed, 1);
             // The next open waits for the thread.
             sim::reset(world());
             ASSERT_TRUE(OpenHW());
             CloseHW();
         }},
    };
}

TEST_F(ReceiverTest, RepeatedSessionsDoNotGrowTheHeap) {
    if (heapInUse() < 0) GTEST_SKIP() << "no heap figures on this platform";
    const std::vector<Round> kinds = rounds();
    auto runAll = [&] {
        for (const Round& r : kinds) {
            SCOPED_TRACE(r.name);
            r.run();
        }
    };
    // The first rounds settle what is allocated once (thread-local data,
    // containers reaching their working size).
    runAll();
    runAll();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<long long> after;
    after.reserve(6);
    const long long settled = heapInUse();
    for (int k = 0; k < 6; ++k) {
        runAll();
        ASSERT_FALSE(HasFatalFailure());
        after.push_back(heapInUse());
    }
    std::string figures;
    for (long long bytes : after) figures += " " + std::to_string(bytes - settled);
    std::printf("heap in use after each further round, relative to the settled figure:%s bytes\n", figures.c_str());
#if defined(VQR_HEAP_FROM_ASAN)
    // The sanitizer's allocator counts exactly the bytes asked for.
    const long long slack = 0;
#else
    // malloc's own bookkeeping moves by a few hundred bytes; one 32-byte
    // block lost per session adds up to more within these rounds.
    const long long slack = 1024;
#endif
    for (long long bytes : after) EXPECT_LE(bytes - settled, slack) << "heap growth:" << figures;
}

}  // namespace
}  // namespace vqr
