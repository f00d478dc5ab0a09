// SPDX-License-Identifier: MIT
#include "soapy/process_slot.h"

#include <mutex>
#include <stdexcept>

namespace vqrsoapy {

namespace {

// Tracks one process-wide claim and its holder's find result: construction claims, destruction
// releases.
std::mutex slotMutex;
bool taken = false;
SoapySDR::Kwargs published;

}  // namespace

ProcessSlot::ProcessSlot() {
    std::lock_guard lock(slotMutex);
    if (taken) {
        // Throwing from the constructor means no destructor runs, so the present holder's claim
        // stays intact.
        throw std::runtime_error("vqr2710: the receiver is already open in this process (the plug-in drives one "
                                 "receiver per process); close that device first");
    }
    taken = true;
    // Until publish is called, holder() returns empty Kwargs, which is distinct from nullopt for a
    // free slot.
    published.clear();
}

ProcessSlot::~ProcessSlot() {
    std::lock_guard lock(slotMutex);
    taken = false;
    published.clear();
}

void ProcessSlot::publish(const SoapySDR::Kwargs& findResult) {
    std::lock_guard lock(slotMutex);
    published = findResult;
}

std::optional<SoapySDR::Kwargs> ProcessSlot::holder() {
    std::lock_guard lock(slotMutex);
    if (!taken) return std::nullopt;
    return published;
}

}  // namespace vqrsoapy
