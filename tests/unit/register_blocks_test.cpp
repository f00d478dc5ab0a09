// SPDX-License-Identifier: MIT
// Register blocks as the simulated receiver receives them: the bytes of the
// blocks built at open, how each is judged on its acknowledged count, and
// the band switch of a host block.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "config/register_blocks.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = sim::ControlFault::Kind;

sim::ControlFault registerFault(Kind kind, int occurrence = 0, std::uint32_t argument = 0) {
    sim::ControlFault f;
    f.kind = kind;
    f.request = REQ_REGISTER_WRITE;
    f.occurrence = occurrence;
    f.argument = argument;
    return f;
}

// The register writes the receiver saw: setup packet checked, data returned.
std::vector<Bytes> registerWrites() {
    std::vector<Bytes> blocks;
    for (const sim::ControlRecord& r : sim::log().controls) {
        EXPECT_EQ(r.setup[1], REQ_REGISTER_WRITE);
        EXPECT_EQ(r.setup[0], REQUEST_TYPE_OUT);
        EXPECT_EQ(r.setup[2] | r.setup[3] << 8, 0);
        EXPECT_EQ(std::size_t(r.setup[6] | r.setup[7] << 8), r.data.size());
        blocks.push_back(r.data);
    }
    return blocks;
}

const Bytes FRONT_END = {0x00, 0x00, 0x00, 0x20, 0x10, 0x0C, 0x02, 0x01, 0x00,
                         0x02, 0x02, 0x01, 0x02, 0x03, 0x00, 0x02, 0x04, 0x03};

class RegisterBlockTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        testing::connectDirectly();
    }
};

struct AckCase {
    const char* name;
    std::vector<sim::ControlFault> faults;
    bool connected;
    bool result;
    std::uint8_t status;
};

class FrontEndBlock : public RegisterBlockTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(FrontEndBlock, IsJudgedOnItsFullLength) {
    const AckCase& c = GetParam();
    if (!c.connected) state.usbHandle = NO_HANDLE;
    for (const sim::ControlFault& f : c.faults) sim::addControlFault(f);
    EXPECT_EQ(writeFrontEndBlock(), c.result);
    EXPECT_EQ(state.statusCode.load(), c.status);
    if (c.connected) {
        EXPECT_EQ(registerWrites(), std::vector<Bytes>{FRONT_END});
    }
}

const AckCase FRONT_END_CASES[] = {
    {"Accepted", {}, true, true, STATUS_OK},
    {"AcknowledgedWith17", {registerFault(Kind::ShortCount, 0, 17)}, true, false, STATUS_REGISTER_ERROR},
    {"TransferFails", {registerFault(Kind::Fail)}, true, false, STATUS_REGISTER_ERROR},
    {"NoConnection", {}, false, false, STATUS_REGISTER_ERROR},
};
INSTANTIATE_TEST_SUITE_P(Acknowledgement, FrontEndBlock, ::testing::ValuesIn(FRONT_END_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RegisterBlockTest, FrontEndBlockLeavesTheFirstTwoBytesAlone) {
    // OpenHW clears the buffer before the first block; the block writes from
    // offset 2 on.
    state.registerBlock[0] = 0xAA;
    state.registerBlock[1] = 0xBB;
    EXPECT_TRUE(writeFrontEndBlock());
    const std::vector<Bytes> blocks = registerWrites();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][0], 0xAA);
    EXPECT_EQ(blocks[0][1], 0xBB);
    EXPECT_EQ(Bytes(blocks[0].begin() + 2, blocks[0].end()), Bytes(FRONT_END.begin() + 2, FRONT_END.end()));
}

TEST_F(RegisterBlockTest, SettingsBlocksCarryTheNegatedFirstSettingAndTheLowByteOfTheSecond) {
    struct Row {
        std::uint16_t s1, s2;
        Bytes first, second;
    };
    const Row rows[] = {
        {7680, 0, {0, 0, 0x80, 0, 0, 4, 0xE2, 0x00, 0x1E, 0x00}, {0, 0, 0x40, 0, 0, 1, 0x00}},
        {0x0100, 0x1234, {0, 0, 0x80, 0, 0, 4, 0xFF, 0x00, 0x01, 0x00}, {0, 0, 0x40, 0, 0, 1, 0x34}},
        {0, 0xFFFF, {0, 0, 0x80, 0, 0, 4, 0x00, 0x00, 0x00, 0x00}, {0, 0, 0x40, 0, 0, 1, 0xFF}},
        {0x8000, 2, {0, 0, 0x80, 0, 0, 4, 0x80, 0x00, 0x80, 0x00}, {0, 0, 0x40, 0, 0, 1, 0x02}},
        {0xFFFF, 0x00FF, {0, 0, 0x80, 0, 0, 4, 0x00, 0x01, 0xFF, 0xFF}, {0, 0, 0x40, 0, 0, 1, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "s1 " << row.s1 << " s2 " << row.s2);
        sim::clearLog();
        // What the front-end block left in the buffer must not leak through.
        ASSERT_TRUE(writeFrontEndBlock());
        sim::clearLog();
        state.fpgaSetting1 = row.s1;
        state.fpgaSetting2 = row.s2;
        writeSettingsBlocks();
        EXPECT_EQ(registerWrites(), (std::vector<Bytes>{row.first, row.second}));
    }
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

TEST_F(RegisterBlockTest, AFailedSettingBlockDoesNotStopTheOther) {
    const sim::ControlFault faults[] = {registerFault(Kind::ShortCount, 1, 9),
                                        registerFault(Kind::ShortCount, 2, 6), registerFault(Kind::Fail, 1)};
    for (const sim::ControlFault& f : faults) {
        prepare(sim::defaultScenario());
        testing::connectDirectly();
        sim::addControlFault(f);
        state.fpgaSetting1 = 7680;
        state.fpgaSetting2 = 0;
        writeSettingsBlocks();
        EXPECT_EQ(state.statusCode.load(), STATUS_REGISTER_ERROR);
        EXPECT_EQ(registerWrites().size(), 2u);
    }
}

// --- host blocks ---------------------------------------------------------------

// The band (and with it the rate reported) follows a host block once the
// receiver has its flags byte, and only then: whatever the outcome, the
// plug-in's band is the receiver's.
struct BandCase {
    const char* name;
    std::uint8_t flags;
    std::uint16_t length;
    std::optional<sim::ControlFault> fault;
    bool connected;
    bool switched;  // the band (and the receiver's) is the block's afterwards
    bool result;
};

class HostBlockBand : public RegisterBlockTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(HostBlockBand, SwitchesBandAndRateOnlyWithTheReceiver) {
    const BandCase& c = GetParam();
    const bool blockBandA = (c.flags & 0x08) != 0;
    // The receiver and the plug-in in the other band first, so that a
    // switch shows.
    const std::uint8_t other[7] = {std::uint8_t(blockBandA ? 0x00 : 0x08), 0, 0x10, 0, 0, 1, 0};
    ASSERT_TRUE(writeHostRegisterBlock(other, 7));
    ASSERT_EQ(sim::bandA(), !blockBandA);
    sim::clearLog();
    if (c.fault) sim::addControlFault(*c.fault);
    if (!c.connected) state.usbHandle = NO_HANDLE;
    const Bytes block = {c.flags, 0x00, 0x10, 0x00, 0x00, 0x02, 0xAB, 0xCD};

    EXPECT_EQ(writeHostRegisterBlock(block.data(), c.length), c.result);
    EXPECT_EQ(state.statusCode.load(), c.result ? STATUS_OK : STATUS_REGISTER_ERROR);
    const bool bandA = c.switched ? blockBandA : !blockBandA;
    EXPECT_EQ(state.requestedBandA.load(), bandA ? 1 : 0);
    EXPECT_EQ(state.sampleRate.load(), bandA ? 192'000 : 6'144'000);
    EXPECT_EQ(sim::bandA(), bandA) << "the receiver's band";
    if (c.connected) {
        // Sent as the host gave it, only its first `length` bytes.
        EXPECT_EQ(registerWrites(), std::vector<Bytes>{Bytes(block.begin(), block.begin() + c.length)});
    } else {
        EXPECT_TRUE(sim::log().controls.empty());
    }
}

const BandCase BAND_CASES[] = {
    {"Bit3SelectsBandA", 0x08, 8, {}, true, true, true},
    {"Bit3ClearSelectsBandB", 0xF7, 8, {}, true, true, true},
    {"OtherBitsAreNotLookedAt", 0xFF, 6, {}, true, true, true},
    {"NotSentWithoutConnection", 0xF7, 8, {}, false, false, false},
    {"TransferFailsInBandA", 0x08, 8, registerFault(Kind::Fail), true, false, false},
    {"TransferFailsInBandB", 0xF7, 8, registerFault(Kind::Fail), true, false, false},
    // Short: the receiver has the flags byte, the block fails all the same.
    {"FlagsTakenTheRestNot", 0xF7, 8, registerFault(Kind::ShortCount, 0, 1), true, true, false},
    {"NothingTaken", 0x08, 8, registerFault(Kind::ShortCount, 0, 0), true, false, false},
    {"EmptyBlockCarriesNoFlags", 0x08, 0, {}, true, false, true},
};
INSTANTIATE_TEST_SUITE_P(Band, HostBlockBand, ::testing::ValuesIn(BAND_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct CountCase {
    const char* name;
    std::uint16_t length;
    std::optional<std::uint32_t> reportedCount;  // none: the receiver takes all
    bool result;
};

class HostBlockCount : public RegisterBlockTest, public ::testing::WithParamInterface<CountCase> {};

// Blocks under 256 bytes are judged on the 8-bit count; longer ones on the
// full count, which is the only one that can equal their length.
TEST_P(HostBlockCount, IsJudgedOnTheCountThatCanHoldItsLength) {
    const CountCase& c = GetParam();
    Bytes block(c.length);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    block[0] = 0x00;
    if (c.reportedCount) sim::addControlFault(registerFault(Kind::ShortCount, 0, *c.reportedCount));

    EXPECT_EQ(writeHostRegisterBlock(block.data(), c.length), c.result);
    EXPECT_EQ(state.statusCode.load(), c.result ? STATUS_OK : STATUS_REGISTER_ERROR);
    EXPECT_EQ(registerWrites(), std::vector<Bytes>{block});
}

const CountCase COUNT_CASES[] = {
    {"TenBytesTakenInFull", 10, {}, true},
    {"TenBytesAcknowledgedWith9", 10, 9u, false},
    // Under 256 bytes only the low 8 bits of the count are looked at.
    {"TenBytesWithAFullCountOf266", 10, 266u, true},
    {"LongestEightBitBlock", 255, {}, true},
    {"TwoHundredFiftySixBytes", 256, {}, true},
    {"ThreeHundredBytesTakenInFull", 300, {}, true},
    // 44 is 300's low byte: an 8-bit comparison could not tell them apart.
    {"ThreeHundredBytesAcknowledgedWith44", 300, 44u, false},
    {"ThreeHundredBytesAcknowledgedWith299", 300, 299u, false},
    {"LongestBlockTheFormatAllows", 261, {}, true},
};
INSTANTIATE_TEST_SUITE_P(Count, HostBlockCount, ::testing::ValuesIn(COUNT_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The open sends the latest block whose band the receiver took once more:
// a receiver that lost its band streams the band reported. A block that
// did not reach the receiver replaces nothing; none is sent when none was
// taken, or when the latest is too long to keep.
TEST_F(RegisterBlockTest, TheLatestTakenBlockIsSentAgain) {
    writeHostBandBlockAgain();
    EXPECT_TRUE(registerWrites().empty()) << "no block taken yet";

    const Bytes bandB = {0x00, 0x00, 0x10, 0x00, 0x00, 0x02, 0x12, 0x34};
    ASSERT_TRUE(writeHostRegisterBlock(bandB.data(), 8));
    sim::addControlFault(registerFault(Kind::Fail, 1));
    const Bytes refused = {0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    EXPECT_FALSE(writeHostRegisterBlock(refused.data(), 7));
    sim::clearLog();
    state.statusCode = STATUS_OK;
    writeHostBandBlockAgain();
    EXPECT_EQ(registerWrites(), std::vector<Bytes>{bandB});
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_EQ(state.requestedBandA.load(), 0);

    // A block of the longest length the format allows is kept; a longer
    // one is not, and then nothing is sent again.
    Bytes longest(REGISTER_BLOCK_LONGEST, 0x5A);
    longest[0] = 0x08;
    ASSERT_TRUE(writeHostRegisterBlock(longest.data(), std::uint16_t(longest.size())));
    sim::clearLog();
    writeHostBandBlockAgain();
    EXPECT_EQ(registerWrites(), std::vector<Bytes>{longest});
    Bytes longer(REGISTER_BLOCK_LONGEST + 1, 0x5A);
    ASSERT_TRUE(writeHostRegisterBlock(longer.data(), std::uint16_t(longer.size())));
    sim::clearLog();
    writeHostBandBlockAgain();
    EXPECT_TRUE(registerWrites().empty());
}

}  // namespace
}  // namespace vqr
