#include "tests/support/fixture.h"

#include "stream/acquisition.h"
#include "usb/discovery.h"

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

// Whatever a test left running or open is stopped and closed, so the next
// one starts from the values at load.
void shutDown() {
    reapAcquisitionThread();
    stopAcquisition();
    releaseConnection();
}

void ReceiverTest::prepare(const sim::Scenario& scenario) {
    shutDown();
    resetReceiverStateForTests();
    scratchFailCountdown = 0;
    sim::reset(scenario);
    clearRecordedAlerts();
    setAlertRecorder(recordAlert);
}

void ReceiverTest::TearDown() {
    shutDown();
    setAlertRecorder(nullptr);
}

}  // namespace vqr::testing
