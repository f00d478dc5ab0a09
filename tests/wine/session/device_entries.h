// SPDX-License-Identifier: MIT
// Under Wine a device path \\?\NAME opens when $WINEPREFIX/dosdevices/NAME
// exists (Wine looks NAME up in lower case). The session gives each
// simulated device that must open such an entry, so that the product's own
// CreateFileW opens it, and makes sure the others have none. Elsewhere the
// simulated provider opens paths itself and there is nothing to prepare.
// A device held by another program gets its entry too, and the session
// keeps it open without sharing, so the product's open meets the sharing
// violation that an exclusive open elsewhere gives.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

namespace vqr::session {

class DeviceEntries {
public:
    DeviceEntries() = default;
    DeviceEntries(const DeviceEntries&) = delete;
    DeviceEntries& operator=(const DeviceEntries&) = delete;
    // Removes the entries it created.
    ~DeviceEntries();

    bool prepare(const std::vector<sim::DeviceConfig>& devices, std::string* error);

private:
    std::vector<std::wstring> created_;
    std::vector<void*> held_;  // open file handles of the held devices' entries
};

}  // namespace vqr::session
