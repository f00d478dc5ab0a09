// SPDX-License-Identifier: MIT
// Puts the session host on the emulated kernel before any session runs:
// the simulated world from VQR_SIM_SCENARIO (its log to VQR_SIM_LOG), a
// usbfs test bed for its devices, and the kernel fault that
// VQR_USBFS_FAULT names ("urbError:N", "stall:N", "vanish:N"; absent: none).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/libusb/usbfs_bed.h"

namespace vqr::usbfs {
namespace {

class UsbfsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* scenarioPath = std::getenv("VQR_SIM_SCENARIO");
        ASSERT_NE(scenarioPath, nullptr) << "VQR_SIM_SCENARIO must name the session's scenario";
        std::string error;
        const std::optional<sim::Scenario> scenario = sim::loadScenarioFile(scenarioPath, &error);
        ASSERT_TRUE(scenario.has_value()) << error;
        KernelFault fault;
        if (const char* text = std::getenv("VQR_USBFS_FAULT")) {
            const std::optional<KernelFault> parsed = parseKernelFault(text);
            ASSERT_TRUE(parsed.has_value()) << "VQR_USBFS_FAULT: cannot use \"" << text << "\"";
            fault = *parsed;
        }
        sim::configureFromEnvironment();
        ASSERT_TRUE(startBed(scenario->devices, fault, &error)) << error;
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new UsbfsEnvironment);

}  // namespace
}  // namespace vqr::usbfs
