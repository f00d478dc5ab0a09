// SPDX-License-Identifier: MIT
// The kernel side of the USB link, emulated in user space with umockdev: a
// sysfs device and a device node for each device of the simulated world,
// and an ioctl handler that answers the usbfs requests libusb makes by
// passing every transfer to the simulated receiver (sim/).
//
// The handler runs on umockdev's own thread; the simulated world takes its
// own lock, so the plug-in's threads and the handler never share state but
// through the model. The program must run under umockdev-wrapper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace vqr::usbfs {

// Faults that only the kernel boundary can produce, counted over the bulk
// reads that the handler hands back (1-based).
struct KernelFault {
    enum class Kind {
        None,
        UrbError,  // that read comes back with a bus error (-EPROTO)
        Stall,     // that read and every later one on the pipe come back -EPIPE until the halt is cleared
        Vanish,    // after that read the device is gone: reads in flight end -ESHUTDOWN, every call fails -ENODEV
    };
    Kind kind = Kind::None;
    int read = 0;
};

// "urbError:N", "stall:N", "vanish:N"; nullopt for anything else.
std::optional<KernelFault> parseKernelFault(const std::string& text);

struct BedCounters {
    int readsHandedBack = 0;  // completed without error
    int readsFailed = 0;      // handed back with an error status
    int readsDiscarded = 0;
    int controls = 0;
};

// Builds the test bed for the devices of the simulated world, which the
// caller has set up (sim::reset or sim::configureFromEnvironment). A device
// that the world cannot open gets no device node. False with *error when
// umockdev is not active (not under umockdev-wrapper) or refuses a device.
bool startBed(const std::vector<sim::DeviceConfig>& devices, KernelFault fault, std::string* error);

BedCounters bedCounters();

// CPU time that the handler's thread (the emulated kernel) has used, in
// seconds; 0 before its first request.
double handlerCpuSeconds();

}  // namespace vqr::usbfs
