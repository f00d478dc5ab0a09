// SPDX-License-Identifier: MIT
// The simulated receiver: the device side of the USB link, written from the
// receiver's point of view, and the "world" of devices that the simulated
// transport provider (sim/transport_sim.cpp) presents to the plug-in.
//
// Tests drive it through this interface; the simulated plug-in libraries
// configure it from a scenario file (docs/simulator.md). All functions are
// thread-safe: the model takes its own lock, and never calls into the
// plug-in while it holds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/vocabulary.h"

namespace vqr::sim {

// The receiver's device interface class as it stands in interface paths.
inline constexpr char16_t RECEIVER_INTERFACE_CLASS_TEXT[] = u"{f1eb5354-b8cc-4606-bb7a-19a072f03ef3}";

// The largest transfer that the platform takes on a pipe (its
// MAXIMUM_TRANSFER_SIZE policy) unless a device names another.
inline constexpr std::uint32_t SIM_DEFAULT_MAXIMUM_TRANSFER_SIZE = 2'097'152;

// Size of the non-volatile memory.
inline constexpr std::size_t SIM_MEMORY_BYTES = 65'536;

// The clock correction that the default memory stores, and the true clock
// deviation it compensates.
inline constexpr std::int32_t SIM_DEFAULT_CLOCK_CORRECTION = 208;
inline constexpr double SIM_DEFAULT_CLOCK_PPM = SIM_DEFAULT_CLOCK_CORRECTION / (NOMINAL_CLOCK_HZ / 1e6);

struct EndpointConfig {
    std::uint8_t type = 2;        // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint8_t address = 0x81;  // bit 7: IN
    std::uint16_t maximumPacketSize = 512;
    std::uint8_t interval = 0;
};

// The receiver's interface: one bulk IN pipe 0x81 and one bulk OUT pipe
// 0x01, 512-byte packets.
std::vector<EndpointConfig> defaultEndpoints();

struct DeviceConfig {
    // Interface path as the platform lists it, e.g.
    // \\?\usb#vid_1721&pid_061b#0001#{f1eb5354-b8cc-4606-bb7a-19a072f03ef3}
    // Only a device whose path carries the receiver's identifiers answers
    // the vendor requests; any other device stalls them.
    std::u16string path;
    bool openable = true;
    bool initialisable = true;
    // Open in another program: the device is present and listed, but every
    // open of its path is refused (as an exclusive open elsewhere refuses it).
    bool heldElsewhere = false;
    std::uint8_t speed = 3;  // high speed
    // What the platform reports as the pipes' MAXIMUM_TRANSFER_SIZE. With
    // RAW_IO on, a read longer than this, or not a whole number of maximum
    // packets, is refused at issue.
    std::uint32_t maximumTransferSize = SIM_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    std::vector<EndpointConfig> endpoints = defaultEndpoints();
};

// The path of a device interface with the given identifiers and serial.
std::u16string devicePath(std::uint16_t vendorId, std::uint16_t productId, int serial = 1,
                          bool upperCaseDigits = false);

// One receiver with the default interface, at devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID).
std::vector<DeviceConfig> defaultDevices();

struct Carrier {
    double frequencyHz;  // RF frequency
    double levelDbfs;    // amplitude relative to full scale
};

// The scenario file's named choices, each one list of X(Enumerator,
// "name in the file") from which the enum and its table of names come.
#define VQR_SIM_ENUMERATOR(identifier, name) identifier,

#define VQR_SIM_SIGNAL_SOURCES(X) \
    X(Scene, "scene")             \
    X(Counter, "counter")         \
    X(Replay, "replay")

#define VQR_SIM_PACINGS(X)    \
    X(RealTime, "realTime")   \
    X(Free, "free")           \
    X(Manual, "manual")

enum class SignalSource { VQR_SIM_SIGNAL_SOURCES(VQR_SIM_ENUMERATOR) };
enum class Pacing { VQR_SIM_PACINGS(VQR_SIM_ENUMERATOR) };

#define VQR_SIM_SIGNAL_SOURCE_ENTRY(identifier, name) {SignalSource::identifier, name},
#define VQR_SIM_PACING_ENTRY(identifier, name) {Pacing::identifier, name},
inline constexpr NamedCode<SignalSource> SIGNAL_SOURCES[] = {VQR_SIM_SIGNAL_SOURCES(VQR_SIM_SIGNAL_SOURCE_ENTRY)};
inline constexpr NamedCode<Pacing> PACINGS[] = {VQR_SIM_PACINGS(VQR_SIM_PACING_ENTRY)};
#undef VQR_SIM_SIGNAL_SOURCE_ENTRY
#undef VQR_SIM_PACING_ENTRY

struct SignalConfig {
    SignalSource source = SignalSource::Scene;
    std::vector<Carrier> carriers = {{7'010'000.0, -20.0}, {7'074'000.0, -30.0}, {7'150'000.0, -40.0}};
    double noiseDbfs = -80.0;  // total noise power; -200 or below: none
    // True clock deviation from NOMINAL_CLOCK_HZ. The default is the deviation
    // that the default memory's clock correction (+208 Hz) compensates.
    double clockPpm = SIM_DEFAULT_CLOCK_PPM;
    std::vector<std::uint8_t> replay;  // Replay: raw bulk bytes, repeated
    std::uint64_t seed = 1;
};

// A fault on control transfers. A rule matches a transfer by request code
// (and wValue when given); `occurrence` 0 applies it to every match, n > 0
// only to the n-th match (1-based) counted from when the rule was added.
//   Fail        the transfer fails; the receiver takes nothing in
//   ShortCount  the transfer succeeds with count `argument`; only the first
//               min(argument, wLength) data bytes move (either direction)
//   ReplyByte   byte 0 of an IN reply is replaced by `argument`
#define VQR_SIM_CONTROL_FAULT_KINDS(X) \
    X(Fail, "fail")                    \
    X(ShortCount, "shortCount")        \
    X(ReplyByte, "replyByte")

struct ControlFault {
    enum class Kind { VQR_SIM_CONTROL_FAULT_KINDS(VQR_SIM_ENUMERATOR) };
    Kind kind = Kind::Fail;
    std::optional<std::uint8_t> request;  // none: any request
    std::optional<std::uint16_t> value;
    int occurrence = 0;
    std::uint32_t argument = 0;  // ShortCount: the count reported; ReplyByte: the byte
};

// The kinds of platform fault, by their names in the scenario file:
//   listOpen          the device set cannot be obtained
//   enumerate         enumeration fails with a generic error (argument: member index)
//   detail            the detail call fails (argument: member index; each call counts)
//   slotCreate        a completion record cannot be created
//   readRefused       a read is refused at issue (argument: the error; 0 gives GEN_FAILURE)
//   readStalled       a read never completes (it ends only when cancelled)
//   readShort         a read completes with `argument` bytes
//   flush             a flush fails
//   policyGet         a policy read fails with a generic error (argument: policy, 0 any)
//   policySet         a policy write is rejected (argument: policy, 0 any)
//   deviceSpeed       the speed query fails
//   interfaceQuery    the interface descriptor query fails
//   pipeQuery         a pipe query fails (argument: pipe index)
//   alternateSetting  the current alternate setting cannot be read
//   readAtOnce        a read completes within the call that queues it (once the stream runs)
//   pipeStall         at its turn a read ends with an error and its pipe halts until reset
//   removal           the device is unplugged as this read is issued
//   nonzeroSuccess    platform layers only: a successful completion poll reports `argument`, not 0, in place of 1
#define VQR_SIM_PLATFORM_FAULT_KINDS(X)     \
    X(ListOpen, "listOpen")                 \
    X(Enumerate, "enumerate")               \
    X(Detail, "detail")                     \
    X(SlotCreate, "slotCreate")             \
    X(ReadRefused, "readRefused")           \
    X(ReadStalled, "readStalled")           \
    X(ReadShort, "readShort")               \
    X(Flush, "flush")                       \
    X(PolicyGet, "policyGet")               \
    X(PolicySet, "policySet")               \
    X(DeviceSpeed, "deviceSpeed")           \
    X(InterfaceQuery, "interfaceQuery")     \
    X(PipeQuery, "pipeQuery")               \
    X(AlternateSetting, "alternateSetting") \
    X(ReadAtOnce, "readAtOnce")             \
    X(PipeStall, "pipeStall")               \
    X(Removal, "removal")                   \
    X(NonzeroSuccess, "nonzeroSuccess")

// A fault on the bulk stream or a platform operation. `occurrence` counts
// matches of the rule as for ControlFault. Read faults match at issue.
struct PlatformFault {
    enum class Kind { VQR_SIM_PLATFORM_FAULT_KINDS(VQR_SIM_ENUMERATOR) };
    Kind kind;
    int occurrence = 0;
    std::uint32_t argument = 0;
};

#define VQR_SIM_CONTROL_FAULT_ENTRY(identifier, name) {ControlFault::Kind::identifier, name},
#define VQR_SIM_PLATFORM_FAULT_ENTRY(identifier, name) {PlatformFault::Kind::identifier, name},
inline constexpr NamedCode<ControlFault::Kind> CONTROL_FAULT_KINDS[] = {
    VQR_SIM_CONTROL_FAULT_KINDS(VQR_SIM_CONTROL_FAULT_ENTRY)};
inline constexpr NamedCode<PlatformFault::Kind> PLATFORM_FAULT_KINDS[] = {
    VQR_SIM_PLATFORM_FAULT_KINDS(VQR_SIM_PLATFORM_FAULT_ENTRY)};
#undef VQR_SIM_CONTROL_FAULT_ENTRY
#undef VQR_SIM_PLATFORM_FAULT_ENTRY

struct Scenario {
    // Default: one receiver. Empty: no device present.
    std::vector<DeviceConfig> devices = defaultDevices();
    // From address 0; what it leaves out holds the default contents.
    std::vector<std::uint8_t> memory;
    std::uint8_t firmwareMajor = 1;
    std::uint8_t firmwareMinor = 7;
    std::uint8_t statusByte = 0x5A;
    SignalConfig signal;
    Pacing pacing = Pacing::RealTime;
    std::vector<ControlFault> controlFaults;
    std::vector<PlatformFault> platformFaults;
    // Test shortcut: the FPGA is already configured at power-on, so a
    // stream can start without a download.
    bool fpgaLoaded = false;
    // The image that the simulated FPGA configures on. Empty: the one the
    // library carries (vqr_fpga_image), so that a library sending any other
    // image is refused, as a real receiver refuses a wrong one.
    std::vector<std::uint8_t> fpgaImage;
};

// The default contents of the non-volatile memory (64 KiB): an identity
// record at 0x4000, measured offset +12 Hz, clock correction +208 Hz, gain
// calibration -1.5 dB, revision 1.2; every other byte 0xFF.
std::vector<std::uint8_t> defaultMemory();

// The default scenario (what Scenario{} describes, with the memory spelt
// out): one receiver, plausible memory, firmware 1.07, a 40 m scene whose
// true clock runs fast by exactly the stored correction, real-time pacing,
// no faults.
Scenario defaultScenario();

// Replaces the whole world (devices, memory, faults, log, stream) with a
// new one built from the scenario. No handle of the old world stays valid:
// calls with them fail harmlessly.
void reset(const Scenario& scenario = defaultScenario());

// Adds faults to the running world.
void addControlFault(const ControlFault& fault);
void addPlatformFault(const PlatformFault& fault);

// Non-volatile memory of the receiver (the first device with the
// receiver's identifiers, else the first device). Addresses wrap at 64 KiB.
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
    std::uint64_t sequence;  // issue order, from 0
    int slot;
    std::uint32_t requested;
    bool pending;  // false: refused at issue
    bool completed;
    std::uint32_t transferred;
    // Sequence number of the first complex sample whose group begins in the
    // read, and the number of complex samples whose groups begin in it
    // (marker groups excluded). Counter and scene streams number every
    // sample; a replayed stream reports 0 samples.
    std::uint64_t firstSample;
    std::uint64_t samples;
    bool cancelled = false;   // ended by cancel (or by closing the interface)
    std::uint32_t error = 0;  // the value slotQueueRead returned
    std::uint32_t failure = 0;  // not 0: the read ended with this platform error (stall, removal)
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
    int devicesOpened = 0, devicesClosed = 0;  // deviceOpen / deviceClose
    int interfacesInitialised = 0, interfacesFreed = 0;
    int listsOpened = 0, listsClosed = 0;
    int slotsCreated = 0, slotsClosed = 0;
    int slotsClosedWhilePending = 0;  // must stay 0
    int readsOutstanding = 0;         // queued and not yet ended
    // A read queued on a slot without a record or with a read outstanding:
    // a bug of the caller, refused and counted.
    int readsMisissued = 0;
    // Calls with a handle that is not open (closed twice, or of an old world).
    int unknownHandleCalls = 0;
    // Waits for a read (transport::slotWait) that have ended, those of them
    // that ended at their time limit with the read not complete, those that
    // a wake (transport::slotWake) ended with the read not complete, and the
    // reads that a wait, not a poll, first reported complete.
    int slotWaits = 0;
    int slotWaitsTimedOut = 0;
    int slotWaitsWoken = 0;
    int readsNoticedByWait = 0;
};
Counters counters();

// --- Receiver state ------------------------------------------------------------

bool fpgaConfigured();
bool bandA();  // the receiver's current band
std::uint32_t tuningWord();
// True while the receiver sends (started and configured).
bool streaming();
// The last block written with the given 24-bit target (bytes 2..4 of the
// block, most significant first), or empty when none was.
std::vector<std::uint8_t> registerBlock(std::uint32_t target);
// The last control value that REQ_CONTROL_BYTE carried (its wValue).
std::uint16_t controlValue();
// A pipe policy's current value on the receiver's interface.
std::optional<std::uint32_t> pipePolicy(std::uint8_t pipeId, std::uint32_t policy);

// --- Stream ------------------------------------------------------------------

// Completes the oldest outstanding read (or the read with the given issue
// sequence) with `bytes` bytes (default: full), whatever the pacing. False
// when no such read is outstanding, when it is stalled, or when the
// receiver is not streaming.
bool completeRead(std::optional<std::uint64_t> sequence = std::nullopt,
                  std::optional<std::uint32_t> bytes = std::nullopt);

// As completeRead for the oldest outstanding read, but only once a
// platform layer is waiting for it in slotWait: the read then completes
// while that wait sleeps. False when no wait for it began within
// `patience`, or as completeRead.
bool completeAwaitedRead(std::chrono::milliseconds patience);

// Waits until a platform layer's wait (slotWait) sleeps (at once when one
// does), one for `slot`'s read when slot is a slot, so that what the caller
// does next lands inside it. False when none did within `patience`.
bool awaitSleepingWait(std::chrono::milliseconds patience, int slot = -1);

// Test shortcut: in the running world every wait lasts at least `floor`
// (those sleeping now too) unless its read completes or a wake comes,
// whatever limit its caller asks, so that what a test does inside a wait
// lands there however slow the machine. A new world's floor is zero: the
// caller's limit holds.
void lengthenWaits(std::chrono::milliseconds floor);

// Changes the running world's pacing (the reads outstanding keep their
// place; only when they complete changes).
void setPacing(Pacing pacing);

// How soon a platform layer took each completed read, in seconds, from the
// moment the read could first be reported complete (in real-time pacing
// when the stream had sent its last byte, else when it completed): to the
// first poll or wait that reported it complete (`noticed`) and to the next
// read queued on its slot (`requeued`).
struct ReadTiming {
    double noticed;
    double requeued;
};
// At most this many are kept until they are taken.
inline constexpr std::size_t SIM_READ_TIMINGS_KEPT = 1 << 16;
// Starts or stops keeping the timings in the running world (a new world
// keeps none): only a benchmark wants them, and their list would move the
// heap figures that the leak tests watch. Stopping drops what was kept.
void timeReads(bool on);
// The timings of the reads requeued since timing began or the timings
// were last taken, in the order requeued; clears them.
std::vector<ReadTiming> takeReadTimings();

// --- What a platform layer over the simulated provider needs -----------------
// (the WinUSB stand-ins under Wine): how a read ended, beyond what the
// transport's poll tells, and faults that only such a layer can act on.

// True when the read last queued on the slot ended within the queueing call
// (a ReadAtOnce fault); its poll then reports it complete.
bool readEndedAtIssue(int slot);
// The platform error with which the slot's read ended (a stall or the
// device's removal), or nullopt when it has not ended so. Such a read is
// never reported complete by the poll.
std::optional<std::uint32_t> readFailure(int slot);
// Counts one match of the rules of a kind, as the world's own operations
// do; the argument of the rule that fires, if any.
std::optional<std::uint32_t> platformFaultArgument(PlatformFault::Kind kind);

// Counter pattern: the sequence number carried by a decoded complex sample,
// or nullopt for a sample that cannot carry one (marker groups among them).
// Band A carries 48 bits of it, band B 31 bits.
std::optional<std::uint64_t> counterSequence(float i, float q, bool bandA);

// --- Scenario files and the log file (simulated plug-in libraries) ----------

// Parses a scenario file. On error returns nullopt and sets *error to
// "<file>:<line>: <what is wrong>".
std::optional<Scenario> loadScenarioFile(const std::string& path, std::string* error);
// From the environment: VQR_SIM_SCENARIO names the scenario file (absent:
// the default scenario), VQR_SIM_LOG the JSON-lines log file (absent: none).
// A scenario file that cannot be used is reported on stderr and leaves a
// world with no device.
void configureFromEnvironment();

// Writes the log as JSON lines to the file at path from now on (empty:
// stop). False when the file cannot be opened.
bool setLogFile(const std::string& path);

}  // namespace vqr::sim
