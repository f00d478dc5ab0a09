// SPDX-License-Identifier: MIT
// Many sessions, one after another in one process as a host runs them,
// against a receiver that misbehaves at random: failed and short requests,
// wrong replies, refused, short (also inside a group) and stalled reads,
// failed pipe policies and flushes, missing slot records and memory, several
// devices on the bus.
// After every session: the exports answer, the status code is one that the
// injected failures can cause, nothing is left open or running, and every
// sample that the ring handed to the decoder reached the callback once and
// in order (the counter pattern numbers them).
//
// A second soak restarts the stream at random moments while groups are cut
// short and completed reads wait undecoded (see its own section).
//
// The faults come from a fixed seed, printed at the start; VQR_SOAK_SEED
// replays another, VQR_SOAK_CYCLES and VQR_SOAK_SECONDS lengthen the run.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "tests/stream/watchdog.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"
#include "usb/scratch.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using namespace std::chrono_literals;
using testing::BlockRecorder;
using testing::Watchdog;
using CF = sim::ControlFault;
using PF = sim::PlatformFault;

constexpr std::int32_t FREQUENCY = 7'000'000;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

int threadsOfProcess() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// The count once the threads that were just joined have left: a joined
// thread's task can stay listed for a moment after the join returned (the
// kernel wakes the joiner before it removes the task), so a count taken at
// once may see it. A thread that lives on stays listed and is found.
int threadsOfProcessOnceSettled(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int n = threadsOfProcess();
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threadsOfProcess();
    }
    return n;
}

// --- one session's plan ----------------------------------------------------------

struct Plan {
    sim::Scenario scenario;
    bool bandA = true;
    bool manual = false;         // Manual pacing, with a stop and a start mid-stream
    bool stopBeforeClose = false;
    bool expectOpen = true;
    int scratchCountdown = 0;
    std::set<std::uint8_t> codes = {STATUS_OK};  // what statusCode may hold afterwards
    std::vector<std::string> faults;             // names, for the report
    // How the host behaves around the session (hostHabits).
    int initHWAt = -1;        // the HostStep before which InitHW is called; -1: never
    bool busyHost = false;    // host threads calling exports at random all along
    std::uint64_t busySeed = 0;
    std::vector<std::string> habits;  // names, for the report
};

// The moments of a session at which the host may do something unasked.
enum HostStep { BEFORE_OPEN, AFTER_OPEN, WHILE_STREAMING, BEFORE_CLOSE, HOST_STEPS };

// What the busy host's threads may leave in statusCode once the plug-in is
// closed (or before it opened): a tuning or a status request without a
// connection. While it is open they succeed, or meet the session's faults.
const std::set<std::uint8_t> CODES_OF_CALLS_WHILE_CLOSED = {STATUS_TUNE_ERROR, STATUS_CONTROL_ERROR,
                                                            STATUS_REGISTER_ERROR};

// The status codes that a failure of the request may leave.
std::set<std::uint8_t> codesOf(std::uint8_t request) {
    switch (request) {
        case REQ_EEPROM: return {STATUS_EEPROM_ERROR};
        case REQ_VERSION: return {STATUS_CONTROL_ERROR};
        case REQ_FPGA_BEGIN:
        case REQ_FPGA_DONE: return {STATUS_FPGA_ERROR};
        case REQ_FPGA_DATA: return {STATUS_CONTROL_ERROR, STATUS_FPGA_ERROR};
        case REQ_FPGA_END:
        case REQ_STOP: return {STATUS_ACK_ERROR};
        // Blocks record 15; the tuning block 5, which SetHWLO turns into 11.
        case REQ_REGISTER_WRITE: return {STATUS_REGISTER_ERROR, STATUS_CONTROL_ERROR, STATUS_TUNE_ERROR};
        case REQ_START: return {STATUS_CONTROL_ERROR};
        default: return {};
    }
}

class Draw {
public:
    explicit Draw(std::uint64_t seed) : random_(seed) {}

    int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
    bool chance(int percent) { return upTo(99) < percent; }

    Plan plan() {
        Plan p;
        p.scenario = sim::defaultScenario();
        p.scenario.signal.source = sim::SignalSource::Counter;
        p.manual = chance(30);
        p.scenario.pacing = p.manual ? sim::Pacing::Manual : sim::Pacing::Free;
        p.bandA = chance(50);
        p.stopBeforeClose = !p.manual && chance(50);
        devices(p);
        const int faults = upTo(3);
        for (int k = 0; k < faults; ++k) fault(p);
        hostHabits(p);
        return p;
    }

private:
    // A host that calls InitHW at some moment of the session, and one whose
    // other threads call exports at random meanwhile, unserialised.
    void hostHabits(Plan& p) {
        if (chance(30)) p.initHWAt = upTo(HOST_STEPS - 1);
        p.busyHost = chance(30);
        p.busySeed = random_();
        if (p.initHWAt >= 0) p.habits.push_back("InitHW during the session");
        if (p.busyHost) p.habits.push_back("busy host threads");
    }

    sim::DeviceConfig device(std::uint16_t vid, std::uint16_t pid) {
        sim::DeviceConfig d;
        d.path = sim::devicePath(vid, pid, serial_++, chance(50));
        return d;
    }

    void devices(Plan& p) {
        std::vector<sim::DeviceConfig>& devices = p.scenario.devices;
        devices.clear();
        const int foreign = upTo(2);
        for (int k = 0; k < foreign; ++k) devices.push_back(device(0x1721, 0x061A));
        // Discovery's buffers for every member up to the receiver.
        discoveryAllocations_ = 2 * (foreign + 1);
        switch (upTo(9)) {
            case 0:
                p.expectOpen = false;  // no receiver at all
                p.faults.push_back("no receiver");
                return;
            case 1: {
                sim::DeviceConfig blocked = device(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
                blocked.openable = false;
                devices.push_back(blocked);
                p.expectOpen = false;
                p.faults.push_back("unopenable device");
                break;
            }
            case 2: {
                // The receiver's own identifiers: another product's member
                // is passed over unopened.
                sim::DeviceConfig blocked = device(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
                blocked.initialisable = false;
                devices.push_back(blocked);
                p.expectOpen = false;
                p.codes.insert(STATUS_PIPE_ERROR);
                p.faults.push_back("uninitialisable device");
                break;
            }
            default: break;
        }
        devices.push_back(device(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID));
    }

    void control(Plan& p, std::uint8_t request, int maxOccurrence, const char* name) {
        CF f;
        f.kind = static_cast<CF::Kind>(upTo(2));
        f.request = request;
        f.occurrence = 1 + upTo(maxOccurrence - 1);
        f.argument = f.kind == CF::Kind::ShortCount ? static_cast<std::uint32_t>(upTo(20)) : static_cast<std::uint32_t>(upTo(255));
        p.scenario.controlFaults.push_back(f);
        p.codes.merge(codesOf(request));
        static const char* KINDS[] = {"failed", "short", "wrong reply to"};
        p.faults.push_back(std::string(KINDS[static_cast<int>(f.kind)]) + " " + name);
    }

    void platform(Plan& p, PF f, std::uint8_t code, const char* name) {
        p.scenario.platformFaults.push_back(f);
        if (code != 0) p.codes.insert(code);
        p.faults.push_back(name);
    }

    void fault(Plan& p) {
        switch (upTo(13)) {
            case 0: control(p, REQ_EEPROM, 8, "memory request"); break;
            case 1: control(p, REQ_VERSION, 1, "version request"); break;
            case 2: control(p, REQ_FPGA_BEGIN, 1, "FPGA begin"); break;
            case 3: control(p, REQ_FPGA_DATA, 38'348, "FPGA data request"); break;
            case 4: control(p, upTo(1) == 0 ? REQ_FPGA_DONE : REQ_FPGA_END, 1, "FPGA done or end"); break;
            case 5: control(p, REQ_REGISTER_WRITE, 6, "register block"); break;
            case 6: control(p, upTo(1) == 0 ? REQ_START : REQ_STOP, 2, "start or stop"); break;
            case 7: {
                const std::uint32_t error = upTo(3) == 0 ? PLATFORM_ERROR_IO_PENDING : 0;
                platform(p, {PF::Kind::ReadRefused, 1 + upTo(200), error}, 0, "refused read");
                break;
            }
            case 8: {
                // Whole groups, or any length, ending inside a group: the
                // next read goes on inside it. Only where no stop follows
                // before the close, since the receiver begins afresh at a
                // start and the cut group's samples are then never sent whole.
                const bool cut = !p.manual && chance(50);
                const std::uint32_t bytes = cut ? 1 + static_cast<std::uint32_t>(upTo(READ_SIZE - 2))
                                                : 8u * static_cast<std::uint32_t>(upTo(READ_SIZE / 8));
                platform(p, {PF::Kind::ReadShort, 1 + upTo(150), bytes}, 0, cut ? "short read of any length" : "short read");
                break;
            }
            case 9: platform(p, {PF::Kind::ReadStalled, 1 + upTo(200), 0}, 0, "stalled read"); break;
            case 10: {
                const PF::Kind kind = upTo(1) == 0 ? PF::Kind::PolicyGet : PF::Kind::PolicySet;
                platform(p, {kind, 0, static_cast<std::uint32_t>(upTo(9))}, STATUS_PIPE_ERROR, "failed pipe policy");
                break;
            }
            case 11: platform(p, {PF::Kind::Flush, 1 + upTo(1), 0}, STATUS_PIPE_ERROR, "failed flush"); break;
            case 12: platform(p, {PF::Kind::SlotCreate, 1 + upTo(63), 0}, STATUS_EVENT_ERROR, "no slot record"); break;
            default:
                // An allocation after discovery: the memory transfers and the
                // identity block (the gain read at open then records 14).
                p.scratchCountdown = discoveryAllocations_ + 1 + upTo(6);
                p.codes.insert(STATUS_EEPROM_ERROR);
                p.faults.push_back("no memory");
                break;
        }
    }

    std::mt19937_64 random_;
    int serial_ = 1;
    int discoveryAllocations_ = 2;
};

// --- what the receiver put into the ring ----------------------------------------

// The samples of the reads that the ring handed to the decoder, in ring
// order: a read was served once the read that replaced it in its slot was
// issued. The ring stops at the first read that did not complete.
std::vector<std::uint64_t> servedSamples(const sim::Log& log) {
    std::map<std::uint64_t, const sim::ReadRecord*> bySequence;
    for (const sim::ReadRecord& r : log.reads) bySequence[r.sequence] = &r;
    std::vector<std::uint64_t> samples;
    for (std::uint64_t s = 0;; ++s) {
        const auto read = bySequence.find(s);
        if (read == bySequence.end() || !read->second->completed) break;
        if (bySequence.count(s + SLOT_COUNT) == 0) break;
        for (std::uint64_t k = 0; k < read->second->samples; ++k) samples.push_back(read->second->firstSample + k);
    }
    return samples;
}

// Waits until every completed read that the ring can reach has been served.
void awaitServed(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const sim::Log log = sim::log();
        std::set<std::uint64_t> issued;
        for (const sim::ReadRecord& r : log.reads) issued.insert(r.sequence);
        bool pending = false;
        for (const sim::ReadRecord& r : log.reads) {
            if (!r.completed) break;  // the ring stops here
            pending = pending || issued.count(r.sequence + SLOT_COUNT) == 0;
        }
        if (!pending) return;
        std::this_thread::sleep_for(2ms);
    }
}

bool selectBand(bool bandA) {
    std::uint8_t block[7] = {static_cast<std::uint8_t>(bandA ? 0x08 : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    return Cmd_ExtIO(CMD_WRITE_REGISTER_BLOCK, block, &length) == 1;
}

// Host threads that call exports at random, unserialised, from before the
// open until after the close: tuning, the queries, InitHW and extended
// commands that read values or send a status request. None of them changes
// the stream (no start, stop, swap or band), takes memory, or leaves
// anything held, so the session's own checks still hold.
class UnserialisedCallers {
public:
    explicit UnserialisedCallers(const Plan& plan) {
        if (!plan.busyHost) return;
        for (int k = 0; k < 3; ++k) {
            threads_.emplace_back([this, seed = plan.busySeed + k] {
                std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
                while (!stop_.load()) {
                    call(random);
                    std::this_thread::sleep_for(200us);
                }
            });
        }
    }
    UnserialisedCallers(const UnserialisedCallers&) = delete;
    UnserialisedCallers& operator=(const UnserialisedCallers&) = delete;
    ~UnserialisedCallers() { stop(); }

    void stop() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }
    bool tuned() const { return tuned_.load(); }

private:
    void call(std::mt19937& random) {
        static constexpr std::int32_t CODES[] = {CMD_GET_OPEN_RESULT,      CMD_GET_DEVICE_STATUS, CMD_GET_DESCRIPTION,
                                                 CMD_GET_FIRMWARE_VERSION, CMD_IGNORED_FLAG,      CMD_GET_CORRECTED_CLOCK,
                                                 CMD_NO_OPERATION,         CMD_GET_SAMPLE_RATES};
        std::uint8_t buffer[DESCRIPTION_BUFFER_BYTES] = {};
        std::int32_t length = 0;
        switch (random() % 6) {
            case 0:
                SetHWLO(FREQUENCY);
                tuned_ = true;
                break;
            case 1:
                // Off: tuning again against the nominal clock, without a
                // read of the receiver's memory.
                Cmd_ExtIO(CMD_SET_CLOCK_CORRECTION, buffer, &length);
                break;
            case 2: {
                char name[10], model[10];
                std::int32_t type = 0;
                InitHW(name, model, &type);
                break;
            }
            case 3:
                GetHWLO();
                GetHWSR();
                GetStatus();
                break;
            default: Cmd_ExtIO(CODES[random() % std::size(CODES)], buffer, &length); break;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> tuned_{false};
    std::vector<std::thread> threads_;
};

struct Totals {
    int cycles = 0, opened = 0, compared = 0, faults = 0;
    std::uint64_t blocks = 0, samples = 0;
    std::map<std::string, int> byFault;
    std::map<std::string, int> byHabit;
};

class FaultSoak : public testing::ReceiverTest {
protected:
    // One session; false when a check failed.
    void cycle(const Plan& plan, Totals& totals) {
        sim::reset(plan.scenario);
        BlockRecorder::start(plan.bandA);
        SetCallbackVorn(BlockRecorder::callback());
        UnserialisedCallers callers(plan);
        hostHabit(plan, BEFORE_OPEN);
        scratchFailCountdown = plan.scratchCountdown;
        const bool opened = OpenHW();
        scratchFailCountdown = 0;
        EXPECT_EQ(opened, plan.expectOpen);

        bool coherent = false;
        if (opened) {
            ++totals.opened;
            hostHabit(plan, AFTER_OPEN);
            // The rate reported is the band's that the receiver took; a block
            // that did not reach it leaves the band as it was.
            const bool selected = selectBand(plan.bandA);
            expectedRate_ = selected ? (plan.bandA ? 192'000 : 6'144'000) : GetHWSR();
            SetHWLO(FREQUENCY);
            frequency_ = FREQUENCY;
            // The receiver sends in the band it was given; when a failure
            // kept the band block from it, its samples are not comparable.
            coherent = sim::bandA() == plan.bandA;
            StartHW(0);
            hostHabit(plan, WHILE_STREAMING);
            if (plan.manual) {
                for (int round = 0; round < 2; ++round) {
                    const int reads = 1 + static_cast<int>(totals.cycles % 5);
                    for (int k = 0; k < reads; ++k) sim::completeRead();
                    awaitServed(500ms);
                    if (round == 0) {
                        StopHW();
                        StartHW(0);
                    }
                }
            } else {
                // Until enough blocks arrived or the stream stopped moving.
                std::size_t seen = 0;
                while (BlockRecorder::waitForBlocks(seen + 1, 300ms) && BlockRecorder::blockCount() < 24) {
                    seen = BlockRecorder::blockCount();
                }
                if (plan.stopBeforeClose) StopHW();
            }
            hostHabit(plan, BEFORE_CLOSE);
            CloseHW();
        }
        callers.stop();
        if (callers.tuned()) frequency_ = FREQUENCY;

        expectAnswers(opened, plan);
        expectNothingLeft();
        const std::vector<testing::BlockRecord> blocks = BlockRecorder::blocks();
        for (const testing::BlockRecord& b : blocks) {
            EXPECT_EQ(b.count, 4 * BLOCK_SAMPLES);
            EXPECT_EQ(b.iqOffset, 0.0f);
            EXPECT_TRUE(plan.codes.count(static_cast<std::uint8_t>(b.status)) == 1) << "block status " << b.status;
        }
        totals.blocks += blocks.size();
        if (opened && coherent) {
            ++totals.compared;
            const std::vector<std::uint64_t> delivered = testing::concatenatedSequence(blocks);
            const std::vector<std::uint64_t> served = servedSamples(sim::log());
            totals.samples += delivered.size();
            ASSERT_LE(delivered.size(), served.size());
            EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), served.begin()))
                << "the delivered samples are not the served ones, in order";
            // All but the block still being filled and the read that the
            // close cut short (nothing is delivered once it is called); a
            // stop before the close may leave the last served reads undecoded.
            if (!plan.stopBeforeClose) {
                const std::size_t samplesPerRead = READ_SIZE / (plan.bandA ? 8 : 4);
                EXPECT_LT(served.size() - delivered.size(), std::size_t(BLOCK_SAMPLES) + samplesPerRead);
            }
        }
    }

    // InitHW at the plan's moment: it identifies the receiver and leaves the
    // session as it is.
    static void hostHabit(const Plan& plan, HostStep step) {
        if (plan.initHWAt != step) return;
        char name[10] = {}, model[10] = {};
        std::int32_t type = 0;
        EXPECT_TRUE(InitHW(name, model, &type));
        EXPECT_STREQ(name, "VQR2710");
        EXPECT_EQ(type, 7);
    }

    void expectAnswers(bool opened, const Plan& plan) {
        std::set<std::uint8_t> codes = plan.codes;
        if (plan.busyHost) codes.insert(CODES_OF_CALLS_WHILE_CLOSED.begin(), CODES_OF_CALLS_WHILE_CLOSED.end());
        EXPECT_TRUE(codes.count(state.statusCode.load()) == 1) << "status " << int(state.statusCode.load());
        EXPECT_EQ(GetHWLO(), frequency_);
        EXPECT_EQ(GetHWSR(), expectedRate_);
        EXPECT_EQ(GetStatus(), 0);
        std::uint8_t buffer[DESCRIPTION_BUFFER_BYTES] = {};
        std::int32_t length = 0;
        EXPECT_EQ(Cmd_ExtIO(CMD_GET_OPEN_RESULT, buffer, &length), 1);
        const std::int32_t openResult = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (buffer[3] << 24);
        EXPECT_EQ(openResult == OPEN_OK, opened);
        EXPECT_EQ(Cmd_ExtIO(CMD_GET_DESCRIPTION, buffer, &length), 1);
        EXPECT_EQ(length, DESCRIPTION_BUFFER_BYTES);
    }

    void expectNothingLeft() {
        testing::expectNothingLeftOpen();
        EXPECT_EQ(threadsOfProcessOnceSettled(threads_), threads_) << "threads of the process";
    }

    std::int32_t frequency_ = 9000;
    std::int32_t expectedRate_ = 192'000;  // the rate at load: band A's
    int threads_ = 0;
};

TEST_F(FaultSoak, SessionsLeaveNothingBehindAndLoseNoSample) {
    const std::uint64_t seed = fromEnvironment("VQR_SOAK_SEED", 27'102'710);
    const int maxCycles = static_cast<int>(fromEnvironment("VQR_SOAK_CYCLES", 40));
    const auto budget = std::chrono::seconds(fromEnvironment("VQR_SOAK_SECONDS", 60));
    std::printf("fault soak: seed %llu (VQR_SOAK_SEED), up to %d sessions or %lld s\n",
                static_cast<unsigned long long>(seed), maxCycles, static_cast<long long>(budget.count()));
    Watchdog watchdog("the fault soak", budget + 240s);
    threads_ = threadsOfProcess();

    Draw draw(seed);
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    while (totals.cycles < maxCycles && std::chrono::steady_clock::now() - start < budget) {
        const Plan plan = draw.plan();
        std::string names;
        for (const std::string& f : plan.faults) names += (names.empty() ? "" : ", ") + f;
        for (const std::string& h : plan.habits) names += (names.empty() ? "" : ", ") + h;
        SCOPED_TRACE("session " + std::to_string(totals.cycles) + " (" + (plan.manual ? "manual" : "free") +
                     ", band " + (plan.bandA ? "A" : "B") + "): " + (names.empty() ? "no faults" : names));
        cycle(plan, totals);
        ++totals.cycles;
        totals.faults += static_cast<int>(plan.faults.size());
        for (const std::string& f : plan.faults) ++totals.byFault[f];
        for (const std::string& h : plan.habits) ++totals.byHabit[h];
        if (HasFatalFailure()) break;
    }

    std::printf("fault soak: %d sessions, %d opened, %d compared sample by sample; %llu blocks, %llu samples; "
                "%d faults:",
                totals.cycles, totals.opened, totals.compared, static_cast<unsigned long long>(totals.blocks),
                static_cast<unsigned long long>(totals.samples), totals.faults);
    for (const auto& [name, n] : totals.byFault) std::printf(" %s %d;", name.c_str(), n);
    std::printf(" sessions with");
    for (const auto& [name, n] : totals.byHabit) std::printf(" %s %d;", name.c_str(), n);
    std::printf("\n");
    EXPECT_GE(totals.cycles, 5) << "too few sessions to call it a soak";
}

// --- restarts while cut groups are pending ------------------------------------
//
// A host that restarts the stream at random moments (StopHW then StartHW,
// StartHW alone, or the start request of command 25), while reads of any
// length end inside groups and its callback now and then holds the
// acquisition thread, so that completed reads, cut ones among them, wait
// undecoded across one restart or several. Every number that arrives was
// sent, the numbers only rise, they break only where a marker flags a
// sample (one per start), and only the marker groups' own samples carry
// none.

// Holds the acquisition thread in the host's callback until released.
class CallbackGate {
public:
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // True once the thread waits at the closed gate.
    bool holding() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }
    // In the callback.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = closed_;
        changed_.wait_for(lock, 10s, [this] { return !closed_; });
        waiting_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool waiting_ = false;
};

struct RestartStep {
    enum Kind { Read, Cut, Hold, Release, StopThenStart, StartAgain, StartRequest } kind;
    std::uint32_t bytes = 0;  // Cut
};

struct RestartPlan {
    bool bandA = true;
    std::vector<RestartStep> steps;
    int starts = 1;  // StartHW's own included
};

RestartPlan drawRestartPlan(std::mt19937_64& random) {
    auto upTo = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
    RestartPlan p;
    p.bandA = upTo(1) == 0;
    p.steps.push_back({RestartStep::Read});  // the first stream's pair and more
    bool held = false;
    const int steps = 8 + upTo(16);
    for (int k = 0; k < steps; ++k) {
        RestartStep step{RestartStep::Read};
        switch (upTo(9)) {
            case 0:
            case 1:
                step.kind = RestartStep::Cut;
                // Mostly near a group's size, from one byte to a read less one.
                step.bytes = upTo(2) == 0 ? 1 + std::uint32_t(upTo(READ_SIZE - 2))
                                          : 4'096 + std::uint32_t(1 + upTo(6));
                break;
            case 2:
                step.kind = held ? RestartStep::Release : RestartStep::Hold;
                held = !held;
                break;
            case 3:
            case 4: {
                static const RestartStep::Kind STARTS[] = {RestartStep::StopThenStart, RestartStep::StopThenStart,
                                                           RestartStep::StartAgain, RestartStep::StartRequest};
                // StopHW waits for the callback in progress, which a held
                // thread is in: while held the stream restarts without a stop.
                step.kind = held ? STARTS[2 + upTo(1)] : STARTS[upTo(3)];
                ++p.starts;
                // A whole read of each stream: its marker pair and more (a
                // stream of nothing but its pair shows no flag).
                p.steps.push_back(step);
                step = {RestartStep::Read};
                break;
            }
            default: break;
        }
        p.steps.push_back(step);
    }
    if (held) p.steps.push_back({RestartStep::Release});
    for (int k = 0; k < 2; ++k) p.steps.push_back({RestartStep::Read});
    return p;
}

// Completes the oldest outstanding read, waiting for the thread to have
// queued one.
bool completeOldest(std::optional<std::uint32_t> bytes) {
    for (int k = 0; k < 5000; ++k) {
        if (sim::completeRead(std::nullopt, bytes)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class RestartSoak : public testing::ReceiverTest {
protected:
    // One session; the counts of what it did go into the totals.
    void session(const RestartPlan& plan, int& reads, int& starts) {
        prepare(testing::counterScenario(sim::Pacing::Manual));
        BlockRecorder::start(plan.bandA, true);
        CallbackGate gate;
        BlockRecorder::setAfterBlock([&gate] { gate.pass(); });
        SetCallbackVorn(BlockRecorder::callback());
        ASSERT_TRUE(OpenHW());
        ASSERT_TRUE(selectBand(plan.bandA));
        StartHW(0);
        bool held = false;
        for (const RestartStep& step : plan.steps) {
            switch (step.kind) {
                case RestartStep::Read: ASSERT_TRUE(completeOldest(std::nullopt)); break;
                case RestartStep::Cut: ASSERT_TRUE(completeOldest(step.bytes)); break;
                case RestartStep::Hold:
                    // The next block holds the thread: whole reads until it does.
                    gate.close();
                    for (int k = 0; k < 4 && !gate.holding(); ++k) {
                        ASSERT_TRUE(completeOldest(std::nullopt));
                        for (int t = 0; t < 500 && !gate.holding(); ++t) std::this_thread::sleep_for(1ms);
                    }
                    ASSERT_TRUE(gate.holding());
                    held = true;
                    break;
                case RestartStep::Release:
                    gate.open();
                    held = false;
                    break;
                default: {
                    // A read the thread has not served yet would pass by
                    // undecoded while stopped; a held thread serves none.
                    if (!held) awaitServed(2s);
                    if (step.kind == RestartStep::StopThenStart) StopHW();
                    if (step.kind == RestartStep::StartRequest) {
                        std::uint8_t unused[4] = {};
                        std::int32_t length = 0;
                        ASSERT_EQ(Cmd_ExtIO(CMD_SEND_START, unused, &length), 1);
                    } else {
                        StartHW(0);
                    }
                    break;
                }
            }
        }
        gate.open();
        awaitServed(5s);
        const std::vector<std::uint64_t> served = servedSamples(sim::log());
        BlockRecorder::waitForBlocks(served.size() / BLOCK_SAMPLES > 0 ? served.size() / BLOCK_SAMPLES - 1 : 0, 5s);
        StopHW();
        CloseHW();
        testing::expectNothingLeftOpen();

        const testing::RunCheck r = testing::checkRuns(BlockRecorder::blocks(), plan.bandA, served);
        EXPECT_EQ(r.unsent, 0u);
        EXPECT_EQ(r.backwards, 0u);
        EXPECT_EQ(r.unflaggedBreaks, 0u);
        EXPECT_EQ(r.flags, std::size_t(plan.starts)) << "one flagged sample per start";
        EXPECT_EQ(r.unnumbered, r.flags * (plan.bandA ? 2 : 4)) << "only the marker groups' own samples";
        // All but the block being filled and each stream's unfinished group.
        EXPECT_LE(served.size() - r.numbered, std::size_t(BLOCK_SAMPLES) + 2 * std::size_t(plan.starts));
        EXPECT_TRUE(testing::recordedAlerts().empty());
        reads += static_cast<int>(sim::log().reads.size()) - SLOT_COUNT;
        starts += plan.starts;
    }
};

TEST_F(RestartSoak, RestartsWhileCutGroupsArePendingBreakTheOrderOnlyAtTheirMarkers) {
    const std::uint64_t seed = fromEnvironment("VQR_SOAK_SEED", 27'102'710);
    const int maxSessions = static_cast<int>(fromEnvironment("VQR_SOAK_CYCLES", 25));
    const auto budget = std::chrono::seconds(fromEnvironment("VQR_SOAK_SECONDS", 20));
    std::printf("restart soak: seed %llu (VQR_SOAK_SEED), up to %d sessions or %lld s\n",
                static_cast<unsigned long long>(seed), maxSessions, static_cast<long long>(budget.count()));
    Watchdog watchdog("the restart soak", budget + 240s);
    std::mt19937_64 random(seed);
    int sessions = 0, reads = 0, starts = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sessions < maxSessions && std::chrono::steady_clock::now() - start < budget) {
        const RestartPlan plan = drawRestartPlan(random);
        SCOPED_TRACE("session " + std::to_string(sessions) + ", band " + (plan.bandA ? "A" : "B") + ", " +
                     std::to_string(plan.steps.size()) + " steps, " + std::to_string(plan.starts) + " starts");
        session(plan, reads, starts);
        ++sessions;
        if (HasFailure()) break;
    }
    std::printf("restart soak: %d sessions, %d reads served, %d starts\n", sessions, reads, starts);
    EXPECT_GE(sessions, 5) << "too few sessions to call it a soak";
}

}  // namespace
}  // namespace vqr
