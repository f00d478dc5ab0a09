// SPDX-License-Identifier: MIT
// Common fixture: every test starts from the values at load, a fresh
// simulated receiver world, and a recorder in place of the user alert.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "sim/sim.h"
#include "usb/scratch.h"

namespace vqr::testing {

// Alerts shown since the fixture started, in order.
std::vector<std::string> recordedAlerts();
void clearRecordedAlerts();

// Opens the receiver at `path` straight through the transport, without
// discovery, and stores both handles as discovery would (the fixture's
// release closes them).
void connectDirectly(const std::u16string& path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID));

// The four bytes of a 32-bit value, least significant first.
std::vector<std::uint8_t> littleEndian(std::int32_t value);

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(sim::defaultScenario()); }
    void TearDown() override;

    // Starts over with the given simulated world.
    void prepare(const sim::Scenario& scenario);
};

}  // namespace vqr::testing
