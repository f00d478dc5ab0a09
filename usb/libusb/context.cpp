// SPDX-License-Identifier: MIT
// The one libusb context of the process and its event-handling thread.
//
// The context lives while a device list or a connection is open: discovery
// takes it, a connection keeps it, the last release ends it, so a host that
// unloads the library after CloseHW leaves no libusb thread behind. The
// event thread runs while an interface is claimed; it is what completes the
// bulk reads on the slots, and its completions wake the acquisition thread
// waiting for them.
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "usb/libusb/provider.h"

namespace vqr::libusb {

namespace {

std::mutex contextMutex;
libusb_context* context = nullptr;
int contextUsers = 0;

int eventUsers = 0;
std::atomic<bool> eventsRunning{false};
std::thread eventThread;

void handleEvents(libusb_context* ctx) {
    while (eventsRunning.load(std::memory_order_acquire)) {
        // Woken early by stopEventThread's interrupt; the time limit only
        // bounds how long a missed wake-up could delay the end.
        timeval limit{0, 100'000};
        libusb_handle_events_timeout_completed(ctx, &limit, nullptr);
    }
}

}  // namespace

libusb_context* acquireContext() {
    std::lock_guard<std::mutex> lock(contextMutex);
    if (context == nullptr) {
        libusb_context* created = nullptr;
        if (libusb_init(&created) != LIBUSB_SUCCESS) return nullptr;
        context = created;
    }
    ++contextUsers;
    return context;
}

void releaseContext() {
    std::lock_guard<std::mutex> lock(contextMutex);
    if (contextUsers == 0 || --contextUsers > 0) return;
    libusb_exit(context);
    context = nullptr;
}

bool startEventThread() {
    std::lock_guard<std::mutex> lock(contextMutex);
    if (eventUsers > 0) {
        ++eventUsers;
        return true;
    }
    eventsRunning.store(true, std::memory_order_release);
    try {
        eventThread = std::thread(handleEvents, context);
    } catch (const std::system_error&) {
        eventsRunning.store(false, std::memory_order_release);
        return false;
    }
    eventUsers = 1;
    return true;
}

void stopEventThread() {
    std::lock_guard<std::mutex> lock(contextMutex);
    if (eventUsers == 0 || --eventUsers > 0) return;
    eventsRunning.store(false, std::memory_order_release);
    libusb_interrupt_event_handler(context);
    eventThread.join();
}

std::uint32_t platformError(int libusbError) {
    switch (libusbError) {
        case LIBUSB_SUCCESS: return PLATFORM_ERROR_NONE;
        case LIBUSB_ERROR_INVALID_PARAM: return PLATFORM_ERROR_INVALID_PARAMETER;
        case LIBUSB_ERROR_NO_MEM: return PLATFORM_ERROR_INSUFFICIENT_BUFFER;
        default: return PLATFORM_ERROR_GEN_FAILURE;
    }
}

}  // namespace vqr::libusb
