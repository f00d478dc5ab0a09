// SPDX-License-Identifier: MIT
// The locks of the connection. The connection lock keeps every call on the
// open connection's interface handle from outliving the handle: freeing the
// interface releases the memory the handle points at, so a host thread that
// loaded the handle just before a close freed it would pass a dangling
// handle to the platform. The identity lock (lockIdentity, below) keeps the
// identity block from being written after it is freed.
//
// A call that uses the handle holds the lock shared, from loading the
// handle to the call's return; the release of the connection holds it
// exclusively. The release runs only once the acquisition thread has ended
// (or on that thread itself, after its loop), so an extended command sent
// from inside the host's callback takes the lock shared while no release
// waits on it, and a close can never deadlock on it. The acquisition
// thread's own reads need no lock: no release runs while they can be made.
//
// Threads: any. Holders of the connection lock call the transport only,
// never take the lock again.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "usb/transport.h"

namespace vqr {

// A shared hold with the handle loaded under it (NO_HANDLE when no
// connection is open).
class ConnectionUse {
public:
    ConnectionUse();
    UsbHandle usb() const { return usb_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    UsbHandle usb_;
};

// The exclusive hold under which the connection's handles are closed.
std::unique_lock<std::shared_mutex> lockConnectionForRelease();

// Flushes a pipe of the open connection, under a shared hold. False when
// no connection is open or the flush fails.
bool flushConnectionPipe(std::uint8_t pipeId);

// The hold under which the identity block (and the identifiers beside it)
// is filled, replaced or freed: by discovery, by command 10 and by the
// release, each on whichever thread runs it (the release may run on the
// acquisition thread). It serialises a command 10 of a host thread with
// the release that frees the block, and two commands 10 with each other.
// Never held together with the connection lock; holders take no other lock.
std::unique_lock<std::mutex> lockIdentity();

}  // namespace vqr
