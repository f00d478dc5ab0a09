// SPDX-License-Identifier: MIT
// The simulated plug-in library as a host sees it: loaded by path, its
// exports resolved by name, whole sessions driven in the host's order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim_plugin.h"

namespace {

using vqr::blackbox::SimPlugin;

const char* const EXPORTS[] = {"InitHW",   "OpenHW",          "StartHW",     "StopHW",          "CloseHW",
                               "SetHWLO",  "GetHWLO",         "GetHWSR",     "GetStatus",       "SetCallbackVorn",
                               "TuneChanged", "IFLimitsChanged", "ModeChanged", "RawDataReady", "HideGUI",
                               "ShowGUI",  "Cmd_ExtIO"};

std::atomic<int> blocks{0};
std::atomic<int> lastStatus{-1};
std::atomic<int> badCount{0};

void onBlock(std::int32_t count, std::int32_t status, float, float* iq, std::uint8_t*) {
    if (count != 49'152 || iq == nullptr) badCount++;
    lastStatus = status;
    blocks++;
}

class SimulatedPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Default world: one receiver, real-time pacing, no faults.
        unsetenv("VQR_SIM_SCENARIO");
        std::string error;
        ASSERT_TRUE(vqr::blackbox::loadSimPlugin(VQR_SIM_PLUGIN, plugin, &error)) << error;
    }
    // Other tests of this program see the library leave the process.
    static void TearDownTestSuite() {
        if (plugin.handle != nullptr) vqr::blackbox::unloadSimPlugin(VQR_SIM_PLUGIN, plugin);
    }
    static SimPlugin plugin;
};

SimPlugin SimulatedPlugin::plugin;

bool waitForBlocks(int n) {
    for (int k = 0; k < 5000 && blocks < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return blocks >= n;
}

TEST_F(SimulatedPlugin, ExportsOnlyTheEntryPoints) {
    for (const char* name : EXPORTS) EXPECT_NE(dlsym(plugin.handle, name), nullptr) << name;
    // The core's own symbols stay inside the library.
    EXPECT_EQ(dlsym(plugin.handle, "_ZN3vqr5stateE"), nullptr);
    EXPECT_EQ(dlsym(plugin.handle, "_ZN3vqr14discoverDeviceEv"), nullptr);
}

TEST_F(SimulatedPlugin, WholeSessionsTwice) {
    char name[16] = {}, model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin.InitHW(name, model, &type));
    EXPECT_STREQ(name, "VQR2710");
    EXPECT_STREQ(model, "1");
    EXPECT_EQ(type, 7);
    plugin.SetCallbackVorn(onBlock);

    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        ASSERT_TRUE(plugin.OpenHW());
        EXPECT_EQ(plugin.SetHWLO(7'000'000), 0);
        EXPECT_EQ(plugin.GetHWLO(), 7'000'000);
        std::uint8_t band[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};  // band B
        std::int32_t length = 7;
        EXPECT_EQ(plugin.Cmd_ExtIO(19, band, &length), 1);
        EXPECT_EQ(plugin.GetHWSR(), 6'144'000);
        blocks = 0;
        EXPECT_EQ(plugin.StartHW(7'000'000), 12'288);
        ASSERT_TRUE(waitForBlocks(20));  // 40 ms of band B stream
        EXPECT_EQ(lastStatus.load(), 0);
        EXPECT_EQ(badCount.load(), 0);
        EXPECT_EQ(plugin.GetStatus(), 0);
        plugin.StopHW();
        plugin.CloseHW();
    }
}

// The probe beside the entry points, for a host's device list: the identity
// without an open, and while open the identity that the open read (the
// device opens exclusively, so a second open would fail); a buffer under
// the 32 bytes is refused.
TEST_F(SimulatedPlugin, ProbeReadsTheIdentityOpenOrNot) {
    using Probe = std::int32_t (*)(std::uint8_t*, std::int32_t*);
    const auto probe = reinterpret_cast<Probe>(dlsym(plugin.handle, "ProbeHW"));
    ASSERT_NE(probe, nullptr);
    std::uint8_t small[31] = {};
    std::int32_t length = sizeof small;
    EXPECT_EQ(probe(small, &length), -1);
    EXPECT_EQ(probe(nullptr, &length), -1);
    EXPECT_EQ(probe(small, nullptr), -1);

    std::uint8_t closed[32] = {};
    length = sizeof closed;
    ASSERT_EQ(probe(closed, &length), 0);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(closed), 19), "VQR2710 SN 27100001");

    char name[16] = {}, model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin.InitHW(name, model, &type));
    plugin.SetCallbackVorn(onBlock);
    ASSERT_TRUE(plugin.OpenHW());
    std::uint8_t open[32] = {};
    length = sizeof open;
    EXPECT_EQ(probe(open, &length), 0);
    EXPECT_EQ(std::memcmp(open, closed, sizeof open), 0);
    blocks = 0;
    EXPECT_EQ(plugin.StartHW(7'000'000), 12'288);
    EXPECT_TRUE(waitForBlocks(5)) << "the probe left the open connection as it was";
    plugin.StopHW();
    plugin.CloseHW();
}

}  // namespace
