// SPDX-License-Identifier: MIT
// Cmd_ExtIO with any code, buffer and length against the simulated receiver,
// with failures of the receiver and the platform drawn from the input:
// before the first session, during one (idle or streaming, with reads
// completing on the acquisition thread) and after it. Every call is checked
// against the command's contract (fuzz/command_contract.h); failed opens,
// opens and closes are checked too, and nothing may stay open after a close.
// Now and then the host's callback tries to open again from inside: that
// must fail and change nothing.
//
// The process keeps one plug-in and one simulated world across inputs, as a
// host does: a successful OpenHW (the FPGA download and its fixed pauses)
// and CloseHW (its pause) take hundreds of milliseconds, so sessions open
// and close only every few thousand inputs. An input therefore replays
// exactly only from the same history; the expectations do not depend on it.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "fuzz/command_contract.h"
#include "fuzz/drawn_worlds.h"
#include "fuzz/fuzz_check.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "usb/scratch.h"

namespace {

using namespace vqr;

constexpr std::uint64_t INPUTS_PER_OPEN = 4000;
constexpr std::uint64_t INPUTS_BEFORE_CLOSE = 1500;
constexpr std::uint64_t INPUTS_PER_WORLD = 20;
// Fault rules stay in the world once added; a session that has gathered
// this many is closed, and the next one starts from a new world.
constexpr int RULES_PER_WORLD = 3000;

struct Harness {
    bool open = false;
    bool everOpened = false;
    std::uint64_t input = 0;
    std::uint64_t openedAt = 0;
    std::uint64_t failedOpenAt = 0;
    int rules = 0;
    // What the run covered, printed at its end.
    long sessions = 0, failedOpens = 0, closes = 0, faults = 0;
    long commandsOpen = 0, commandsClosed = 0, readsCompleted = 0;
};
Harness h;

std::atomic<int> badBlocks{0};

// An OpenHW that the host makes inside its callback, armed by the input:
// it must fail and leave the connection as it was.
std::atomic<bool> openInNextCallback{false};
std::atomic<long> reentries{0};
std::atomic<int> badReentries{0};

bool storedStatus(std::int32_t code) {
    switch (code) {
        case STATUS_OK:
        case STATUS_PIPE_ERROR:
        case STATUS_CONTROL_ERROR:
        case STATUS_FPGA_ERROR:
        case STATUS_ACK_ERROR:
        case STATUS_TUNE_ERROR:
        case STATUS_EVENT_ERROR:
        case STATUS_EEPROM_ERROR:
        case STATUS_REGISTER_ERROR: return true;
        default: return false;
    }
}

// Runs on the acquisition thread.
void EXTIO_CALL onBlock(std::int32_t count, std::int32_t status, float iqOffset, float*, std::uint8_t*) {
    if (count != 4 * BLOCK_SAMPLES || iqOffset != 0.0f || !storedStatus(status)) ++badBlocks;
    if (openInNextCallback.exchange(false)) {
        const UsbHandle usb = state.usbHandle.load();
        if (OpenHW() || state.usbHandle.load() != usb) ++badReentries;
        ++reentries;
    }
}

// A garbled stream (short reads that cut groups) may show messages; they
// must not block the run.
void onAlert(const char*) {}

void requireNothingOpen(const char* after) {
    const sim::Counters k = sim::counters();
    FUZZ_REQUIRE(k.devicesOpened == k.devicesClosed && k.interfacesInitialised == k.interfacesFreed &&
                     k.listsOpened == k.listsClosed && k.slotsCreated == k.slotsClosed,
                 "%s: devices %d/%d, interfaces %d/%d, lists %d/%d, slots %d/%d", after, k.devicesOpened,
                 k.devicesClosed, k.interfacesInitialised, k.interfacesFreed, k.listsOpened, k.listsClosed,
                 k.slotsCreated, k.slotsClosed);
    FUZZ_REQUIRE(k.slotsClosedWhilePending == 0 && k.readsOutstanding == 0 && k.readsMisissued == 0 &&
                     k.unknownHandleCalls == 0,
                 "%s: closed while pending %d, outstanding %d, misissued %d, unknown handles %d", after,
                 k.slotsClosedWhilePending, k.readsOutstanding, k.readsMisissued, k.unknownHandleCalls);
    FUZZ_REQUIRE(state.hardwareOpen.load() == 0 && state.acquisitionRunning.load() == 0 &&
                     !state.acquisitionThread.joinable() && state.usbHandle.load() == NO_HANDLE,
                 "%s: open %d, running %d", after, state.hardwareOpen.load(), state.acquisitionRunning.load());
}

// --- sessions ----------------------------------------------------------------

void failingOpen(FuzzedDataProvider& in) {
    const fuzz::FailingDiscovery d = fuzz::drawFailingDiscovery(in);
    sim::reset(d.scenario);
    h.rules = 0;
    scratchFailCountdown = d.scratchCountdown;
    const bool opened = OpenHW();
    scratchFailCountdown = 0;
    FUZZ_REQUIRE(!opened, "opened a world without a reachable receiver");
    FUZZ_REQUIRE(state.openResult.load() == d.openResult, "open result %d, expected %d", state.openResult.load(),
                 d.openResult);
    FUZZ_REQUIRE(state.statusCode.load() == d.status, "status %d, expected %d", state.statusCode.load(), d.status);
    requireNothingOpen("failed OpenHW");
    ++h.failedOpens;
    h.failedOpenAt = h.input;
}

void successfulOpen(FuzzedDataProvider& in) {
    const fuzz::OpeningWorld world = fuzz::drawOpeningWorld(in);
    sim::reset(world.scenario);
    h.rules = static_cast<int>(world.scenario.controlFaults.size() + world.scenario.platformFaults.size());
    if (in.ConsumeBool()) scratchFailCountdown = world.discoveryAllocations + in.ConsumeIntegralInRange(1, 8);
    const bool opened = OpenHW();
    scratchFailCountdown = 0;
    FUZZ_REQUIRE(opened && state.openResult.load() == OPEN_OK && state.hardwareOpen.load() == 1,
                 "OpenHW %d, open result %d", opened, state.openResult.load());
    FUZZ_REQUIRE(storedStatus(state.statusCode.load()), "status %d", state.statusCode.load());
    h.open = true;
    h.everOpened = true;
    h.openedAt = h.input;
    ++h.sessions;
}

void close() {
    CloseHW();
    requireNothingOpen("CloseHW");
    FUZZ_REQUIRE(state.identityBlock == nullptr, "identity block kept after the release");
    h.open = false;
    ++h.closes;
}

void closeAtExit() {
    if (h.open) CloseHW();
    std::fprintf(stderr,
                 "cmd_extio: %llu inputs; %ld sessions opened, %ld closed, %ld failed opens; %ld faults added; "
                 "%ld commands in a session, %ld without; %ld reads completed; %ld opens inside the callback\n",
                 static_cast<unsigned long long>(h.input), h.sessions, h.closes, h.failedOpens, h.faults,
                 h.commandsOpen, h.commandsClosed, h.readsCompleted, reentries.load());
}

void setFrequency(FuzzedDataProvider& in) {
    const std::uint8_t before = state.statusCode.load();
    const std::int32_t frequency = in.ConsumeIntegral<std::int32_t>();
    const std::int32_t r = SetHWLO(frequency);
    FUZZ_REQUIRE(r == 0 || r == 1, "SetHWLO returned %d", r);
    FUZZ_REQUIRE(r == 1 ? state.statusCode.load() == STATUS_TUNE_ERROR : state.statusCode.load() == before,
                 "SetHWLO %d left status %d", r, state.statusCode.load());
    FUZZ_REQUIRE(GetHWLO() == frequency, "GetHWLO %d after %d", GetHWLO(), frequency);
    if (!h.open) FUZZ_REQUIRE(r == 1, "tuned without a connection");
}

void completeReads(FuzzedDataProvider& in) {
    const int n = in.ConsumeIntegralInRange(1, 4);
    for (int k = 0; k < n; ++k) {
        std::optional<std::uint32_t> bytes;
        if (in.ConsumeBool()) bytes = in.ConsumeIntegralInRange<std::uint32_t>(0, READ_SIZE);
        if (sim::completeRead(std::nullopt, bytes)) ++h.readsCompleted;
    }
}

void sessionStep(FuzzedDataProvider& in) {
    const int op = in.ConsumeIntegralInRange(0, 15);
    if (h.open) {
        const bool mayClose = h.input - h.openedAt >= INPUTS_BEFORE_CLOSE;
        if (h.rules > RULES_PER_WORLD || (op == 0 && mayClose)) {
            close();
            return;
        }
        switch (op) {
            case 1: FUZZ_REQUIRE(StartHW(in.ConsumeIntegral<std::int32_t>()) == BLOCK_SAMPLES, "StartHW"); break;
            case 2: StopHW(); break;
            case 3: setFrequency(in); break;
            case 4:
            case 5: completeReads(in); break;
            case 6: openInNextCallback = true; break;
            default: break;
        }
        return;
    }
    const bool mayOpen = !h.everOpened || h.input - h.openedAt >= INPUTS_PER_OPEN;
    switch (op) {
        case 0:
            if (mayOpen) successfulOpen(in);
            break;
        case 1:
            // Building a world costs far more than the rest of an input.
            if (h.input - h.failedOpenAt >= INPUTS_PER_WORLD) failingOpen(in);
            break;
        case 2: setFrequency(in); break;
        case 3: {
            FUZZ_REQUIRE(StartHW(0) == BLOCK_SAMPLES, "StartHW while closed");
            StopHW();
            FUZZ_REQUIRE(state.statusCode.load() == STATUS_ACK_ERROR, "StopHW while closed left %d",
                         state.statusCode.load());
            CloseHW();
            requireNothingOpen("CloseHW while closed");
            break;
        }
        case 4: {
            char name[10] = {};
            char model[10] = {};
            std::int32_t type = 0;
            FUZZ_REQUIRE(InitHW(name, model, &type) && type == 7 && std::strcmp(name, "VQR2710") == 0 &&
                             std::strcmp(model, "1") == 0,
                         "InitHW");
            break;
        }
        default: break;
    }
}

// --- faults and commands -----------------------------------------------------

void addFaults(FuzzedDataProvider& in) {
    const int n = in.ConsumeIntegralInRange(0, 2);
    for (int k = 0; k < n; ++k) {
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            sim::addPlatformFault(fuzz::drawStreamFault(in));
        } else {
            sim::addControlFault(fuzz::drawControlFault(in));
        }
        ++h.rules;
        ++h.faults;
    }
}

std::int32_t drawCode(FuzzedDataProvider& in) {
    static constexpr std::int32_t COMMANDS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                13, 14, 15, 16, 17, 18, 19, 23, 25, 28, 29};
    static constexpr std::int32_t OTHERS[] = {0, 20, 21, 22, 24, 26, 27, 30, 31, -1,
                                              std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()};
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: return in.ConsumeIntegral<std::int32_t>();
        case 1: return in.PickValueInArray(OTHERS);
        default: return in.PickValueInArray(COMMANDS);
    }
}

std::int32_t drawLength(FuzzedDataProvider& in, std::int32_t code) {
    if (code != CMD_WRITE_REGISTER_BLOCK || in.ConsumeIntegralInRange(0, 7) == 0) {
        return in.ConsumeIntegral<std::int32_t>();
    }
    // Register blocks: the usual short ones, the high bits that the command
    // ignores but echoes, and blocks beyond the 8-bit count.
    std::int32_t length = in.ConsumeIntegralInRange<std::int32_t>(0, 40);
    if (in.ConsumeBool()) length += in.ConsumeIntegralInRange<std::int32_t>(1, 4) << 16;
    if (in.ConsumeIntegralInRange(0, 3) == 0) length += in.ConsumeIntegralInRange<std::int32_t>(200, 600);
    return length;
}

void runCommand(FuzzedDataProvider& in) {
    fuzz::CommandCall c;
    c.code = drawCode(in);
    c.lengthOnEntry = drawLength(in, c.code);
    const std::size_t bytes = fuzz::commandBufferBytes(c.code, c.lengthOnEntry);
    c.before = in.ConsumeBytes<std::uint8_t>(bytes);
    c.before.resize(bytes, 0xA5);

    // Exactly the bytes the command may touch, and a length of exactly 4.
    auto* buffer = new std::uint8_t[bytes];
    if (bytes != 0) std::memcpy(buffer, c.before.data(), bytes);
    auto* length = new std::int32_t(c.lengthOnEntry);

    c.statusBefore = state.statusCode.load();
    c.connected = state.usbHandle.load() != NO_HANDLE;
    c.scratchMayFail = scratchFailCountdown.load() > 0;
    c.bandABefore = state.requestedBandA.load();
    c.rateBefore = state.sampleRate.load();
    const std::size_t requestsBefore = sim::log().controls.size();
    ++(c.connected ? h.commandsOpen : h.commandsClosed);
    c.result = Cmd_ExtIO(c.code, buffer, length);
    c.requestsSent = sim::log().controls.size() - requestsBefore;
    if (c.requestsSent == 1) {
        const sim::ControlRecord sent = sim::log().controls.back();
        c.blockTaken = sent.ok && sent.transferred >= 1;
    }
    c.lengthBack = *length;
    c.statusAfter = state.statusCode.load();
    c.after = buffer;
    fuzz::checkCommand(c);
    delete length;
    delete[] buffer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The world exists from here on; the exit handler registered after it
    // runs before it is torn down, and closes a session still open.
    sim::reset(fuzz::quietWorld());
    std::atexit(closeAtExit);
    setAlertRecorder(onAlert);
    SetCallbackVorn(onBlock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    ++h.input;
    sim::clearLog();

    sessionStep(in);
    if (h.open) addFaults(in);
    if (in.ConsumeIntegralInRange(0, 7) == 0) scratchFailCountdown = in.ConsumeIntegralInRange(1, 3);
    const int commands = in.ConsumeIntegralInRange(1, 6);
    for (int k = 0; k < commands && in.remaining_bytes() > 0; ++k) {
        runCommand(in);
        if (h.open && in.ConsumeIntegralInRange(0, 3) == 0) completeReads(in);
    }
    scratchFailCountdown = 0;
    FUZZ_REQUIRE(badBlocks.load() == 0, "a block arrived with a wrong count, offset or status");
    FUZZ_REQUIRE(badReentries.load() == 0, "an OpenHW inside the callback succeeded or changed the connection");
    FUZZ_REQUIRE(GetStatus() == 0, "GetStatus");
    const std::int32_t rate = GetHWSR();
    FUZZ_REQUIRE(rate == BAND_A_SAMPLE_RATE || rate == BAND_B_SAMPLE_RATE, "GetHWSR %d", rate);
    return 0;
}
