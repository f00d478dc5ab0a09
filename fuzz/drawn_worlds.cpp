// SPDX-License-Identifier: MIT
#include "fuzz/drawn_worlds.h"

#include <array>

#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/vendor_request.h"

namespace vqr::fuzz {

namespace {

using CF = sim::ControlFault;
using PF = sim::PlatformFault;

// Turns fuzz input into simulated scenarios: which devices sit on the bus and which control,
// platform or allocation failures strike. The two world builders start from quietWorld, draw
// foreign devices first and then place the receiver, because failure positions and allocation
// counts derive from how many members precede it. The device builders share nextSerial, which
// foreignDevices resets, so that call must come before a receiver is built. The draws consume one
// provider in sequence, so reordering them changes what a saved input means.
constexpr std::array<std::uint8_t, 11> REQUESTS = {REQ_EEPROM, REQ_FPGA_BEGIN, REQ_FPGA_DATA, REQ_FPGA_DONE,
                                                   REQ_FPGA_END, REQ_STOP, REQ_CONTROL_BYTE, REQ_STATUS,
                                                   REQ_REGISTER_WRITE, REQ_START, REQ_VERSION};

// Serial numbers keep the interface paths of one world apart.
int nextSerial = 1;

sim::DeviceConfig receiver(FuzzedDataProvider& in) {
    sim::DeviceConfig d;
    d.path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID, nextSerial++, in.ConsumeBool());
    return d;
}

// A device of the receiver's class that is not the receiver: near misses
// of its identifiers among them.
sim::DeviceConfig foreign(FuzzedDataProvider& in) {
    static constexpr std::uint16_t IDS[][2] = {{0x1721, 0x061A}, {0x1234, 0x061B}, {0x0000, 0x0000}, {0x1721, 0x161B}};
    const auto& id = IDS[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
    sim::DeviceConfig d;
    d.path = sim::devicePath(id[0], id[1], nextSerial++);
    return d;
}

std::vector<sim::DeviceConfig> foreignDevices(FuzzedDataProvider& in) {
    // Restarting the counter from the input makes a world depend on its input alone, not on how
    // many worlds the process built before. Starting at 9 with two foreign devices gives them 9
    // and 10, and the receiver then gets 11.
    nextSerial = in.ConsumeIntegralInRange(1, 9);
    std::vector<sim::DeviceConfig> devices;
    const int n = in.ConsumeIntegralInRange(0, 2);
    for (int k = 0; k < n; ++k) devices.push_back(foreign(in));
    return devices;
}

// maxOccurrence is inclusive and must be at least 1, since the provider aborts on a range whose
// minimum exceeds its maximum. A request of 0 leaves the fault's default request in place. Once
// the input is used up, each draw yields its minimum: Fail, value 0, occurrence 1 and argument 0.
CF controlFault(FuzzedDataProvider& in, std::uint8_t request, int maxOccurrence) {
    CF f;
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: f.kind = CF::Kind::Fail; break;
        case 1: f.kind = CF::Kind::ShortCount; break;
        default: f.kind = CF::Kind::ReplyByte; break;
    }
    if (request != 0) f.request = request;
    if (in.ConsumeIntegralInRange(0, 7) == 0) f.value = in.ConsumeIntegral<std::uint16_t>();
    f.occurrence = in.ConsumeIntegralInRange(1, maxOccurrence);
    f.argument = f.kind == CF::Kind::ShortCount ? in.ConsumeIntegralInRange<std::uint32_t>(0, 300)
                                                : in.ConsumeIntegral<std::uint8_t>();
    return f;
}

// A failure somewhere in the opening sequence after discovery.
void addOpeningFault(FuzzedDataProvider& in, sim::Scenario& s) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: {
            // The FPGA download: begin, one of its 38,348 data requests, done, end.
            static constexpr std::uint8_t DOWNLOAD[] = {REQ_FPGA_BEGIN, REQ_FPGA_DATA, REQ_FPGA_DONE, REQ_FPGA_END};
            const std::uint8_t request = DOWNLOAD[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
            // Of these four only the data request repeats within a download, so only it gets the
            // wide range: the fault can land on the first block, the last or one between. The
            // others are held to occurrence 1.
            s.controlFaults.push_back(controlFault(in, request, request == REQ_FPGA_DATA ? 38'348 : 1));
            break;
        }
        case 1: s.controlFaults.push_back(controlFault(in, REQ_EEPROM, 6)); break;
        case 2: s.controlFaults.push_back(controlFault(in, REQ_REGISTER_WRITE, 3)); break;
        case 3: s.controlFaults.push_back(controlFault(in, REQ_VERSION, 1)); break;
        case 4: {
            // Every request of one kind fails for the whole session.
            CF f = controlFault(in, REQUESTS[in.ConsumeIntegralInRange<std::size_t>(0, REQUESTS.size() - 1)], 1);
            // controlFault draws from 1 upwards and cannot produce this 0, so it is set
            // afterwards.
            f.occurrence = 0;
            s.controlFaults.push_back(f);
            break;
        }
        case 5: {
            static constexpr PF::Kind INTERFACE[] = {PF::Kind::DeviceSpeed, PF::Kind::InterfaceQuery,
                                                     PF::Kind::AlternateSetting, PF::Kind::PipeQuery};
            s.platformFaults.push_back({INTERFACE[in.ConsumeIntegralInRange<std::size_t>(0, 3)], 0,
                                        in.ConsumeIntegralInRange<std::uint32_t>(0, 2)});
            break;
        }
        case 6: {
            const PF::Kind kind = in.ConsumeBool() ? PF::Kind::PolicyGet : PF::Kind::PolicySet;
            s.platformFaults.push_back({kind, in.ConsumeIntegralInRange(0, 3), in.ConsumeIntegralInRange<std::uint32_t>(0, 9)});
            break;
        }
        case 7: s.platformFaults.push_back({PF::Kind::SlotCreate, in.ConsumeIntegralInRange(1, 64), 0}); break;
        case 8: s.platformFaults.push_back({PF::Kind::Flush, in.ConsumeIntegralInRange(1, 2), 0}); break;
        default: s.platformFaults.push_back(drawStreamFault(in)); break;
    }
}

}  // namespace

sim::Scenario quietWorld() {
    sim::Scenario s = sim::defaultScenario();
    s.signal.source = sim::SignalSource::Counter;
    s.pacing = sim::Pacing::Manual;
    return s;
}

FailingDiscovery drawFailingDiscovery(FuzzedDataProvider& in) {
    FailingDiscovery d;
    d.scenario = quietWorld();
    std::vector<sim::DeviceConfig> devices = foreignDevices(in);
    // Taken before a receiver is added, so it is both the number of foreign members and the index
    // the first receiver will get.
    const auto before = static_cast<std::uint32_t>(devices.size());
    // Failure is the default; only the case without a receiver changes it. The status stays 0
    // except for a device that opens but cannot be initialised.
    d.openResult = OPEN_FAILED;
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0:
            // Nothing that matches: every member is looked at and passed over.
            d.openResult = OPEN_NOT_FOUND;
            break;
        case 1:
            devices.push_back(receiver(in));
            d.scenario.platformFaults.push_back({PF::Kind::ListOpen, 0, 0});
            break;
        case 2:
        case 3: {
            devices.push_back(receiver(in));
            const PF::Kind kind = in.ConsumeBool() ? PF::Kind::Enumerate : PF::Kind::Detail;
            // The inclusive bound lets the fault strike a foreign member or the receiver itself:
            // with two foreign devices the argument is 0, 1 or 2, and 2 is the receiver.
            d.scenario.platformFaults.push_back({kind, 0, in.ConsumeIntegralInRange<std::uint32_t>(0, before)});
            break;
        }
        case 4:
        case 5: {
            // A member with the receiver's identifiers that cannot be opened
            // or initialised ends the search, also with the receiver right
            // after it. (Another product's member is passed over unopened.)
            sim::DeviceConfig breaker = receiver(in);
            if (in.ConsumeBool()) {
                breaker.openable = false;
            } else {
                breaker.initialisable = false;
                d.status = STATUS_PIPE_ERROR;
            }
            devices.push_back(breaker);
            devices.push_back(receiver(in));
            break;
        }
        default:
            // Discovery's own buffers: two per member up to the receiver.
            devices.push_back(receiver(in));
            // With two foreign members this draws 1 to 6, where 5 and 6 fall on the receiver's own
            // buffers. It starts at 1 because 0 means that no allocation fails.
            d.scratchCountdown = in.ConsumeIntegralInRange<int>(1, 2 * static_cast<int>(before) + 2);
            break;
    }
    d.scenario.devices = devices;
    return d;
}

// The allocation count is fixed before the receiver joins the list, hence the added 1: two foreign
// members give 2 * 3 = 6. A device placed after the receiver is not counted.
OpeningWorld drawOpeningWorld(FuzzedDataProvider& in) {
    OpeningWorld world;
    sim::Scenario& s = world.scenario;
    s = quietWorld();
    std::vector<sim::DeviceConfig> devices = foreignDevices(in);
    // A detail buffer and a path for every member up to the receiver.
    world.discoveryAllocations = 2 * (static_cast<int>(devices.size()) + 1);
    devices.push_back(receiver(in));
    if (in.ConsumeBool()) {
        // Never reached: discovery stops at the receiver.
        sim::DeviceConfig after = foreign(in);
        after.openable = false;
        devices.push_back(after);
    }
    s.devices = devices;
    const int faults = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < faults; ++k) addOpeningFault(in, s);
    return world;
}

sim::ControlFault drawControlFault(FuzzedDataProvider& in) {
    // The range reaches one past the last index: picks 0 to 10 name a request, and 11 passes 0,
    // which leaves the request unset.
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, REQUESTS.size());
    return controlFault(in, pick < REQUESTS.size() ? REQUESTS[pick] : 0, 3);
}

sim::PlatformFault drawStreamFault(FuzzedDataProvider& in) {
    // Reads keep this occurrence of 1 to 80; a flush replaces it with 1 or 2 below, after the
    // wider draw has already consumed input.
    PF f{PF::Kind::Flush, in.ConsumeIntegralInRange(1, 80), 0};
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: f.occurrence = in.ConsumeIntegralInRange(1, 2); break;
        case 1:
            f.kind = PF::Kind::ReadRefused;
            f.argument = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint32_t>();
            break;
        case 2: f.kind = PF::Kind::ReadStalled; break;
        default:
            f.kind = PF::Kind::ReadShort;
            f.argument = in.ConsumeIntegralInRange<std::uint32_t>(0, static_cast<std::uint32_t>(READ_SIZE));
            break;
    }
    return f;
}

}  // namespace vqr::fuzz
