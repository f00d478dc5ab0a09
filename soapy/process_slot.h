// SPDX-License-Identifier: MIT
// The one receiver of this process. The plug-in keeps one receiver state
// per process, so the module lets one device at a time hold it; while a
// device holds it, a find reports that device instead of opening the
// plug-in a second time. Guarded by one mutex; any thread.
#pragma once

#include <SoapySDR/Types.hpp>

#include <optional>

namespace vqrsoapy {

class ProcessSlot {
public:
    // Takes the slot. Throws std::runtime_error when a device holds it.
    ProcessSlot();
    ~ProcessSlot();
    ProcessSlot(const ProcessSlot&) = delete;
    ProcessSlot& operator=(const ProcessSlot&) = delete;

    // What find reports while this slot is held.
    void publish(const SoapySDR::Kwargs& findResult);

    // The published find result of the holder, if a device holds the slot.
    static std::optional<SoapySDR::Kwargs> holder();
};

}  // namespace vqrsoapy
