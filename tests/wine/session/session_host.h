// SPDX-License-Identifier: MIT
// The session host: one process runs one session against one plug-in
// library and one simulated world (VQR_SIM_SCENARIO), and compares the
// world's log (VQR_SIM_LOG) with the session's reference at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/wine/session/device_entries.h"
#include "tests/wine/session/plugin_library.h"

namespace vqr::session {

struct HostOptions {
    std::string library;       // the plug-in library under test
    std::string referenceDir;  // <session name>.log for each session
    bool record = false;       // write the references instead of comparing
};
HostOptions& hostOptions();

// The library's exports, resolved once before the sessions run.
const PluginExports& plugin();

class Session : public ::testing::Test {
public:
    // Cmd_ExtIO with a buffer of `size` bytes holding `input` at its start.
    struct CommandResult {
        std::int32_t result;
        std::int32_t length;
        std::vector<std::uint8_t> buffer;
    };
    static CommandResult command(std::int32_t code, std::vector<std::uint8_t> input = {}, std::int32_t length = 0,
                                 std::size_t size = 512);
    // Extended command 19 with the 7-byte block that selects a band.
    static CommandResult selectBand(bool bandA);

    // Expects the simulated world's handles and records all released.
    static void expectEverythingReleased();

    // OpenHW and CloseHW under a time limit: a call that hangs (a close
    // waiting on a read that never ends) fails the session at once, naming
    // the call, instead of holding it until CTest's timeout.
    static bool openHardware();
    static void closeHardware();

    // The host is done with the library (unloadPlugin), and later loads it
    // again, resolving its exports anew for plugin().
    static void unloadLibrary();
    static bool loadLibraryAgain();

    // On an open plug-in: 7,050,000 Hz, the band (band B takes its block;
    // the receiver opens in band A) and StartHW.
    static void startAt7050kHz(bool bandA);
    // InitHW, the callback (the stream monitor's unless one is given),
    // OpenHW, then startAt7050kHz.
    static void openAndStart(bool bandA, HostCallback callback = nullptr);

protected:
    void SetUp() override;
    void TearDown() override;

    const sim::Scenario& scenario() const { return *scenario_; }
    // For a session whose requests depend on timing (threads racing): its
    // log is not compared with a reference.
    void leaveLogUncompared() { compareLog_ = false; }

private:
    bool compareLog_ = true;
    std::optional<sim::Scenario> scenario_;
    DeviceEntries entries_;
};

std::uint32_t littleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at = 0);

}  // namespace vqr::session
