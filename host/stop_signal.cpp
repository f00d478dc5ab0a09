// SPDX-License-Identifier: MIT
#include "host/stop_signal.h"

#include <atomic>

#include "extio_client/platform.h"

namespace vqrhost {
using namespace extio_client;

namespace {

std::atomic<bool> stopFlag{false};

// From the platform's signal or console handler: lock-free, so
// async-signal-safe.
bool raiseStop() { return stopFlag.exchange(true); }

}  // namespace

void installStopHandlers() { installStopWatch(raiseStop); }

bool stopRequested() { return stopFlag.load(); }

void requestStop() { stopFlag.store(true); }

}  // namespace vqrhost
