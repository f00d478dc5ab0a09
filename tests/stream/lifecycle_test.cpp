// SPDX-License-Identifier: MIT
// Whole sessions through the entry points against the simulated receiver:
// the opening sequence the receiver sees, the status codes that blocks
// carry, and the open/close choices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "stream/acquisition.h"
#include "tests/support/fixture.h"
#include "tests/support/session.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using testing::BlockRecorder;
using testing::counterScenario;
using testing::ReceiverTest;
using testing::selectBand;

// The two index bytes, setup[4] and setup[5], are left out, so comparing sequences says nothing
// about them. The defaulted operator== is what lets EXPECT_EQ compare whole vectors of requests.
struct Request {
    std::uint8_t type, request;
    std::uint16_t value, length;
    bool operator==(const Request&) const = default;
};

std::vector<Request> requestsOf(const sim::Log& log) {
    std::vector<Request> out;
    for (const sim::ControlRecord& c : log.controls) {
        // A setup packet holds its 16-bit fields low byte first: bytes 0x4C, 0x40 at positions 2
        // and 3 give the value 0x404C. The shift and the OR produce an int, and list
        // initialization refuses to narrow that without the cast.
        out.push_back({c.setup[0], c.setup[1], static_cast<std::uint16_t>(c.setup[2] | (c.setup[3] << 8)),
                       static_cast<std::uint16_t>(c.setup[6] | (c.setup[7] << 8))});
    }
    return out;
}

// Type 0xC0 is a vendor request that reads from the device, 0x40 one that writes to it. With the
// default settings the list has 38,361 entries, and their order counts, because the tests compare
// it whole.
std::vector<Request> expectedOpenSequence() {
    std::vector<Request> r = {{0xC0, REQ_EEPROM, 0x4000, 32},
                              {0xC0, REQ_EEPROM, 0x404C, 2},
                              {0xC0, REQ_VERSION, 0, 2},
                              {0xC0, REQ_FPGA_BEGIN, 0, 1}};
    // Each FPGA data request repeats its length as its value. The configuration is 38,346 * 64 +
    // 56 + 1 = 2,454,201 bytes: the 57 bytes that do not fill a chunk go out as one request of 56
    // and one of 1.
    for (int k = 0; k < 38'346; ++k) r.push_back({0x40, REQ_FPGA_DATA, 64, 64});
    r.push_back({0x40, REQ_FPGA_DATA, 56, 56});
    r.push_back({0x40, REQ_FPGA_DATA, 1, 1});
    r.push_back({0xC0, REQ_FPGA_DONE, 0, 1});
    r.push_back({0xC0, REQ_FPGA_END, 0, 1});
    r.push_back({0x40, REQ_REGISTER_WRITE, 0, 18});
    r.push_back({0xC0, REQ_EEPROM, 0x4028, 4});
    r.push_back({0xC0, REQ_EEPROM, 0x4020, 4});
    r.push_back({0xC0, REQ_EEPROM, 0x4024, 4});
    // These two writes come just before the final CLEAR_FEATURE, so the tests below find their
    // data at size() - 3 and size() - 2. A request added after them would shift both indexes.
    r.push_back({0x40, REQ_REGISTER_WRITE, 0, 10});
    r.push_back({0x40, REQ_REGISTER_WRITE, 0, 7});
    // The ring's reset clears any halt of the bulk IN pipe (CLEAR_FEATURE).
    r.push_back({0x02, 0x01, 0, 0});
    return r;
}

// Runs the test body in a fresh directory, so FPGASettings.txt is ours.
class InTempDirectory {
public:
    // The old directory is remembered before the change, since the destructor must return to it.
    // The object's address is part of the name and the directory has to exist before it can become
    // the current one. The current directory belongs to the whole process, so anything else that
    // uses relative paths meanwhile is affected too.
    InTempDirectory() : previous_(std::filesystem::current_path()) {
        dir_ = std::filesystem::temp_directory_path() /
               ("vqr-lifecycle-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~InTempDirectory() {
        // Leave the directory before deleting it: some platforms refuse to remove a process's
        // current directory.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path previous_, dir_;
};

TEST_F(ReceiverTest, InitHWIdentifiesTheReceiver) {
    char name[16], model[16];
    // The buffers start full of 'x', without a terminator, so the string comparisons hold only if
    // InitHW writes the terminating zero itself.
    std::memset(name, 'x', sizeof name);
    std::memset(model, 'x', sizeof model);
    std::int32_t type = 0;
    EXPECT_TRUE(InitHW(name, model, &type));
    EXPECT_STREQ(name, "VQR2710");
    EXPECT_STREQ(model, "1");
    EXPECT_EQ(type, 7);
}

TEST_F(ReceiverTest, OpenWithoutReceiver) {
    sim::Scenario s = sim::defaultScenario();
    s.devices.clear();
    prepare(s);
    EXPECT_FALSE(OpenHW());
    // A failed open is told by the return value alone; the status code stays at STATUS_OK until
    // the tuning below fails.
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_EQ(GetHWLO(), 9000);
    EXPECT_EQ(GetHWSR(), 192'000);  // the band the decoder starts in
    // StartHW returns 12,288 even with nothing open, so a host cannot tell from the result whether
    // a stream began.
    EXPECT_EQ(StartHW(0), 12'288);
    EXPECT_EQ(SetHWLO(7'000'000), 1);  // no receiver: not tuned
    EXPECT_EQ(state.statusCode.load(), STATUS_TUNE_ERROR);
    // The requested frequency is kept although the tuning failed, so GetHWLO reports what the host
    // asked for and not what a receiver is tuned to.
    EXPECT_EQ(GetHWLO(), 7'000'000);
    std::uint8_t buffer[4];
    std::int32_t length = 0;
    EXPECT_EQ(Cmd_ExtIO(CMD_GET_OPEN_RESULT, buffer, &length), 1);
    // Read as a little-endian 32-bit two's complement number, these bytes are -2, the result of
    // the failed open.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    StopHW();  // nothing to stop: the request cannot be sent
    EXPECT_EQ(state.statusCode.load(), STATUS_ACK_ERROR);
    EXPECT_TRUE(sim::log().controls.empty());
}

TEST_F(ReceiverTest, OpeningSequenceWithDefaultSettings) {
    // This must come before OpenHW. In the empty directory no FPGASettings.txt is found, whatever
    // the directory the tests were started from contains.
    InTempDirectory here;
    prepare(counterScenario(sim::Pacing::Manual));
    ASSERT_TRUE(OpenHW());
    // The log is copied before CloseHW, so its last three entries are still those of the opening.
    const sim::Log log = sim::log();
    EXPECT_EQ(requestsOf(log), expectedOpenSequence());
    // The indexes below count back from the end in an unsigned type; with fewer than three records
    // they would wrap round and read far outside the vector, so the test stops here instead.
    ASSERT_GE(log.controls.size(), 3u);
    // In this block and the next, byte 5 equals the number of bytes after it: 4 in the ten-byte
    // block, 1 in the seven-byte one.
    EXPECT_EQ(log.controls[log.controls.size() - 3].data,
              (std::vector<std::uint8_t>{0, 0, 0x80, 0, 0, 4, 0xE2, 0x00, 0x1E, 0x00}));
    EXPECT_EQ(log.controls[log.controls.size() - 2].data, (std::vector<std::uint8_t>{0, 0, 0x40, 0, 0, 1, 0x00}));
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_TRUE(sim::fpgaConfigured());
    EXPECT_EQ(state.hardwareOpen.load(), 1);
    EXPECT_EQ(state.acquisitionRunning.load(), 1);
    CloseHW();
}

TEST_F(ReceiverTest, OpeningSequenceWithSettingsFile) {
    InTempDirectory here;
    {
        // The inner scope closes the stream, which puts the text on disk before OpenHW looks for
        // it.
        std::ofstream f("FPGASettings.txt");
        f << "; test settings\n01 0100\n02 00FF\n";
    }
    prepare(counterScenario(sim::Pacing::Manual));
    ASSERT_TRUE(OpenHW());
    const sim::Log log = sim::log();
    EXPECT_EQ(requestsOf(log), expectedOpenSequence());
    // The settings change data and not the sequence: against the defaults, E2 becomes FF and 1E
    // becomes 01 here, and the last byte of the next block goes from 00 to FF.
    EXPECT_EQ(log.controls[log.controls.size() - 3].data,
              (std::vector<std::uint8_t>{0, 0, 0x80, 0, 0, 4, 0xFF, 0x00, 0x01, 0x00}));
    EXPECT_EQ(log.controls[log.controls.size() - 2].data, (std::vector<std::uint8_t>{0, 0, 0x40, 0, 0, 1, 0xFF}));
    CloseHW();
}

// The first blocks after an open in which one step failed carry its code.
struct OpenFaultCase {
    const char* name;
    std::vector<sim::ControlFault> controlFaults;
    std::vector<sim::PlatformFault> platformFaults;
    // Expected in the state right after the open and again in every block recorded.
    std::uint8_t status;
    // This can be false while threadRuns is true: after a failed FPGA configuration the
    // acquisition runs, but no data arrives for it.
    bool streams;     // the receiver sends once started
    bool threadRuns;  // the acquisition started
};

class OpenFaults : public ReceiverTest, public ::testing::WithParamInterface<OpenFaultCase> {};

TEST_P(OpenFaults, FirstBlocksCarryTheCode) {
    const OpenFaultCase& c = GetParam();
    sim::Scenario s = counterScenario();
    s.controlFaults = c.controlFaults;
    s.platformFaults = c.platformFaults;
    prepare(s);
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    // OpenHW succeeds in all of these cases. A failed step is reported through the status code,
    // not by refusing the open.
    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(state.statusCode.load(), c.status);
    StartHW(0);
    if (c.streams) {
        ASSERT_TRUE(BlockRecorder::waitForBlocks(2));
        for (const auto& b : BlockRecorder::blocks()) EXPECT_EQ(b.status, c.status);
    } else {
        // Absence cannot be waited for, so the test gives unwanted blocks 50 ms to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(BlockRecorder::blockCount(), 0u);
    }
    EXPECT_EQ(state.acquisitionRunning.load(), c.threadRuns ? 1 : 0);
    EXPECT_EQ(state.eventsCreated, c.threadRuns ? 1 : 0);
    if (!c.threadRuns) {
        // StartHW did nothing: no start request reached the receiver.
        for (const auto& r : requestsOf(sim::log())) EXPECT_NE(r.request, REQ_START);
    }
    CloseHW();
    // The totals must balance after a partial open as well: when the creation of a slot is
    // refused, the slots made before it still have to be closed.
    const sim::Counters k = sim::counters();
    EXPECT_EQ(k.devicesOpened, k.devicesClosed);
    EXPECT_EQ(k.slotsCreated, k.slotsClosed);
}

using CF = sim::ControlFault;
using PF = sim::PlatformFault;
// The register-write fault hits the first such write, the 18-byte one, and reports 17 bytes.
// GainCountZero names 0x4028 to single out one of the five EEPROM reads. A wrong reply to
// REQ_FPGA_END still leaves a receiver that streams, unlike a refused begin or a failed chunk.
// SlotRecordRefused is the one case in which the acquisition does not run.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFaults,
    ::testing::Values(
        OpenFaultCase{"None", {}, {}, STATUS_OK, true, true},
        OpenFaultCase{"FpgaBeginRefused", {{CF::Kind::ReplyByte, REQ_FPGA_BEGIN, {}, 0, 0x00}}, {}, STATUS_FPGA_ERROR,
                      false, true},
        OpenFaultCase{"FpgaChunkFails", {{CF::Kind::Fail, REQ_FPGA_DATA, {}, 5, 0}}, {}, STATUS_FPGA_ERROR, false, true},
        OpenFaultCase{"FpgaEndWrong", {{CF::Kind::ReplyByte, REQ_FPGA_END, {}, 0, 0x00}}, {}, STATUS_ACK_ERROR, true, true},
        OpenFaultCase{"FrontEndBlockShort", {{CF::Kind::ShortCount, REQ_REGISTER_WRITE, {}, 1, 17}}, {},
                      STATUS_REGISTER_ERROR, true, true},
        OpenFaultCase{"GainCountZero", {{CF::Kind::ShortCount, REQ_EEPROM, 0x4028, 0, 0}}, {}, STATUS_EEPROM_ERROR,
                      true, true},
        OpenFaultCase{"VersionFails", {{CF::Kind::Fail, REQ_VERSION, {}, 0, 0}}, {}, STATUS_CONTROL_ERROR, true, true},
        OpenFaultCase{"SlotRecordRefused", {}, {{PF::Kind::SlotCreate, 10, 0}}, STATUS_EVENT_ERROR, false, false},
        OpenFaultCase{"ResetFlushFails", {}, {{PF::Kind::Flush, 1, 0}}, STATUS_PIPE_ERROR, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceiverTest, StatusCodesSurviveAndReplace) {
    sim::Scenario s = counterScenario();
    prepare(s);
    BlockRecorder::start(true);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    // The next register write is the tuning block: make it fail once.
    sim::addControlFault({CF::Kind::Fail, REQ_REGISTER_WRITE, {}, 1, 0});
    EXPECT_EQ(SetHWLO(7'000'000), 1);
    EXPECT_EQ(state.statusCode.load(), STATUS_TUNE_ERROR);
    // The retry succeeds and returns 0, yet the old code stays: the first block below still
    // carries STATUS_TUNE_ERROR. A later success does not clear a code, but a later failure
    // replaces it, as the stop shows.
    EXPECT_EQ(SetHWLO(7'000'000), 0);
    // GetStatus returns 0 although an error code is stored, so it is no way to read that code.
    EXPECT_EQ(GetStatus(), 0);
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(1));
    EXPECT_EQ(BlockRecorder::blocks()[0].status, STATUS_TUNE_ERROR);
    // The stop request is answered with 0x00. The host side must leave the streaming state all the
    // same and record the missing acknowledgement.
    sim::addControlFault({CF::Kind::ReplyByte, REQ_STOP, {}, 1, 0x00});
    StopHW();
    EXPECT_EQ(state.streaming.load(), 0u);
    EXPECT_EQ(state.statusCode.load(), STATUS_ACK_ERROR);
    CloseHW();
    // Only the next open clears the code.
    EXPECT_EQ(state.statusCode.load(), STATUS_ACK_ERROR);
    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    CloseHW();
}

TEST_F(ReceiverTest, StartTwiceAndCloseTwice) {
    prepare(counterScenario(sim::Pacing::Manual));
    EXPECT_EQ(StartHW(0), 12'288);  // before open: nothing sent
    EXPECT_TRUE(sim::log().controls.empty());
    ASSERT_TRUE(OpenHW());
    // Clearing the log here leaves the opening's own requests and flushes out of the counts below.
    sim::clearLog();
    EXPECT_EQ(StartHW(0), 12'288);
    EXPECT_EQ(StartHW(0), 12'288);
    const sim::Log log = sim::log();
    int starts = 0;
    for (const auto& r : requestsOf(log)) starts += r.request == REQ_START;
    // A second start is not swallowed: each call sends its own request and flushes once.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(log.flushes, 2);
    CloseHW();
    CloseHW();
    EXPECT_EQ(state.hardwareOpen.load(), 0);
    const sim::Counters k = sim::counters();
    // The second CloseHW finds nothing open and must not release the device or the slots again.
    EXPECT_EQ(k.devicesClosed, 1);
    EXPECT_EQ(k.slotsCreated, k.slotsClosed);
    EXPECT_EQ(StartHW(0), 12'288);  // after close: nothing sent
    // Still the 2 flushes of the two starts: neither the closes nor this last start added one.
    EXPECT_EQ(sim::log().flushes, 2);
}

TEST_F(ReceiverTest, SampleRateSurvivesCloseAndSwapIsCleared) {
    prepare(counterScenario(sim::Pacing::Manual));
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(true));
    std::uint8_t one = 1;
    std::int32_t length = 0;
    // The swap is set through the command interface and confirmed first, so that the 0 after the
    // next open shows a real change.
    Cmd_ExtIO(CMD_SET_SWAP_IQ, &one, &length);
    EXPECT_EQ(state.swapIQ.load(), 1);
    CloseHW();
    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(GetHWSR(), 192'000);
    EXPECT_EQ(state.swapIQ.load(), 0);
    CloseHW();
}

// The rate that GetHWSR reports, the format that the decoder applies and
// the band that the receiver sends agree, whatever order the host gave the
// band blocks in: none since the load, one before the open (it reaches no
// receiver), one in a session before a close and an open (also when the
// receiver has been powered on again meanwhile, and so lost its band), one
// that the receiver refuses.
struct BandOrderCase {
    const char* name;
    enum Step { BandA, BandB, BandBRefused, Open, Stream, Close, PowerCycle };
    std::vector<Step> steps;
    // Agreement alone would also hold if all three settled on the wrong band, so each case names
    // the right one.
    bool bandA;  // the band that all three agree on at the end
};

class BandOrders : public ReceiverTest, public ::testing::WithParamInterface<BandOrderCase> {
protected:
    // A few reads' worth of blocks, each sample read in the receiver's band.
    void stream() {
        // The recorder reads samples in the band the simulated receiver really sends, not the one
        // the host asked for. A decoder working in the other format then shows up as a broken
        // sequence.
        BlockRecorder::start(sim::bandA());
        StartHW(0);
        // With manual pacing a read completes when the test says so. completeRead returns false
        // while it has none to complete, so each of the three is retried for up to 5,000 pauses of
        // 1 ms. If that runs out, the wait for blocks below reports it.
        for (int k = 0; k < 3; ++k) {
            for (int t = 0; t < 5000 && !sim::completeRead(); ++t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(BlockRecorder::waitForBlocks(2));
        // Stopping lets a later Stream step in the same session begin with a fresh start request.
        StopHW();
    }
};

TEST_P(BandOrders, RateFormatAndReceiverAgree) {
    using S = BandOrderCase;
    const sim::Scenario scenario = counterScenario(sim::Pacing::Manual);
    prepare(scenario);
    SetCallbackVorn(BlockRecorder::callback());
    for (BandOrderCase::Step step : GetParam().steps) {
        switch (step) {
            case S::BandA: selectBand(true); break;
            case S::BandB: selectBand(false); break;
            // The fault is set just before the band block, so that block is the register write it
            // meets. The refusal must leave the rate, the format and the receiver in the band they
            // had.
            case S::BandBRefused: {
                sim::ControlFault refused;
                refused.request = REQ_REGISTER_WRITE;
                refused.occurrence = 1;  // this block only
                sim::addControlFault(refused);
                EXPECT_FALSE(selectBand(false));
                break;
            }
            case S::Open: ASSERT_TRUE(OpenHW()); break;
            // A failed ASSERT inside stream() returns from that function alone; this wrapper ends
            // the test as well.
            case S::Stream: ASSERT_NO_FATAL_FAILURE(stream()); break;
            case S::Close: CloseHW(); break;
            // Resetting the simulator drops the receiver's band while the library keeps its own
            // state. The cases do this between a close and an open, never during a session.
            case S::PowerCycle: sim::reset(scenario); break;
        }
        // The three are compared after an open and after streaming. In between they may differ, as
        // when a band block has been given before any receiver is open.
        if (step != S::Open && step != S::Stream) continue;
        SCOPED_TRACE(step == S::Open ? "after an open" : "after streaming");
        const bool bandA = sim::bandA();
        EXPECT_EQ(GetHWSR(), bandA ? 192'000 : 6'144'000) << "the receiver sends band " << (bandA ? "A" : "B");
        EXPECT_EQ(state.requestedBandA.load(), bandA ? 1 : 0);
        // The decoder's format is checked after streaming, once blocks have been decoded with it.
        if (step == S::Stream) {
            EXPECT_EQ(state.activeBandA, bandA ? 1 : 0) << "the decoder's format";
            const std::vector<std::uint64_t> samples = testing::concatenatedSequence(BlockRecorder::blocks());
            // Two blocks are certain to have arrived; the bound allows up to four of their samples
            // to be missing from the sequence.
            EXPECT_GE(samples.size(), 2u * BLOCK_SAMPLES - 4) << "samples read in the receiver's band";
            EXPECT_TRUE(testing::consecutive(samples));
        }
    }
    EXPECT_EQ(sim::bandA(), GetParam().bandA);
    EXPECT_EQ(GetHWSR(), GetParam().bandA ? 192'000 : 6'144'000);
    CloseHW();
}

using BO = BandOrderCase;
// A band given before the open is not kept: BandBlockBeforeTheOpen asks for B and ends in A. One
// given during a session is: BandBlockThenAReceiverPoweredOnAgain still ends in B, although the
// receiver lost it and the host did not send it again.
INSTANTIATE_TEST_SUITE_P(
    Orders, BandOrders,
    ::testing::Values(
        BandOrderCase{"NoBandBlockSinceTheLoad", {BO::Open, BO::Stream}, true},
        BandOrderCase{"BandBlockBeforeTheOpen", {BO::BandB, BO::Open, BO::Stream}, true},
        BandOrderCase{"BandBlockBeforeAndAfterTheOpen", {BO::BandB, BO::Open, BO::BandB, BO::Stream}, false},
        BandOrderCase{"BandBlockInOneSessionThenCloseAndOpen",
                      {BO::Open, BO::BandB, BO::Stream, BO::Close, BO::Open, BO::Stream}, false},
        BandOrderCase{"BandBlockThenAReceiverPoweredOnAgain",
                      {BO::Open, BO::BandB, BO::Stream, BO::Close, BO::PowerCycle, BO::Open, BO::Stream}, false},
        BandOrderCase{"BandsBThenAThenAReceiverPoweredOnAgain",
                      {BO::Open, BO::BandB, BO::BandA, BO::Stream, BO::Close, BO::PowerCycle, BO::Open, BO::Stream},
                      true},
        BandOrderCase{"BandBlockThatTheReceiverRefuses", {BO::Open, BO::Stream, BO::BandBRefused, BO::Stream}, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceiverTest, OpenWhileOpenClosesFirst) {
    prepare(counterScenario(sim::Pacing::Manual));
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(OpenHW());
    sim::Counters k = sim::counters();
    // Totals grow over both opens, so the differences tell what is held now: one device and one
    // set of 64 slots. A second open that did not close first would leave two of each.
    EXPECT_EQ(k.devicesOpened - k.devicesClosed, 1);
    EXPECT_EQ(k.slotsCreated - k.slotsClosed, 64);
    // A slot may be closed only once its read is no longer pending, since the transfer could still
    // write to it.
    EXPECT_EQ(k.slotsClosedWhilePending, 0);
    CloseHW();
    k = sim::counters();
    EXPECT_EQ(k.devicesOpened, k.devicesClosed);
    EXPECT_EQ(k.slotsCreated, k.slotsClosed);
    EXPECT_EQ(k.slotsClosedWhilePending, 0);
    EXPECT_EQ(k.readsOutstanding, 0);
}

// A host may identify the receiver again while it streams: the session
// stays as it was, and the next CloseHW ends it as any close does.
TEST_F(ReceiverTest, InitHWWhileOpenLeavesTheSessionIntact) {
    prepare(counterScenario());
    BlockRecorder::start(false);
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(false));
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(2));
    // Ten bytes are enough here: "VQR2710" takes eight with its terminator.
    char name[10], model[10];
    std::int32_t type = 0;
    ASSERT_TRUE(InitHW(name, model, &type));
    EXPECT_STREQ(name, "VQR2710");
    EXPECT_EQ(type, 7);
    EXPECT_EQ(state.hardwareOpen.load(), 1);
    // The target is counted from the blocks present now, so blocks delivered before InitHW
    // returned cannot satisfy it.
    ASSERT_TRUE(BlockRecorder::waitForBlocks(BlockRecorder::blockCount() + 4)) << "the stream stopped";
    CloseHW();
    const std::size_t blocksAtClose = BlockRecorder::blockCount();
    testing::expectNothingLeftOpen();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(BlockRecorder::blockCount(), blocksAtClose) << "blocks after CloseHW returned";
    // An unbroken sequence shows that identifying the receiver lost and repeated no samples.
    EXPECT_TRUE(testing::consecutive(testing::concatenatedSequence(BlockRecorder::blocks())));
}

TEST_F(ReceiverTest, ConcurrentClosesReleaseOnce) {
    // Several rounds give the two closes a chance to meet in different orders. The expected total
    // of one close per round relies on prepare() starting the counters afresh.
    for (int round = 0; round < 5; ++round) {
        prepare(counterScenario(sim::Pacing::Manual));
        ASSERT_TRUE(OpenHW());
        std::thread a(CloseHW), b(CloseHW);
        a.join();
        b.join();
        const sim::Counters k = sim::counters();
        EXPECT_EQ(k.devicesClosed, 1);
        EXPECT_EQ(k.interfacesFreed, 1);
        EXPECT_EQ(k.slotsCreated, k.slotsClosed);
        EXPECT_EQ(k.slotsClosedWhilePending, 0);
        EXPECT_EQ(state.hardwareOpen.load(), 0);
    }
}

TEST_F(ReceiverTest, CloseFromInsideTheCallback) {
    prepare(counterScenario());
    BlockRecorder::start(true);
    // The callback runs on the acquisition thread, which cannot wait for its own end. CloseHW
    // therefore has to return here before the cleanup is complete.
    BlockRecorder::setAfterBlock([] { CloseHW(); });
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(1));
    // The thread ends by itself and cleans up; a new open waits for it.
    for (int k = 0; k < 2000 && sim::counters().devicesClosed == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(state.hardwareOpen.load(), 0);
    // Without this, the first block of any later stream would close the receiver again.
    BlockRecorder::setAfterBlock(nullptr);
    ASSERT_TRUE(OpenHW());
    const sim::Counters k = sim::counters();
    // Still one: the new open found the first session fully released and had nothing more to
    // close.
    EXPECT_EQ(k.devicesClosed, 1);
    EXPECT_EQ(k.slotsClosedWhilePending, 0);
    CloseHW();
}

// The callback closes, and the host closes after it from its own thread,
// the moment the callback's close has returned: the host's CloseHW returns
// only once the thread has ended and cleaned up, so that the host may
// unload the library right after it.
TEST_F(ReceiverTest, AHostCloseAfterACloseInsideTheCallbackWaitsForTheThread) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        prepare(counterScenario());
        // Shared ownership keeps the flag alive for the callback even if a failed assertion leaves
        // this round early.
        const auto closedInside = std::make_shared<std::atomic<bool>>(false);
        BlockRecorder::start(false);
        BlockRecorder::setAfterBlock([closedInside] {
            if (closedInside->load()) return;
            CloseHW();
            // Set after CloseHW has returned, not before: the host thread takes the flag as its
            // signal, and its own close must come second.
            closedInside->store(true);
        });
        SetCallbackVorn(BlockRecorder::callback());
        ASSERT_TRUE(OpenHW());
        ASSERT_TRUE(selectBand(false));
        StartHW(0);
        // The deadline keeps a stream that never delivers from hanging the test. The loop yields
        // instead of sleeping, so the host's close follows the callback's as closely as possible.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!closedInside->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(closedInside->load()) << "no block arrived";
        CloseHW();
        // Right away, without waiting: the thread is gone and everything
        // it held is released.
        testing::expectNothingLeftOpen();
        EXPECT_EQ(sim::counters().devicesClosed, 1);
    }
}

// What a host may do inside its callback, once, at the first block: an
// open there changes nothing and fails; a close ends the stream at once,
// with no further block, and the thread cleans up by itself. Either way the
// host can open again from its own thread and stream.
struct ReentryCase {
    const char* name;
    bool bandA;
    bool close;  // CloseHW first
    bool open;   // then OpenHW
};

class CallbackReentry : public ReceiverTest, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(CallbackReentry, ChangesNothingOrEndsTheStreamAtOnce) {
    const ReentryCase& c = GetParam();
    prepare(counterScenario());
    // Shared with the callback, which may outlive a failed assertion here.
    struct Seen {
        std::atomic<int> calls{0};
        // Starts as true, so the later check for false passes only if the callback really called
        // OpenHW and it failed.
        std::atomic<bool> opened{true};
        std::atomic<std::size_t> requestsOfTheOpen{0};
        std::atomic<std::size_t> blocksAtClose{0};
    };
    const auto seen = std::make_shared<Seen>();
    BlockRecorder::start(c.bandA);
    // The case is captured by value, like the shared pointer, so the callback holds no reference
    // into this function's frame.
    BlockRecorder::setAfterBlock([seen, c] {
        // The counter lets the first block through and turns back any later one, so the reentry
        // happens once.
        if (seen->calls++ != 0) return;
        if (c.close) {
            CloseHW();
            // Taken inside the callback, right after the close returned; any block delivered later
            // makes the count checked below larger.
            seen->blocksAtClose = BlockRecorder::blockCount();
        }
        if (c.open) {
            // The growth of the log across the call shows whether the refused open sent the
            // receiver anything.
            const std::size_t before = sim::log().controls.size();
            seen->opened = OpenHW();
            seen->requestsOfTheOpen = sim::log().controls.size() - before;
        }
    });
    SetCallbackVorn(BlockRecorder::callback());
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(c.bandA));
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(1));
    if (c.close) {
        // The cleanup happens on the acquisition thread after the callback returns, so the host
        // thread polls for it, for up to 2,000 pauses of 1 ms.
        for (int k = 0; k < 2000 && sim::counters().devicesClosed == 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(sim::counters().devicesClosed, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(BlockRecorder::blockCount(), seen->blocksAtClose.load()) << "blocks after CloseHW returned";
        EXPECT_EQ(state.hardwareOpen.load(), 0);
    } else {
        // The stream goes on over the one connection.
        ASSERT_TRUE(BlockRecorder::waitForBlocks(6));
        EXPECT_EQ(state.hardwareOpen.load(), 1);
        EXPECT_EQ(state.acquisitionRunning.load(), 1);
        EXPECT_EQ(sim::counters().devicesOpened, 1);
        CloseHW();
    }
    if (c.open) {
        EXPECT_FALSE(seen->opened.load());
        EXPECT_EQ(seen->requestsOfTheOpen.load(), 0u);
    }
    // One device in every case, so the open inside the callback never reached the point of opening
    // a second, even right after a close.
    EXPECT_EQ(sim::counters().devicesOpened, 1);
    EXPECT_TRUE(testing::consecutive(testing::concatenatedSequence(BlockRecorder::blocks())));

    // The recorder starts again so that the new session's sequence is judged by itself. If the
    // hook is still installed it returns at once, because calls is already above zero.
    BlockRecorder::start(c.bandA);
    ASSERT_TRUE(OpenHW());
    ASSERT_TRUE(selectBand(c.bandA));
    StartHW(0);
    ASSERT_TRUE(BlockRecorder::waitForBlocks(3));
    CloseHW();
    EXPECT_TRUE(testing::consecutive(testing::concatenatedSequence(BlockRecorder::blocks())));
    testing::expectNothingLeftOpen();
}

// In CloseThenOpen the open comes while the closed session's thread is still inside the callback,
// so it has to fail rather than wait for that thread. The two plain closes differ only in the
// band.
INSTANTIATE_TEST_SUITE_P(
    InTheCallback, CallbackReentry,
    ::testing::Values(ReentryCase{"OpenWhileStreaming", false, false, true},
                      ReentryCase{"CloseThenOpen", false, true, true},
                      ReentryCase{"CloseInBandA", true, true, false},
                      ReentryCase{"CloseInBandB", false, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vqr
