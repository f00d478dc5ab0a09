// SPDX-License-Identifier: MIT
// The simulated world's inner record: the devices with their receivers,
// the open handles, the read slots, the faults and the log. One instance,
// guarded by one mutex; every function here expects the caller to hold it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/stream.h"
#include "usb/transport.h"

namespace vqr::sim::detail {

using Clock = std::chrono::steady_clock;

struct PipeState {
    EndpointConfig endpoint;
    PipePolicyValues policies;
    // A stall halted the pipe: it refuses every read until it is reset.
    // The endpoint's state, so it outlives the handles that saw it.
    bool halted = false;
};

// The receiver behind one device: firmware, memory, FPGA, registers, stream.
struct Receiver {
    bool speaksProtocol = false;  // the device carries the receiver's identifiers
    std::vector<std::uint8_t> memory;
    // Where the memory is kept between runs (VQR_SIM_MEMORY_FILE); empty:
    // it lives as long as the world.
    std::string memoryFile;
    std::uint8_t firmwareMajor = 0;
    std::uint8_t firmwareMinor = 0;
    std::uint8_t statusByte = 0;

    // FPGA loader: bytes taken since REQ_FPGA_BEGIN, and whether they are
    // so far exactly the carried image followed by the closing byte.
    bool loading = false;
    // The image it configures on: the scenario's, else the carried one.
    std::shared_ptr<const std::vector<std::uint8_t>> acceptedImage;
    std::uint64_t loaded = 0;
    bool loadIntact = false;
    bool configured = false;

    std::uint32_t tuningWord = 0;
    bool bandA = true;  // powers on in band A
    std::uint16_t controlValue = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;  // by target

    bool started = false;        // REQ_START seen, no REQ_STOP since
    bool awaitingFlush = false;  // the start's flush has not come yet
    Stream stream;
};

struct Device {
    DeviceConfig config;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<PipeState> pipes;
    Receiver receiver;
    bool removed = false;  // unplugged: no longer listed, every call on it fails
};

struct SlotState {
    enum class Phase { Idle, Outstanding, Completed, Cancelled, Failed };
    bool created = false;
    Phase phase = Phase::Idle;
    std::uint64_t sequence = 0;
    int device = -1;
    UsbHandle usb = NO_HANDLE;
    std::uint8_t pipeId = 0;
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;
    bool stalled = false;
    std::optional<std::uint32_t> shortBytes;
    std::uint32_t transferred = 0;
    bool stalls = false;         // PipeStall: ends with an error at its turn
    bool endedAtIssue = false;   // ReadAtOnce: completed inside slotQueueRead
    std::uint32_t failure = 0;   // Failed: the platform error it ended with
    // When the read could first be reported complete, and when a poll first
    // reported it (not yet: nullopt); for the timings of takeReadTimings.
    Clock::time_point readyAt{};
    std::optional<Clock::time_point> noticedAt;
};

template <typename Fault>
struct FaultRule {
    Fault fault;
    int matches = 0;
};

struct ListState {
    InterfaceClass interfaceClass;
    std::vector<int> members;  // device indices
};

struct UsbHandleState {
    int device;
    DeviceHandle parent;
};

struct World {
    std::uint64_t generation = 0;
    bool wasReset = false;  // set by every sim::reset; the environment is then not read
    Clock::time_point epoch = Clock::now();
    Pacing pacing = Pacing::RealTime;
    std::vector<Device> devices;

    std::map<std::uintptr_t, ListState> lists;
    std::map<std::uintptr_t, int> deviceHandles;  // to device index
    std::map<std::uintptr_t, UsbHandleState> usbHandles;
    std::uint32_t nextSerial = 1;

    std::array<SlotState, SLOT_COUNT> slots;
    std::uint64_t nextReadSequence = 0;
    std::uint64_t logReadBase = 0;  // issue sequence of log.reads[0]

    std::vector<FaultRule<ControlFault>> controlFaults;
    std::vector<FaultRule<PlatformFault>> platformFaults;

    Log log;
    bool memoryLog = true;
    Counters counters;
    bool timingReads = false;
    std::vector<ReadTiming> readTimings;
    std::chrono::milliseconds waitFloor{0};  // sim::lengthenWaits
};

std::mutex& worldMutex();
World& world();

// What a platform layer waiting for a read (slotWait) sleeps on, with the
// world's lock; notified when a read ends and when the stream's time may
// have changed (a control transfer or a flush).
std::condition_variable& readWaiters();

// A new world from a scenario (its generation set by the caller).
void buildWorld(World& w, const Scenario& scenario);

// The receiver that the single-device accessors mean, or nullptr.
Device* mainDevice(World& w);

enum class HandleKind : std::uintptr_t { List = 1, Device = 2, Usb = 3 };
std::uintptr_t newHandle(World& w, HandleKind kind);

// The device behind an interface handle, or nullptr (counted as an unknown
// handle).
Device* deviceOfUsb(World& w, UsbHandle usb, int* index = nullptr);
// The same for a device that is still plugged in: nullptr also (not
// counted) once it has been removed.
Device* presentDeviceOfUsb(World& w, UsbHandle usb, int* index = nullptr);

// Counts a platform operation against the fault rules of its kind; the
// rule that fires, if any. `argument` is what rules of the kind match on.
const PlatformFault* platformFaultFires(World& w, PlatformFault::Kind kind,
                                        std::optional<std::uint32_t> argument = std::nullopt);

double secondsSinceEpoch(const World& w, Clock::time_point now);

// Keeps the receiver's non-volatile memory in its file, whole: written
// beside and renamed over, so a crash never leaves half a memory.
bool saveMemoryFile(const Receiver& r);
// Fills the memory from its file when the file is a regular file of
// exactly the memory's size (reading no more than that); creates the file
// from the memory when there is none. False when something exists by that
// name but cannot be used (a device, a folder, a file of another size).
bool loadMemoryFile(Receiver& r);

// Log keeping (memory and file).
void recordControl(World& w, int device, const std::uint8_t setup[8], const std::uint8_t* data, std::size_t dataLength,
                   bool ok, std::uint32_t transferred);
void recordFlush(World& w, int device, std::uint8_t pipeId, bool ok);
void recordReadIssue(World& w, const ReadRecord& record);
// Updates the read's record once it has ended.
void recordReadEnd(World& w, const ReadRecord& record);
void recordHandle(World& w, const char* event, int device, bool ok);

// Starts or stops the receiver's stream as its state now asks.
void updateStream(Receiver& receiver, Clock::time_point now);

// The pipe of a device with the given address, or nullptr.
PipeState* findPipe(Device& device, std::uint8_t pipeId);

// Cancels every read outstanding on the interface (it is being freed).
void cancelReadsOf(World& w, UsbHandle usb);
// Unplugs a device: it is no longer listed, and every read outstanding on
// it ends with an error.
void removeDevice(World& w, int device);

}  // namespace vqr::sim::detail
