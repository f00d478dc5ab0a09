#include "tests/support/fixture.h"

namespace vqr::testing {

namespace {
std::mutex alertMutex;
std::vector<std::string> alerts;

void recordAlert(const char* text) {
    std::lock_guard<std::mutex> lock(alertMutex);
    alerts.emplace_back(text);
}
}  // namespace

std::vector<std::string> recordedAlerts() {
    std::lock_guard<std::mutex> lock(alertMutex);
    return alerts;
}

void clearRecordedAlerts() {
    std::lock_guard<std::mutex> lock(alertMutex);
    alerts.clear();
}

void ReceiverTest::prepare(const sim::Scenario& scenario) {
    if (state.acquisitionThread.joinable()) {
        state.acquisitionRunning = 0;
        state.acquisitionThread.join();
    }
    resetReceiverStateForTests();
    scratchFailCountdown = 0;
    sim::reset(scenario);
    clearRecordedAlerts();
    setAlertRecorder(recordAlert);
}

void ReceiverTest::TearDown() {
    if (state.acquisitionThread.joinable()) {
        state.acquisitionRunning = 0;
        state.acquisitionThread.join();
    }
    setAlertRecorder(nullptr);
}

}  // namespace vqr::testing
