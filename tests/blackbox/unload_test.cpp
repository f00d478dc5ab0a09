// SPDX-License-Identifier: MIT
// A host that unloads the simulated plug-in library as soon as CloseHW has
// returned, round after round, as hosts do when the user picks another
// receiver: from then on no code of the library may run on any thread, or
// the unload pulls the code and the data from under it. Each round loads
// the library afresh, streams, ends the session one way or another, closes
// from the host's thread and unloads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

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
};

struct UnloadCase {
    const char* name;
    Ending ending;
    int rounds;
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class UnloadAfterClose : public ::testing::TestWithParam<UnloadCase> {
protected:
    void SetUp() override {
        // The default world: one receiver, real-time pacing, no faults.
        unsetenv("VQR_SIM_SCENARIO");
        unsetenv("VQR_SIM_LOG");
    }
};

TEST_P(UnloadAfterClose, NothingOfTheLibraryRunsOnceCloseHWHasReturned) {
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
        }
        p.CloseHW();
        const int blocksAtClose = blocks.load();
        ASSERT_TRUE(unloadSimPlugin(VQR_SIM_PLUGIN, p)) << "the library stayed in the process";
        // A thread left behind would be running unmapped code by now.
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(blocks.load(), blocksAtClose) << "blocks after CloseHW returned";
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, UnloadAfterClose,
                         ::testing::Values(UnloadCase{"CloseInsideTheCallback", Ending::CloseInsideTheCallback, 20},
                                           UnloadCase{"InitHWWhileStreaming", Ending::InitHWWhileStreaming, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vqr::blackbox
