// SPDX-License-Identifier: MIT
#include "tests/support/fixture.h"

#include "stream/acquisition.h"
#include "usb/discovery.h"
#include "usb/transport.h"

namespace vqr::testing {

namespace {
// Held for every access to alerts, so recordAlert can be called from a thread other than the
// test's.
std::mutex alertMutex;
std::vector<std::string> alerts;

void recordAlert(const char* text) {
    std::lock_guard<std::mutex> lock(alertMutex);
    alerts.emplace_back(text);
}
}  // namespace

// Returns a copy made under the lock, which the caller can walk while further alerts are being
// added.
std::vector<std::string> recordedAlerts() {
    std::lock_guard<std::mutex> lock(alertMutex);
    return alerts;
}

void clearRecordedAlerts() {
    std::lock_guard<std::mutex> lock(alertMutex);
    alerts.clear();
}

// Whatever a test left running or open is stopped and closed, so the next
// one starts from the values at load.
void shutDown() {
    reapAcquisitionThread();
    stopAcquisition();
    releaseConnection();
}

void connectDirectly(const std::u16string& path) {
    state.deviceHandle = transport::deviceOpen(path.c_str());
    state.usbHandle = transport::usbInitialize(state.deviceHandle);
}

std::vector<std::uint8_t> littleEndian(std::int32_t value) {
    // Shifting an unsigned value keeps the bit pattern of negatives: -1000 is 0xFFFFFC18 and gives
    // 18 FC FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

void ReceiverTest::prepare(const sim::Scenario& scenario) {
    // Shutting down comes first because it works on the state and simulated world that the next
    // lines replace.
    shutDown();
    resetReceiverStateForTests();
    scratchFailCountdown = 0;
    sim::reset(scenario);
    clearRecordedAlerts();
    setAlertRecorder(recordAlert);
}

void ReceiverTest::TearDown() {
    // The recorder stays in place until the shutdown is over, so an alert raised on the way is
    // still recorded.
    shutDown();
    setAlertRecorder(nullptr);
}

}  // namespace vqr::testing
