// SPDX-License-Identifier: MIT
#include "sim/world.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "core/byte_order.h"
#include "core/text.h"
#include "sim/log_file.h"

namespace vqr::sim {

namespace detail {

namespace {

// Reads at most four digits and stops early at the first character that is not a hex digit or at
// the end of the path: "061b" gives 0x061B, "17#" gives 0x17, and no digit at all gives 0. Four
// digits fill the 16-bit value exactly, so it cannot overflow.
std::uint16_t parseHex4(const std::u16string& path, std::size_t at) {
    std::uint16_t value = 0;
    for (std::size_t k = at; k < at + 4 && k < path.size(); ++k) {
        const int digit = hexDigitValue(path[k]);
        if (digit < 0) break;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// The identifier after "vid_" / "pid_" in an interface path, 0 if absent.
std::uint16_t identifierAfter(const std::u16string& path, const std::u16string& key) {
    // The search runs on a lower-cased copy, so "VID_" matches too, but only while `key` itself is
    // in lower case. The position found is then used in the original path.
    const std::size_t at = asciiLower(path).find(key);
    return at == std::u16string::npos ? 0 : parseHex4(path, at + key.size());
}

// Policies are indexed by their platform number. The maximum transfer size comes from the device,
// not the endpoint, so both directions report the same one.
PipeState makePipe(const EndpointConfig& endpoint, std::uint32_t maximumTransferSize) {
    PipeState pipe;
    pipe.endpoint = endpoint;
    // The platform's defaults: partial reads allowed, the rest off.
    pipe.policies[POLICY_ALLOW_PARTIAL_READS] = isInPipe(endpoint.address) ? 1 : 0;
    pipe.policies[POLICY_MAXIMUM_TRANSFER_SIZE] = maximumTransferSize;
    return pipe;
}

}  // namespace

// Guards everything reachable from world(). It is a separate object, so reset() can replace the
// whole world while holding it.
std::mutex& worldMutex() {
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& readWaiters() {
    static std::condition_variable waiters;
    return waiters;
}

// The first call builds the default world. The reference stays the same across reset(), which
// assigns new contents to it, so pointers into those contents must not be kept beyond the lock.
World& world() {
    static World instance = [] {
        // What the world's users wait on is made first, so that it is
        // destroyed after the world: whatever stops those users before the
        // world goes (the library's unload) stops them before it goes too.
        readWaiters();
        World w;
        // Starting at 1 gives the handles of the first world a nonzero generation part.
        w.generation = 1;
        buildWorld(w, defaultScenario());
        return w;
    }();
    return instance;
}

// Fills a freshly constructed world: devices and fault rules are appended, never cleared, so
// calling this on a used world would add to what it has. The generation is left to the caller.
void buildWorld(World& w, const Scenario& scenario) {
    w.pacing = scenario.pacing;
    std::vector<std::uint8_t> memory = defaultMemory();
    // Only the start of the default contents is overlaid: 16 bytes given replace 0x0000 to 0x000F
    // and leave the identity record at 0x4000 alone. Bytes beyond 64 KiB are dropped.
    std::copy_n(scenario.memory.begin(), std::min(scenario.memory.size(), memory.size()), memory.begin());
    // Null records that the scenario names no image. Otherwise one immutable copy is shared by all
    // devices.
    const auto acceptedImage = scenario.fpgaImage.empty()
                                   ? nullptr
                                   : std::make_shared<const std::vector<std::uint8_t>>(scenario.fpgaImage);
    for (const DeviceConfig& config : scenario.devices) {
        Device d;
        d.config = config;
        d.vendorId = identifierAfter(config.path, u"vid_");
        d.productId = identifierAfter(config.path, u"pid_");
        for (const EndpointConfig& e : config.endpoints) d.pipes.push_back(makePipe(e, config.maximumTransferSize));
        Receiver& r = d.receiver;
        // Both identifiers must match. One missing from the path has been parsed as 0.
        r.speaksProtocol = d.vendorId == RECEIVER_VENDOR_ID && d.productId == RECEIVER_PRODUCT_ID;
        // Each device gets its own copy, so a write to one receiver's memory does not show in
        // another's.
        r.memory = memory;
        r.firmwareMajor = scenario.firmwareMajor;
        r.firmwareMinor = scenario.firmwareMinor;
        r.statusByte = scenario.statusByte;
        r.configured = scenario.fpgaLoaded;
        r.acceptedImage = acceptedImage;
        r.stream.configure(scenario.signal);
        w.devices.push_back(std::move(d));
    }
    // The 0 is the rule's match count, from which `occurrence` is judged.
    for (const ControlFault& f : scenario.controlFaults) w.controlFaults.push_back({f, 0});
    for (const PlatformFault& f : scenario.platformFaults) w.platformFaults.push_back({f, 0});
    w.epoch = Clock::now();
}

// The first match in configuration order wins, and an unplugged receiver still counts, so its
// state can be read after a removal. Null only when the world has no devices.
Device* mainDevice(World& w) {
    for (Device& d : w.devices)
        if (d.receiver.speaksProtocol) return &d;
    return w.devices.empty() ? nullptr : &w.devices.front();
}

// A handle carries the world's generation, so that one kept from an earlier
// world is not taken for a handle of this one: its upper 32 bits where
// handles are 64 bits wide, its low 8 bits in the top byte where they are
// 32 bits wide (the 32-bit Windows build), with fewer bits of serial.
std::uintptr_t newHandle(World& w, HandleKind kind) {
    const auto generation = static_cast<std::uintptr_t>(w.generation);
    const auto kindBits = static_cast<std::uintptr_t>(kind);
    if constexpr (sizeof(std::uintptr_t) >= 8) {
        // With generation 2 and serial 5 the handle is 0x00000002 in the upper half, then the kind
        // in bits 24 to 31, then 0x000005. The serial wraps after 2^24 handles.
        const std::uintptr_t serial = w.nextSerial++ & 0xFFFFFF;
        // The shift is derived from the type's size, 32 here, because this branch is still
        // compiled in a 32-bit build, where a literal shift by 32 would be invalid.
        return ((generation & 0xFFFFFF) << (sizeof(std::uintptr_t) * 4)) | (kindBits << 24) | serial;
    } else {
        const std::uintptr_t serial = w.nextSerial++ & 0xFFFFF;
        // The kind has only bits 20 to 23 here, so its value must stay below 16 or it would run
        // into the generation.
        return ((generation & 0xFF) << 24) | (kindBits << 20) | serial;
    }
}

// Unplugged devices are returned as well; use presentDeviceOfUsb where the device must still be
// there. An unknown handle is counted and leaves *index untouched.
Device* deviceOfUsb(World& w, UsbHandle usb, int* index) {
    const auto it = w.usbHandles.find(usb);
    if (it == w.usbHandles.end()) {
        ++w.counters.unknownHandleCalls;
        return nullptr;
    }
    if (index != nullptr) *index = it->second.device;
    return &w.devices[static_cast<std::size_t>(it->second.device)];
}

// For a removed device the result is null, yet *index has been set, so a caller can still log
// which device it was.
Device* presentDeviceOfUsb(World& w, UsbHandle usb, int* index) {
    Device* d = deviceOfUsb(w, usb, index);
    return d != nullptr && !d->removed ? d : nullptr;
}

// Counts a match on each fitting rule and returns the one that fires, or null. The pointer leads
// into w.platformFaults, so it is good only until that list changes.
const PlatformFault* platformFaultFires(World& w, PlatformFault::Kind kind, std::optional<std::uint32_t> argument) {
    const PlatformFault* fired = nullptr;
    for (FaultRule<PlatformFault>& rule : w.platformFaults) {
        if (rule.fault.kind != kind) continue;
        // With an argument given, the rule's own argument selects what it applies to, such as a
        // pipe index. Without one it is not compared, as it is then data for the caller, such as a
        // byte count.
        if (argument) {
            // Rules on a policy match every policy when their argument is 0.
            const bool anyPolicy = (kind == PlatformFault::Kind::PolicyGet || kind == PlatformFault::Kind::PolicySet) &&
                                   rule.fault.argument == 0;
            // A rule skipped here is not counted, so its `occurrence` refers to matches with its
            // own argument only.
            if (!anyPolicy && rule.fault.argument != *argument) continue;
        }
        ++rule.matches;
        // The loop goes on after a hit so that later rules keep counting. Two flush rules with
        // occurrences 1 and 2 thus fail the first and the second flush. If several fire at once,
        // the last added wins.
        if (rule.fault.occurrence == 0 || rule.matches == rule.fault.occurrence) fired = &rule.fault;
    }
    return fired;
}

double secondsSinceEpoch(const World& w, Clock::time_point now) {
    return std::chrono::duration<double>(now - w.epoch).count();
}

void recordControl(World& w, int device, const std::uint8_t setup[8], const std::uint8_t* data, std::size_t dataLength,
                   bool ok, std::uint32_t transferred) {
    // Only the copy kept in memory depends on this flag; the file log is called either way.
    if (w.memoryLog) {
        ControlRecord record{};
        std::memcpy(record.setup, setup, 8);
        record.data.assign(data, data + dataLength);
        record.ok = ok;
        record.transferred = transferred;
        w.log.controls.push_back(std::move(record));
    }
    fileLogControl(secondsSinceEpoch(w, Clock::now()), device, setup, data, dataLength, ok, transferred);
}

void recordFlush(World& w, int device, std::uint8_t pipeId, bool ok) {
    // Counted even when the memory log is off.
    ++w.log.flushes;
    fileLogFlush(secondsSinceEpoch(w, Clock::now()), device, pipeId, ok);
}

void recordReadIssue(World& w, const ReadRecord& record) {
    // Reads are appended in issue order, so a read's place in the list is its sequence number less
    // logReadBase. recordReadEnd relies on this.
    if (w.memoryLog && record.sequence >= w.logReadBase) w.log.reads.push_back(record);
    fileLogReadIssue(secondsSinceEpoch(w, Clock::now()), record);
}

void recordReadEnd(World& w, const ReadRecord& record) {
    // After a clearLog() at sequence 7, read 9 is found at index 2. Read 5, issued before the
    // clearing, is skipped here; subtracting would wrap the unsigned index.
    if (w.memoryLog && record.sequence >= w.logReadBase) {
        const std::uint64_t index = record.sequence - w.logReadBase;
        // A read whose issue was not kept in memory has no entry to update.
        if (index < w.log.reads.size()) w.log.reads[index] = record;
    }
    fileLogReadEnd(secondsSinceEpoch(w, Clock::now()), record);
}

void recordHandle(World& w, const char* event, int device, bool ok) {
    fileLogHandle(secondsSinceEpoch(w, Clock::now()), event, device, ok);
}

// Call after any change to `started` or `configured`. It acts only on a transition, because
// calling begin() on a running stream would restart it with another marker pair.
void updateStream(Receiver& r, Clock::time_point now) {
    const bool shouldRun = r.started && r.configured;
    if (shouldRun && !r.stream.running()) r.stream.begin(r.bandA, now);
    if (!shouldRun && r.stream.running()) r.stream.end();
}

// The address includes the direction bit, so 0x81 and 0x01 are different pipes.
PipeState* findPipe(Device& device, std::uint8_t pipeId) {
    for (PipeState& p : device.pipes)
        if (p.endpoint.address == pipeId) return &p;
    return nullptr;
}

}  // namespace detail

using namespace detail;

// The upper-case option affects only the digits of the two identifiers, not "vid_", "pid_" or the
// class text.
std::u16string devicePath(std::uint16_t vendorId, std::uint16_t productId, int serial, bool upperCaseDigits) {
    const char* digits = upperCaseDigits ? HEX_DIGITS_UPPER : HEX_DIGITS_LOWER;
    auto hex4 = [&](std::uint16_t v) {
        std::u16string s;
        // Takes the digits from the top down, with leading zeros: 0x061B gives 0, 6, 1, b.
        for (int shift = 12; shift >= 0; shift -= 4) s.push_back(static_cast<char16_t>(digits[(v >> shift) & 0xF]));
        return s;
    };
    std::u16string serialText;
    // Digits come out lowest first and are put in front, always four of them: 1 gives "0001" and
    // 12345 gives "2345". The serial must not be negative.
    for (int k = 0, v = serial; k < 4; ++k, v /= 10)
        serialText.insert(serialText.begin(), static_cast<char16_t>(u'0' + v % 10));
    return u"\\\\?\\usb#vid_" + hex4(vendorId) + u"&pid_" + hex4(productId) + u"#" + serialText + u"#" +
           RECEIVER_INTERFACE_CLASS_TEXT;
}

std::vector<EndpointConfig> defaultEndpoints() {
    return {EndpointConfig{PIPE_TYPE_BULK, 0x81, 512, 0}, EndpointConfig{PIPE_TYPE_BULK, 0x01, 512, 0}};
}

std::vector<DeviceConfig> defaultDevices() {
    DeviceConfig receiver;
    receiver.path = devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
    return {receiver};
}

std::vector<std::uint8_t> defaultMemory() {
    std::vector<std::uint8_t> memory(SIM_MEMORY_BYTES, 0xFF);
    auto putLe32 = [&](std::size_t at, std::uint32_t v) { storeLittleEndian32(v, memory.data() + at); };
    const char identity[] = "VQR2710 SN 27100001";
    // Clears the whole field first, so that the text is followed by zeros instead of 0xFF.
    std::fill_n(memory.begin() + NV_IDENTITY, NV_IDENTITY_LENGTH, std::uint8_t{0});
    // Copies the 19 characters without the terminator; a longer text must still fit
    // NV_IDENTITY_LENGTH.
    std::copy_n(identity, sizeof identity - 1, memory.begin() + NV_IDENTITY);
    putLe32(NV_MEASURED_OFFSET, 12);  // Hz
    putLe32(NV_CLOCK_CORRECTION, static_cast<std::uint32_t>(SIM_DEFAULT_CLOCK_CORRECTION));  // Hz
    // Stores the float's bit pattern, not a converted number: -1.5f is 0xBFC00000, in memory 00 00
    // C0 BF.
    putLe32(NV_GAIN_CALIBRATION, std::bit_cast<std::uint32_t>(-1.5f));  // dB
    memory[NV_REVISION] = 1;  // revision 1.2
    memory[NV_REVISION + 1] = 2;
    return memory;
}

Scenario defaultScenario() {
    Scenario scenario;
    scenario.memory = defaultMemory();
    return scenario;
}

void reset(const Scenario& scenario) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    // Must be read before the assignment below wipes it. The increased number is what makes old
    // handles unknown in the new world.
    const std::uint64_t generation = w.generation + 1;
    w = World{};
    w.generation = generation;
    buildWorld(w, scenario);
    w.wasReset = true;
    fileLogReset(0.0, w.devices.size());
}

void addControlFault(const ControlFault& fault) {
    std::lock_guard<std::mutex> lock(worldMutex());
    world().controlFaults.push_back({fault, 0});
}

void addPlatformFault(const PlatformFault& fault) {
    std::lock_guard<std::mutex> lock(worldMutex());
    world().platformFaults.push_back({fault, 0});
}

void writeMemory(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(worldMutex());
    Device* d = mainDevice(world());
    if (d == nullptr) return;
    // The sum is formed in a wider type and then wrapped: two bytes written at 0xFFFF land at
    // 0xFFFF and 0x0000.
    for (std::size_t k = 0; k < bytes.size(); ++k) d->receiver.memory[(address + k) % SIM_MEMORY_BYTES] = bytes[k];
}

std::vector<std::uint8_t> readMemory(std::uint16_t address, std::size_t length) {
    std::lock_guard<std::mutex> lock(worldMutex());
    Device* d = mainDevice(world());
    if (d == nullptr) return {};
    std::vector<std::uint8_t> bytes(length);
    // A length above 64 KiB reads the memory round again from the start address.
    for (std::size_t k = 0; k < length; ++k) bytes[k] = d->receiver.memory[(address + k) % SIM_MEMORY_BYTES];
    return bytes;
}

Log log() {
    std::lock_guard<std::mutex> lock(worldMutex());
    // The copy is complete before the lock is released, so the caller's log no longer changes.
    return world().log;
}

void clearLog() {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    w.log = Log{};
    // Reads still outstanding keep their old sequence numbers, so their ends will not appear in
    // the cleared log.
    w.logReadBase = w.nextReadSequence;
}

std::optional<std::uint32_t> platformFaultArgument(PlatformFault::Kind kind) {
    std::lock_guard<std::mutex> lock(worldMutex());
    // Each call counts as one match, so ask once per simulated operation. No argument is passed,
    // hence rules of this kind match whatever theirs is.
    const PlatformFault* fired = platformFaultFires(world(), kind);
    if (fired == nullptr) return std::nullopt;
    return fired->argument;
}

Counters counters() {
    std::lock_guard<std::mutex> lock(worldMutex());
    return world().counters;
}

bool fpgaConfigured() {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    return d != nullptr && d->receiver.configured;
}

bool bandA() {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    // With no device the answer is band A.
    return d == nullptr || d->receiver.bandA;
}

std::uint32_t tuningWord() {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    return d == nullptr ? 0 : d->receiver.tuningWord;
}

bool streaming() {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    // Asks the stream itself, which updateStream starts and stops, not the flags behind it.
    return d != nullptr && d->receiver.stream.running();
}

std::vector<std::uint8_t> registerBlock(std::uint32_t target) {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    if (d == nullptr) return {};
    const auto it = d->receiver.blocks.find(target);
    return it == d->receiver.blocks.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::uint16_t controlValue() {
    std::lock_guard<std::mutex> lock(worldMutex());
    const Device* d = mainDevice(world());
    return d == nullptr ? 0 : d->receiver.controlValue;
}

std::optional<std::uint32_t> pipePolicy(std::uint8_t pipeId, std::uint32_t policy) {
    std::lock_guard<std::mutex> lock(worldMutex());
    Device* d = mainDevice(world());
    // Policy numbers start at 1 and index the array directly, so the range is checked before the
    // lookup below.
    if (d == nullptr || policy < 1 || policy > POLICY_COUNT) return std::nullopt;
    const PipeState* p = findPipe(*d, pipeId);
    if (p == nullptr) return std::nullopt;
    return p->policies[policy];
}

}  // namespace vqr::sim
