// SPDX-License-Identifier: MIT
// The steps behind the entry points (plugin/lifecycle.h): identification,
// the opening sequence, start and stop, close and tuning, and the probe,
// which reads the identity without opening. The exports that call them are
// in plugin/entry_points.cpp.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "calibration/nv_parameters.h"
#include "config/fpga_download.h"
#include "config/register_blocks.h"
#include "config/settings_file.h"
#include "config/tuning.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/control_lock.h"
#include "plugin/lifecycle.h"
#include "plugin/unload.h"
#include "stream/acquisition.h"
#include "stream/decoder.h"
#include "usb/connection_lock.h"
#include "usb/discovery.h"
#include "usb/vendor_request.h"

namespace vqr {

namespace {

// OpenHW and CloseHW on host threads run one at a time, so that a close
// racing another close or an open releases the connection exactly once. The
// acquisition thread never takes it (see CloseHW). Taken before the control
// lock (plugin/control_lock.h), which is not held while either of them
// waits for the acquisition thread.
std::mutex lifecycleMutex;

// Copies text into a host buffer of `size` bytes, truncating, always
// terminated.
void copyBounded(char* destination, std::size_t size, const char* text) {
    std::size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

// Stops the thread, leaves no read outstanding, and releases the connection.
void shutDownConnection() {
    stopAcquisition();
    releaseConnection();
}

}  // namespace

bool openHardware() {
    // From inside the host's callback: opening would have the thread stop
    // and wait for itself. The host may open again once the callback has
    // returned, from its own thread.
    if (onAcquisitionThread()) return false;
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // A thread that a close from inside the callback told to end finishes
    // its own clean-up; wait for it before anything new is opened.
    reapAcquisitionThread();
    // Opening again while open closes the old connection first, so nothing
    // is opened twice or leaked.
    if (state.acquisitionRunning || state.eventsCreated || state.usbHandle.load() != NO_HANDLE) {
        shutDownConnection();
        state.hardwareOpen = 0;
    }

    // The sequence writes what tuning, start and the extended commands read
    // and write; their callers on other host threads wait for it.
    const std::unique_lock<std::mutex> control = lockControl();
    state.statusCode = STATUS_OK;
    if (discoverDevice() != OPEN_OK) return false;

    readStoredRevision();
    state.firmwareVersion = readFirmwareVersion();
    downloadFpgaImage();

    std::memcpy(state.tuneBlock, TUNE_BLOCK_INITIAL, TUNE_BLOCK_BYTES);
    std::memset(state.registerBlock, 0, sizeof state.registerBlock);
    writeFrontEndBlock();

    state.correctionEnabled = 1;

    const int gainCount = readGainCalibration();
    state.nominalClock = NOMINAL_CLOCK_HZ;
    if (gainCount <= 0) state.statusCode = STATUS_EEPROM_ERROR;

    loadClockCalibration();

    state.swapIQ = 0;

    loadFpgaSettings();
    writeSettingsBlocks();
    writeHostBandBlockAgain();

    state.hardwareOpen = 1;
    state.streaming = 0;

    startAcquisition();
    if (state.acquisitionRunning) arrangeCloseAtUnload();
    return true;
}

// The identity bytes of the connection this library holds; none read: zeros.
std::int32_t identityOfConnection(std::uint8_t* identity, std::int32_t* length) {
    const std::unique_lock<std::mutex> lock = lockIdentity();
    if (state.identityBlock != nullptr) {
        std::memcpy(identity, state.identityBlock, NV_IDENTITY_LENGTH);
    } else {
        std::memset(identity, 0, NV_IDENTITY_LENGTH);
    }
    *length = NV_IDENTITY_LENGTH;
    return OPEN_OK;
}

std::int32_t probeHardware(std::uint8_t* identity, std::int32_t* length) {
    if (identity == nullptr || length == nullptr || *length < NV_IDENTITY_LENGTH) return OPEN_FAILED;
    // Inside the host's callback the connection is open, and a close may
    // hold the lifecycle lock while it waits for this very thread.
    if (onAcquisitionThread()) return identityOfConnection(identity, length);
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // Opened already: the device opens exclusively, so it is not opened a
    // second time; its open read the identity.
    if (state.usbHandle.load() != NO_HANDLE) return identityOfConnection(identity, length);
    std::uint8_t bytes[NV_IDENTITY_LENGTH];
    const std::int32_t result = probeIdentity(bytes);
    if (result != OPEN_OK) return result;
    std::memcpy(identity, bytes, NV_IDENTITY_LENGTH);
    *length = NV_IDENTITY_LENGTH;
    return OPEN_OK;
}

void closeHardware() {
    if (onAcquisitionThread()) {
        // Called from inside the host's callback: the thread cannot wait for
        // itself, so it is told to end and cleans up after its last step.
        if (state.hardwareOpen) requestStopFromAcquisitionThread();
        state.hardwareOpen = 0;
        return;
    }
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    // A host may unload the library as soon as CloseHW has returned, so no
    // code of the plug-in may then still run on the acquisition thread,
    // whoever began the close: a thread that a close from inside the
    // callback told to end is still finishing its own clean-up, and is
    // waited for here like a running one.
    if (!state.hardwareOpen && !state.acquisitionThread.joinable()) {
        state.hardwareOpen = 0;
        return;
    }
    while (state.closing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shutDownConnection();
    state.hardwareOpen = 0;
}

void closeAtUnload() {
    state.streaming = 0;
    closeHardware();
}

std::int32_t startStreaming() {
    const std::unique_lock<std::mutex> control = lockControl();
    if (state.hardwareOpen == 0 || state.acquisitionRunning == 0) return BLOCK_SAMPLES;
    state.startReply = 0;
    state.streaming = 1;
    markStreamStart();
    const RequestResult r = vendorRequest(inRequest(REQ_START, 0, 1), &state.startReply);
    if (!r.ok) {
        state.statusCode = STATUS_CONTROL_ERROR;
    } else {
        state.startReplyLength = r.count;
    }
    if (!flushConnectionPipe(state.bulkInPipe.pipeId)) {
        state.statusCode = STATUS_PIPE_ERROR;
    }
    markStreamStart();
    return BLOCK_SAMPLES;
}

// Once StopHW has returned the host may free or reuse whatever its callback
// writes into: no callback is running and none begins. The wait is outside
// the control lock, which the callback may take (plugin/control_lock.h).
void stopStreaming() {
    {
        const std::unique_lock<std::mutex> control = lockControl();
        if (!echoRequest(REQ_STOP, 0)) state.statusCode = STATUS_ACK_ERROR;
        state.streaming = 0;
    }
    awaitDeliveryEnd();
}

std::int32_t setLocalOscillator(std::int32_t frequency) {
    // One tuning at a time: the block is written, then sent.
    const std::unique_lock<std::mutex> control = lockControl();
    state.loFrequency = frequency;
    applyEffectiveClock();
    if (retune()) return 0;
    state.statusCode = STATUS_TUNE_ERROR;
    return 1;
}

void identifyReceiver(char* name, char* model, std::int32_t* type) {
    *type = HARDWARE_TYPE_FLOAT_IQ_CALLBACK;
    copyBounded(name, 10, "VQR2710");
    copyBounded(model, 10, "1");
}

}  // namespace vqr

