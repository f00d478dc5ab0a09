// SPDX-License-Identifier: MIT
// A host that unloads the simulated plug-in library, round after round, as
// hosts do when the user picks another receiver: from then on no code of
// the library may run on any thread, or the unload pulls the code and the
// data from under it. Each round loads the library afresh, streams and
// ends the session one way or another: closing as it should (from inside
// the callback, or after InitHW while streaming), or not at all, unloading
// while streaming or after StopHW alone, as forgetful hosts do. The
// library's own unload then ends the session. And a host that exits while
// streaming: the process ends cleanly, with no code of the library running
// on what the exit has already destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "sim_plugin.h"

namespace vqr::blackbox {
namespace {

using namespace std::chrono_literals;

// The callback is the host's code, outside the library, so it outlives
// every unload; what it shares with the test is here.
std::atomic<int> blocks{0};
std::atomic<void (*)()> closeInNextCallback{nullptr};
std::atomic<bool> closedInCallback{false};

void onBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    ++blocks;
    if (void (*close)() = closeInNextCallback.exchange(nullptr)) {
        close();
        closedInCallback = true;
    }
}

// Spins rather than sleeps: the host is to act the moment the callback has
// closed, as a host thread woken by it would, while the acquisition thread
// is still on its way out.
template <typename Condition>
bool waitFor(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return condition();
}

enum class Ending {
    CloseInsideTheCallback,  // the callback closes; the host closes after it
    InitHWWhileStreaming,    // InitHW while open; the host closes
    UnloadWhileStreaming,    // no StopHW, no CloseHW
    UnloadAfterStopHW,       // StopHW alone, no CloseHW
};

struct UnloadCase {
    const char* name;
    Ending ending;
    int rounds;
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class Unload : public ::testing::TestWithParam<UnloadCase> {
protected:
    void SetUp() override {
        // The default world: one receiver, real-time pacing, no faults.
        unsetenv("VQR_SIM_SCENARIO");
        unsetenv("VQR_SIM_LOG");
    }
};

TEST_P(Unload, NothingOfTheLibraryRunsOnceItIsUnloaded) {
    const UnloadCase& c = GetParam();
    for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SimPlugin p;
        std::string error;
        ASSERT_TRUE(loadSimPlugin(VQR_SIM_PLUGIN, p, &error)) << error;
        char name[16] = {}, model[16] = {};
        std::int32_t type = 0;
        ASSERT_TRUE(p.InitHW(name, model, &type));
        blocks = 0;
        closedInCallback = false;
        p.SetCallbackVorn(onBlock);
        ASSERT_TRUE(p.OpenHW());
        std::uint8_t bandB[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
        std::int32_t length = 7;
        ASSERT_EQ(p.Cmd_ExtIO(19, bandB, &length), 1);
        ASSERT_EQ(p.SetHWLO(7'000'000), 0);
        p.StartHW(0);
        switch (c.ending) {
            case Ending::CloseInsideTheCallback:
                closeInNextCallback = p.CloseHW;
                ASSERT_TRUE(waitFor([] { return closedInCallback.load(); })) << "no block arrived";
                break;
            case Ending::InitHWWhileStreaming:
                ASSERT_TRUE(waitFor([] { return blocks.load() >= 2; })) << "no block arrived";
                ASSERT_TRUE(p.InitHW(name, model, &type));
                break;
            case Ending::UnloadWhileStreaming:
            case Ending::UnloadAfterStopHW:
                ASSERT_TRUE(waitFor([] { return blocks.load() >= 2; })) << "no block arrived";
                break;
        }
        int blocksAtEnd = 0;
        switch (c.ending) {
            case Ending::CloseInsideTheCallback:
            case Ending::InitHWWhileStreaming:
                p.CloseHW();
                blocksAtEnd = blocks.load();
                ASSERT_TRUE(unloadSimPlugin(VQR_SIM_PLUGIN, p)) << "the library stayed in the process";
                break;
            case Ending::UnloadAfterStopHW:
                p.StopHW();
                blocksAtEnd = blocks.load();
                ASSERT_TRUE(unloadSimPlugin(VQR_SIM_PLUGIN, p)) << "the library stayed in the process";
                break;
            case Ending::UnloadWhileStreaming:
                ASSERT_TRUE(unloadSimPlugin(VQR_SIM_PLUGIN, p)) << "the library stayed in the process";
                blocksAtEnd = blocks.load();
                break;
        }
        // A thread left behind would be running unmapped code by now.
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(blocks.load(), blocksAtEnd) << "blocks after the session's end";
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, Unload,
                         ::testing::Values(UnloadCase{"CloseInsideTheCallback", Ending::CloseInsideTheCallback, 20},
                                           UnloadCase{"InitHWWhileStreaming", Ending::InitHWWhileStreaming, 8},
                                           UnloadCase{"WhileStreaming", Ending::UnloadWhileStreaming, 8},
                                           UnloadCase{"AfterStopHWAlone", Ending::UnloadAfterStopHW, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

// The host exits while streaming, without StopHW or CloseHW, in a child
// process: exit() destroys the library's objects (the simulated receiver's
// among them) while its acquisition thread would still be using them. The
// child must end with the code it gave, with nothing reported.
void streamThenExit() {
    // An exit that hangs ends the child by its signal: a failure, not a
    // test run that never returns.
    alarm(30);
    SimPlugin p;
    std::string error;
    if (!loadSimPlugin(VQR_SIM_PLUGIN, p, &error)) std::_Exit(10);
    char name[16] = {}, model[16] = {};
    std::int32_t type = 0;
    p.InitHW(name, model, &type);
    blocks = 0;
    p.SetCallbackVorn(onBlock);
    if (!p.OpenHW()) std::_Exit(11);
    std::uint8_t bandB[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    p.Cmd_ExtIO(19, bandB, &length);
    p.SetHWLO(7'000'000);
    p.StartHW(0);
    if (!waitFor([] { return blocks.load() >= 2; })) std::_Exit(12);
    std::exit(0);
}

TEST(UnloadAtExit, ExitWhileStreamingEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsetenv("VQR_SIM_SCENARIO");
    unsetenv("VQR_SIM_LOG");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EXIT(streamThenExit(), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace vqr::blackbox
