// SPDX-License-Identifier: MIT
// Cmd_ExtIO, code by code from -1 to 31: result, length written back,
// buffer bytes and status code, without a connection and with one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/protocol.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/scratch.h"

namespace vqr {
namespace {

using testing::ReceiverTest;
using Buffer = std::array<std::uint8_t, 512>;

constexpr std::uint8_t FILL = 0xCC;

struct CommandCase {
    std::int32_t code;
    std::int32_t result;
    std::int32_t length;
    std::uint8_t status;
    // Checks the buffer after the call; null: the buffer must be untouched.
    std::function<void(const Buffer&)> check;
};

Buffer filled() {
    Buffer b;
    b.fill(FILL);
    return b;
}

std::function<void(const Buffer&)> bytesAre(std::vector<std::uint8_t> expected) {
    return [expected](const Buffer& b) {
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + expected.size()), expected);
        for (std::size_t k = expected.size(); k < b.size(); ++k) ASSERT_EQ(b[k], FILL) << "byte " << k;
    };
}

void expectUntouched(const Buffer& b) {
    for (std::size_t k = 0; k < b.size(); ++k) ASSERT_EQ(b[k], FILL) << "byte " << k;
}

void checkDescription(const Buffer& b) {
    EXPECT_EQ(std::memcmp(b.data(), DESCRIPTION_TEXT, 170), 0);
    EXPECT_EQ(b[169], 'l');
    for (int k = 170; k < 512; ++k) ASSERT_EQ(b[k], 0) << "byte " << k;
}

const std::vector<std::uint8_t> SAMPLE_RATES = {0x00, 0x80, 0x3B, 0x48, 0x00, 0x80, 0xBB, 0x4A};

// Runs one command on a buffer filled with FILL (the register block command
// is given 7 through the length argument) and checks it.
void runCase(const CommandCase& c) {
    const char* name = commandName(c.code);
    SCOPED_TRACE("code " + std::to_string(c.code) + " " + (name != nullptr ? name : "(not a command)"));
    state.statusCode = STATUS_OK;
    Buffer b = filled();
    std::int32_t length = c.code == CMD_WRITE_REGISTER_BLOCK ? 7 : 0x5555;
    EXPECT_EQ(Cmd_ExtIO(c.code, b.data(), &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(state.statusCode.load(), c.status);
    if (c.check) {
        c.check(b);
    } else {
        expectUntouched(b);
    }
}

const std::int32_t NOT_COMMANDS[] = {-1, 0, 20, 21, 22, 24, 26, 27, 30, 31};

TEST_F(ReceiverTest, EveryCodeWithoutConnection) {
    for (std::int32_t code : NOT_COMMANDS) runCase({code, 0, 0, STATUS_OK, nullptr});
    const CommandCase cases[] = {
        {CMD_GET_OPEN_RESULT, 1, 4, STATUS_OK, bytesAre({0, 0, 0, 0})},
        {CMD_GET_DEVICE_STATUS, 0, 4, STATUS_REGISTER_ERROR, bytesAre({0, 0, 0, 0})},
        {CMD_WRITE_IDENTITY, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_READ_IDENTITY, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_WRITE_REVISION, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_READ_REVISION, 0, 0, STATUS_EEPROM_ERROR, bytesAre({0, 0})},
        {CMD_SET_MEASURED_OFFSET, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_READ_MEASURED_OFFSET, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        // No clock yet: the retune fails without a request; the command still succeeds.
        {CMD_SET_CLOCK_CORRECTION, 1, 0, STATUS_OK, nullptr},
        {CMD_SET_DEVICE_INFO, 1, 36, STATUS_OK, nullptr},
        {CMD_GET_DESCRIPTION, 1, 512, STATUS_OK, checkDescription},
        {CMD_WRITE_GAIN_CALIBRATION, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_READ_GAIN_CALIBRATION, 0, 0, STATUS_EEPROM_ERROR, nullptr},
        {CMD_SET_GAIN_CALIBRATION, 1, 8, STATUS_OK, nullptr},
        {CMD_GET_FIRMWARE_VERSION, 1, 2, STATUS_OK, bytesAre({0, 0})},
        {CMD_IGNORED_FLAG, 1, 1, STATUS_OK, nullptr},
        {CMD_SET_SWAP_IQ, 1, 1, STATUS_OK, nullptr},
        {CMD_GET_CORRECTED_CLOCK, 1, 4, STATUS_OK, bytesAre({0, 0, 0, 0})},
        {CMD_WRITE_REGISTER_BLOCK, 0, 7, STATUS_REGISTER_ERROR, nullptr},
        {CMD_NO_OPERATION, 1, 1, STATUS_OK, nullptr},
        {CMD_SEND_START, 0, 0, STATUS_ACK_ERROR, nullptr},
        {CMD_GET_SAMPLE_RATES, 1, 8, STATUS_OK, bytesAre(SAMPLE_RATES)},
        {CMD_SEND_CONTROL_BYTE, 0, 0, STATUS_PIPE_ERROR, nullptr},
    };
    for (const CommandCase& c : cases) runCase(c);
    EXPECT_TRUE(sim::log().controls.empty());
    // What the state-changing commands left.
    EXPECT_EQ(state.vendorId, 0xCCCC);
    // The register block reached no receiver: the band of the load, band A.
    EXPECT_EQ(state.sampleRate.load(), 192'000);
    EXPECT_EQ(state.requestedBandA.load(), 1);
    EXPECT_EQ(state.swapIQ.load(), 0);
    // Code 14, the last of the gain commands, set the value locally.
    EXPECT_EQ(static_cast<float>(state.gainCalibrationDb), std::bit_cast<float>(0xCCCCCCCCu));
}

class CommandsWithConnection : public ReceiverTest {
protected:
    void SetUp() override {
        sim::Scenario scenario = sim::defaultScenario();
        scenario.pacing = sim::Pacing::Manual;
        scenario.statusByte = 0x5A;
        scenario.firmwareMajor = 1;
        scenario.firmwareMinor = 7;
        prepare(scenario);
        sim::writeMemory(0x4020, {0x10, 0x00, 0x00, 0x00});  // measured offset 16 Hz
        sim::writeMemory(0x4024, {0x18, 0xFC, 0xFF, 0xFF});  // clock correction -1000 Hz
        ASSERT_TRUE(OpenHW());
        ASSERT_EQ(state.statusCode.load(), STATUS_OK);
        sim::clearLog();
    }
    void TearDown() override {
        CloseHW();
        ReceiverTest::TearDown();
    }
};

TEST_F(CommandsWithConnection, EveryCodeInOrder) {
    for (std::int32_t code : NOT_COMMANDS) runCase({code, 0, 0, STATUS_OK, nullptr});
    EXPECT_TRUE(sim::log().controls.empty());

    const std::vector<std::uint8_t> fill4(4, FILL);
    const CommandCase cases[] = {
        {CMD_GET_OPEN_RESULT, 1, 4, STATUS_OK, bytesAre({0, 0, 0, 0})},
        {CMD_GET_DEVICE_STATUS, 1, 4, STATUS_OK, bytesAre({0x5A, 0, 0, 0})},
        {CMD_WRITE_IDENTITY, 1, 32, STATUS_OK, nullptr},
        {CMD_READ_IDENTITY, 1, 32, STATUS_OK, nullptr},  // reads back the fill just written
        {CMD_WRITE_REVISION, 1, 2, STATUS_OK, nullptr},
        {CMD_READ_REVISION, 1, 2, STATUS_OK, nullptr},
        // 0xCCCCCCCC Hz at the LO of 9000 Hz has no 32-bit correction: refused.
        {CMD_SET_MEASURED_OFFSET, 0, 0, STATUS_OK, nullptr},
        {CMD_READ_MEASURED_OFFSET, 1, 4, STATUS_OK, bytesAre({0x10, 0, 0, 0})},
        {CMD_SET_CLOCK_CORRECTION, 1, 1, STATUS_OK, nullptr},  // 0xCC turns it off
        {CMD_SET_DEVICE_INFO, 1, 36, STATUS_OK, nullptr},
        {CMD_GET_DESCRIPTION, 1, 512, STATUS_OK, checkDescription},
        {CMD_WRITE_GAIN_CALIBRATION, 1, 4, STATUS_OK, nullptr},
        {CMD_READ_GAIN_CALIBRATION, 1, 4, STATUS_OK, nullptr},
        {CMD_SET_GAIN_CALIBRATION, 1, 8, STATUS_OK, nullptr},
        {CMD_GET_FIRMWARE_VERSION, 1, 2, STATUS_OK, bytesAre({1, 7})},
        {CMD_IGNORED_FLAG, 1, 1, STATUS_OK, nullptr},
        {CMD_SET_SWAP_IQ, 1, 1, STATUS_OK, nullptr},
        {CMD_GET_CORRECTED_CLOCK, 1, 4, STATUS_OK, bytesAre({0x00, 0x00, 0x53, 0x07})},  // 122,880,000
        {CMD_WRITE_REGISTER_BLOCK, 1, 7, STATUS_OK, nullptr},
        {CMD_NO_OPERATION, 1, 1, STATUS_OK, nullptr},
        {CMD_SEND_START, 1, 0, STATUS_OK, nullptr},
        {CMD_GET_SAMPLE_RATES, 1, 8, STATUS_OK, bytesAre(SAMPLE_RATES)},
        {CMD_SEND_CONTROL_BYTE, 1, 1, STATUS_OK, nullptr},
    };
    for (const CommandCase& c : cases) runCase(c);

    EXPECT_EQ(sim::readMemory(0x4000, 32), std::vector<std::uint8_t>(32, FILL));
    EXPECT_EQ(sim::readMemory(0x404C, 2), std::vector<std::uint8_t>(2, FILL));
    EXPECT_EQ(sim::readMemory(0x4020, 4), (std::vector<std::uint8_t>{0x10, 0, 0, 0}));
    EXPECT_EQ(sim::readMemory(0x4028, 4), fill4);
    EXPECT_EQ(state.correctionEnabled, 0);
    EXPECT_EQ(state.clockCorrection, 0);
    // Code 12 stored the fill in the receiver; 13 read it back.
    EXPECT_EQ(static_cast<float>(state.gainCalibrationDb), std::bit_cast<float>(0xCCCCCCCCu));
    // The control byte travels sign-extended in wValue.
    const sim::Log log = sim::log();
    ASSERT_FALSE(log.controls.empty());
    const sim::ControlRecord& last = log.controls.back();
    EXPECT_EQ(last.setup[1], 0xEA);
    EXPECT_EQ(last.setup[2] | (last.setup[3] << 8), 0xFFCC);
}

// A host that passes no length or no buffer. Without a length nothing
// runs, since the length is written back on every path: result 0 and no
// memory touched. Without a buffer the codes that neither read nor write
// it run as ever; every other one gives result 0 and length 0 and sends
// nothing.
TEST_F(CommandsWithConnection, MissingPointersAreRefusedWithoutTouchingMemory) {
    struct WithoutBuffer {
        std::int32_t code;
        std::int32_t result;
        std::int32_t length;
        std::size_t requests;
    };
    const WithoutBuffer runAnyway[] = {
        {CMD_IGNORED_FLAG, 1, 1, 0},
        {CMD_NO_OPERATION, 1, 1, 0},
        {CMD_SEND_START, 1, 0, 1},
    };
    std::vector<std::int32_t> codes = {99, std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t code = -1; code <= 31; ++code) codes.push_back(code);
    for (std::int32_t code : codes) {
        SCOPED_TRACE("code " + std::to_string(code));
        state.statusCode = STATUS_OK;
        sim::clearLog();
        Buffer b = filled();
        EXPECT_EQ(Cmd_ExtIO(code, b.data(), nullptr), 0);
        expectUntouched(b);
        EXPECT_TRUE(sim::log().controls.empty());
        EXPECT_EQ(state.statusCode.load(), STATUS_OK);

        WithoutBuffer expected{code, 0, 0, 0};
        for (const WithoutBuffer& w : runAnyway) {
            if (w.code == code) expected = w;
        }
        std::int32_t length = 0x5555;
        EXPECT_EQ(Cmd_ExtIO(code, nullptr, &length), expected.result);
        EXPECT_EQ(length, expected.length);
        EXPECT_EQ(sim::log().controls.size(), expected.requests);
        EXPECT_EQ(state.statusCode.load(), STATUS_OK);
        EXPECT_EQ(Cmd_ExtIO(code, nullptr, nullptr), 0);
    }
    EXPECT_EQ(state.swapIQ.load(), 0);
    EXPECT_EQ(state.requestedBandA.load(), 1);
}

struct ReplyCase {
    const char* name;
    std::int32_t code;
    sim::ControlFault fault;
    std::int32_t result;
    std::int32_t length;
    std::uint8_t status;
    std::function<void(const Buffer&)> check;  // null: the buffer is untouched
};

// The identity as the receiver holds it, up to `count` bytes.
std::function<void(const Buffer&)> storedIdentity(std::size_t count) {
    return [count](const Buffer& b) {
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + count), sim::readMemory(0x4000, count));
    };
}

TEST_F(CommandsWithConnection, RepliesThatBreakTheRules) {
    using Kind = sim::ControlFault::Kind;
    const ReplyCase cases[] = {
        {"StatusCountZero", CMD_GET_DEVICE_STATUS, {Kind::ShortCount, 0xEC, {}, 0, 0}, 0, 4,
         STATUS_REGISTER_ERROR, bytesAre({0, 0, 0, 0})},
        {"RevisionCountOne", CMD_READ_REVISION, {Kind::ShortCount, 0xA2, 0x404C, 0, 1}, 1, 0, STATUS_OK,
         bytesAre({0, 0})},
        {"RevisionWriteCountOne", CMD_WRITE_REVISION, {Kind::ShortCount, 0xA2, 0x404C, 0, 1}, 1, 0, STATUS_OK, {}},
        // A short count is reported as it is, not as a failure.
        {"IdentityReadShort", CMD_READ_IDENTITY, {Kind::ShortCount, 0xA2, 0x4000, 0, 20}, 1, 20, STATUS_OK,
         storedIdentity(20)},
        {"StartAnsweredZero", CMD_SEND_START, {Kind::ReplyByte, 0xF8, {}, 0, 0x00}, 0, 0, STATUS_ACK_ERROR, {}},
        {"ControlByteWrongEcho", CMD_SEND_CONTROL_BYTE, {Kind::ReplyByte, 0xEA, {}, 0, 0xEB}, 0, 0,
         STATUS_PIPE_ERROR, {}},
        {"GainReadCountZero", CMD_READ_GAIN_CALIBRATION, {Kind::ShortCount, 0xA2, 0x4028, 0, 0}, 0, 0, STATUS_OK, {}},
        {"GainWriteCountZero", CMD_WRITE_GAIN_CALIBRATION, {Kind::ShortCount, 0xA2, 0x4028, 0, 0}, 0, 0, STATUS_OK,
         {}},
        {"RegisterBlockShort", CMD_WRITE_REGISTER_BLOCK, {Kind::ShortCount, 0xF2, {}, 0, 6}, 0, 7,
         STATUS_REGISTER_ERROR, {}},
        {"ClockCorrectionTuneFails", CMD_SET_CLOCK_CORRECTION, {Kind::Fail, 0xF2, {}, 0, 0}, 1, 0,
         STATUS_CONTROL_ERROR, {}},
    };
    for (const ReplyCase& c : cases) {
        sim::reset(sim::defaultScenario());  // drops the faults of the previous case
        SetUp();
        sim::addControlFault(c.fault);
        SCOPED_TRACE(c.name);
        runCase({c.code, c.result, c.length, c.status, c.check});
        CloseHW();
    }
}

TEST_F(CommandsWithConnection, ScratchMemoryMissing) {
    struct Case {
        std::int32_t code;
        int failing;  // which allocation of the command fails
        std::int32_t result;
        std::int32_t length;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {CMD_READ_REVISION, 1, 0, 0, {0, 0}},
        {CMD_READ_IDENTITY, 1, 0, 0, {}},
        {CMD_READ_GAIN_CALIBRATION, 1, 0, 0, {}},
        {CMD_READ_MEASURED_OFFSET, 1, 0, 0, {}},
        // The offset arrived; only the clock correction's scratch is missing.
        {CMD_READ_MEASURED_OFFSET, 2, 0, 4, {0x10, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        scratchFailCountdown = c.failing;
        const std::size_t before = sim::log().controls.size();
        runCase({c.code, c.result, c.length, STATUS_OK,
                 c.bytes.empty() ? std::function<void(const Buffer&)>() : bytesAre(c.bytes)});
        scratchFailCountdown = 0;
        EXPECT_EQ(sim::log().controls.size() - before, static_cast<std::size_t>(c.failing - 1));
    }
    // Without memory for a new identity block the identifiers still change.
    std::uint8_t* held = state.identityBlock;
    state.identityBlock = nullptr;
    scratchFailCountdown = 1;
    runCase({CMD_SET_DEVICE_INFO, 0, 4, STATUS_OK, nullptr});
    scratchFailCountdown = 0;
    EXPECT_EQ(state.vendorId, 0xCCCC);
    state.identityBlock = held;
}

TEST_F(ReceiverTest, DeviceInfoThenIdentityReadGivesTheReceiversIdentity) {
    sim::Scenario scenario = sim::defaultScenario();
    scenario.pacing = sim::Pacing::Manual;
    prepare(scenario);
    ASSERT_TRUE(OpenHW());
    const std::vector<std::uint8_t> stored = sim::readMemory(0x4000, 32);
    Buffer b = filled();
    std::int32_t length = 0;
    ASSERT_EQ(Cmd_ExtIO(CMD_SET_DEVICE_INFO, b.data(), &length), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(state.identityBlock, state.identityBlock + 32),
              std::vector<std::uint8_t>(32, FILL));
    ASSERT_EQ(Cmd_ExtIO(CMD_READ_IDENTITY, b.data(), &length), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 32), stored);
    CloseHW();
}

// A band block given before the open reaches no receiver: it fails, and
// the band and the rate reported stay those that the receiver will send.
TEST_F(ReceiverTest, ABandBlockBeforeTheOpenChangesNoBand) {
    Buffer b{};
    const std::uint8_t bandB[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::memcpy(b.data(), bandB, sizeof bandB);
    std::int32_t length = 7;
    EXPECT_EQ(Cmd_ExtIO(CMD_WRITE_REGISTER_BLOCK, b.data(), &length), 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(state.statusCode.load(), STATUS_REGISTER_ERROR);
    EXPECT_EQ(GetHWSR(), 192'000);
    EXPECT_EQ(state.requestedBandA.load(), 1);
    // Nor does the open send it: it was never the receiver's.
    ASSERT_TRUE(OpenHW());
    EXPECT_EQ(GetHWSR(), 192'000);
    EXPECT_TRUE(sim::bandA());
    CloseHW();
}

TEST_F(ReceiverTest, RegisterBlockLengthComesFromTheHost) {
    sim::Scenario scenario = sim::defaultScenario();
    scenario.pacing = sim::Pacing::Manual;
    prepare(scenario);
    ASSERT_TRUE(OpenHW());
    sim::clearLog();
    Buffer b{};
    b[0] = 0x00;
    b[5] = 12;
    std::int32_t length = 0x10012;  // only the low 16 bits are the block's length
    EXPECT_EQ(Cmd_ExtIO(CMD_WRITE_REGISTER_BLOCK, b.data(), &length), 1);
    EXPECT_EQ(length, 0x10012);
    const sim::Log log = sim::log();
    ASSERT_EQ(log.controls.size(), 1u);
    EXPECT_EQ(log.controls[0].data.size(), 18u);
    EXPECT_EQ(state.sampleRate.load(), 6'144'000);
    EXPECT_EQ(state.requestedBandA.load(), 0);
    CloseHW();
}

}  // namespace
}  // namespace vqr
