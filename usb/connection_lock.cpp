// SPDX-License-Identifier: MIT
#include "usb/connection_lock.h"

#include "core/receiver_state.h"

namespace vqr {

namespace {

std::shared_mutex& connectionMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// Every hold passes this turnstile first. A release waits in it for the
// shared holds to drain and keeps new ones out meanwhile: host threads that
// send commands back to back would otherwise overlap their shared holds
// forever and starve the close.
std::mutex& turnstile() {
    static std::mutex mutex;
    return mutex;
}

std::shared_lock<std::shared_mutex> holdShared() {
    const std::lock_guard<std::mutex> pass(turnstile());
    return std::shared_lock<std::shared_mutex>(connectionMutex());
}

}  // namespace

ConnectionUse::ConnectionUse() : lock_(holdShared()), usb_(state.usbHandle.load()) {}

std::unique_lock<std::shared_mutex> lockConnectionForRelease() {
    const std::lock_guard<std::mutex> pass(turnstile());
    return std::unique_lock<std::shared_mutex>(connectionMutex());
}

std::unique_lock<std::mutex> lockIdentity() {
    static std::mutex mutex;
    return std::unique_lock<std::mutex>(mutex);
}

bool flushConnectionPipe(std::uint8_t pipeId) {
    const ConnectionUse use;
    return use.usb() != NO_HANDLE && transport::usbFlushPipe(use.usb(), pipeId);
}

}  // namespace vqr
