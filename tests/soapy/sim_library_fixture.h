// SPDX-License-Identifier: MIT
// The fixture of the module's device tests: a fresh copy of the simulated
// plug-in library per device, since the simulated receiver reads its
// scenario once per loaded library. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <SoapySDR/Types.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vqrsoapy {

class SimLibraryTest : public ::testing::Test {
protected:
    // A copy of the simulated library (or of `source`) that reads
    // `scenario`; `copy` tells apart the copies of one test (a receiver
    // unplugged and another one plugged in).
    SoapySDR::Kwargs withScenario(const std::string& scenario, int copy = 0, const char* source = VQR_SIM_PLUGIN) {
        namespace fs = std::filesystem;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("vqr_soapy_") + info->name() + "_" + std::to_string(getpid()));
        const fs::path here = dir_ / std::to_string(copy);
        fs::create_directories(here);
        const fs::path library = here / "libvqr2710_sim.so";
        fs::copy_file(source, library, fs::copy_options::overwrite_existing);
        std::ofstream(here / "scenario.json") << scenario;
        setenv("VQR_SIM_SCENARIO", (here / "scenario.json").c_str(), 1);
        return {{"plugin", library.string()}};
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;
};

}  // namespace vqrsoapy
