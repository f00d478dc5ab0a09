// The simulated receiver: the device side of the USB link, written from the
// receiver's point of view, and the "world" of devices that the simulated
// transport provider (sim/transport_sim.cpp) presents to the plug-in.
//
// Tests drive it through this interface; the simulated plug-in libraries
// configure it from a scenario file (docs/simulator.md). All functions are
// thread-safe: the model takes its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vqr::sim {

inline constexpr std::uint16_t RECEIVER_VID = 0x1721;
inline constexpr std::uint16_t RECEIVER_PID = 0x061B;

struct EndpointConfig {
    std::uint8_t type = 2;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint8_t address = 0x81;  // bit 7: IN
    std::uint16_t maximumPacketSize = 512;
    std::uint8_t interval = 0;
};

struct DeviceConfig {
    // Interface path as the platform lists it, e.g.
    // \\?\usb#vid_1721&pid_061b#0001#{f1eb5354-b8cc-4606-bb7a-19a072f03ef3}
    std::u16string path;
    bool openable = true;
    bool initialisable = true;
    std::uint8_t speed = 3;  // high speed
    std::vector<EndpointConfig> endpoints = {{2, 0x81, 512, 0}, {2, 0x01, 512, 0}};
};

// The path of a device interface with the given identifiers and serial.
std::u16string devicePath(std::uint16_t vendorId, std::uint16_t productId, int serial = 1,
                          bool upperCaseDigits = false);

struct Carrier {
    double frequencyHz;  // RF frequency
    double levelDbfs;    // amplitude relative to full scale
};

enum class SignalSource { Scene, Counter, Replay };
enum class Pacing { RealTime, Free, Manual };

struct SignalConfig {
    SignalSource source = SignalSource::Scene;
    std::vector<Carrier> carriers = {{7'010'000.0, -20.0}, {7'074'000.0, -30.0}, {7'150'000.0, -40.0}};
    double noiseDbfs = -80.0;
    double clockPpm = 0.0;  // true clock deviation from 122.88 MHz
    std::vector<std::uint8_t> replay;  // Replay: raw bulk bytes, repeated
    std::uint64_t seed = 1;
};

// A fault on control transfers. A rule matches a transfer by request code
// (and wValue when given); `occurrence` 0 applies it to every match, n > 0
// only to the n-th match (1-based) counted from when the rule was added.
struct ControlFault {
    enum class Kind { Fail, ShortCount, ReplyByte };
    Kind kind = Kind::Fail;
    std::optional<std::uint8_t> request;  // none: any request
    std::optional<std::uint16_t> value;
    int occurrence = 0;
    std::uint32_t argument = 0;  // ShortCount: the count reported; ReplyByte: the byte
};

// A fault on the bulk stream or a platform operation. `occurrence` counts
// as for ControlFault (per kind).
struct PlatformFault {
    enum class Kind {
        ListOpen,        // the device set cannot be obtained
        Enumerate,       // enumeration fails with a generic error (argument: member index)
        Detail,          // the detail call fails (argument: member index)
        SlotCreate,      // a completion record cannot be created
        ReadRefused,     // a read is refused at issue (not pending)
        ReadStalled,     // a read never completes
        ReadShort,       // a read completes with `argument` bytes
        Flush,           // a flush fails
        PolicyGet,       // a policy read fails with a generic error (argument: policy)
        PolicySet,       // a policy write is rejected (argument: policy)
        DeviceSpeed,     // the speed query fails
        InterfaceQuery,  // the interface descriptor query fails
    };
    Kind kind;
    int occurrence = 0;
    std::uint32_t argument = 0;
};

struct Scenario {
    std::vector<DeviceConfig> devices;  // default: one receiver
    std::vector<std::uint8_t> memory;   // 64 KiB; default: plausible contents (see docs)
    std::uint8_t firmwareMajor = 1;
    std::uint8_t firmwareMinor = 7;
    std::uint8_t statusByte = 0x5A;
    SignalConfig signal;
    Pacing pacing = Pacing::RealTime;
    std::vector<ControlFault> controlFaults;
    std::vector<PlatformFault> platformFaults;
};

// The default scenario: one receiver, plausible memory, firmware 1.07, a
// 40 m scene, real-time pacing, no faults.
Scenario defaultScenario();

// Replaces the whole world (devices, memory, faults, log, stream) with a
// new one built from the scenario. No handle of the old world stays valid.
void reset(const Scenario& scenario = defaultScenario());

// Adds faults to the running world.
void addControlFault(const ControlFault& fault);
void addPlatformFault(const PlatformFault& fault);

// Non-volatile memory of the (first) receiver.
void writeMemory(std::uint16_t address, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readMemory(std::uint16_t address, std::size_t length);

// --- What the receiver saw -------------------------------------------------

struct ControlRecord {
    std::uint8_t setup[8];
    std::vector<std::uint8_t> data;  // OUT: bytes sent; IN: bytes returned
    bool ok;
    std::uint32_t transferred;
};

struct ReadRecord {
    std::uint64_t sequence;      // issue order, from 0
    int slot;
    std::uint32_t requested;
    bool pending;                // false: refused at issue
    bool completed;
    std::uint32_t transferred;
    // Counter pattern: sequence number of the first complex sample in the
    // read, and the number of complex samples it carried (marker groups
    // excluded).
    std::uint64_t firstSample;
    std::uint64_t samples;
};

struct Log {
    std::vector<ControlRecord> controls;
    std::vector<ReadRecord> reads;
    int flushes = 0;
};
Log log();
void clearLog();

// --- Handles and records ----------------------------------------------------

struct Counters {
    int devicesOpened, devicesClosed;        // deviceOpen / deviceClose
    int interfacesInitialised, interfacesFreed;
    int listsOpened, listsClosed;
    int slotsCreated, slotsClosed;
    int slotsClosedWhilePending;             // must stay 0
    int readsOutstanding;                    // queued and not yet ended
};
Counters counters();

// --- Stream ------------------------------------------------------------------

bool fpgaConfigured();
bool bandA();           // the receiver's current band
std::uint32_t tuningWord();

// Manual pacing: completes the oldest outstanding read (or the read with the
// given issue sequence) with `bytes` bytes (default: full). False when no
// such read is outstanding.
bool completeRead(std::optional<std::uint64_t> sequence = std::nullopt,
                  std::optional<std::uint32_t> bytes = std::nullopt);

// Counter pattern: the sequence number carried by a decoded complex sample,
// or nullopt for a sample that cannot carry one.
std::optional<std::uint64_t> counterSequence(float i, float q, bool bandA);

// --- Scenario files and the log file (simulated plug-in libraries) ----------

// Parses a scenario file. On error returns nullopt and sets *error to
// "<file>:<line>: <what is wrong>".
std::optional<Scenario> loadScenarioFile(const std::string& path, std::string* error);
// From the environment: VQR_SIM_SCENARIO names the scenario file (absent:
// the default scenario), VQR_SIM_LOG the JSON-lines log file (absent: none).
void configureFromEnvironment();

}  // namespace vqr::sim
