// SPDX-License-Identifier: MIT
// Tuning: the single-precision phase words the receiver has always been
// given, the tuning block as it arrives, the effective clock, and switching
// the clock correction.
#include <gtest/gtest.h>

#include <vector>

#include "calibration/nv_parameters.h"
#include "config/tuning.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/scratch.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using testing::littleEndian;

using Bytes = std::vector<std::uint8_t>;
using Kind = sim::ControlFault::Kind;

// Signed like the clock fields of the state it is stored in, so corrections can be added in either
// direction.
constexpr std::int32_t NOMINAL = 122'880'000;

// Six fixed bytes, then the word with its most significant byte first: 0x0E955550 ends the block
// as 0E 95 55 50.
Bytes tuningBlock(std::uint32_t word) {
    return {0x00, 0x00, 0x20, 0x00, 0x00, 0x04, std::uint8_t(word >> 24), std::uint8_t(word >> 16),
            std::uint8_t(word >> 8), std::uint8_t(word)};
}

// The tuning blocks the receiver got.
std::vector<Bytes> tuningBlocksSent() {
    std::vector<Bytes> blocks;
    for (const sim::ControlRecord& r : sim::log().controls) {
        // Other requests in the log are passed over. Each register write must be a vendor request
        // to the device with a length of 10, so a write of another size fails the check below.
        if (r.setup[1] != REQ_REGISTER_WRITE) continue;
        const std::uint8_t setup[8] = {0x40, 0xF2, 0, 0, 0, 0, 10, 0};
        EXPECT_EQ(Bytes(r.setup, r.setup + 8), Bytes(setup, setup + 8));
        blocks.push_back(r.data);
    }
    return blocks;
}

// The state an OpenHW that got past discovery leaves for tuning.
class TuningTest : public testing::ReceiverTest {
protected:
    // The base fixture runs first, and the values set here go on top of it. A test that needs
    // another starting point, such as a zero clock or a failed open, changes the single field
    // afterwards.
    void SetUp() override {
        ReceiverTest::SetUp();
        testing::connectDirectly();
        std::copy(std::begin(TUNE_BLOCK_INITIAL), std::end(TUNE_BLOCK_INITIAL), state.tuneBlock);
        state.nominalClock = NOMINAL;
        state.correctionEnabled = 1;
        state.openResult = OPEN_OK;
    }

    // What SetHWLO does before it looks at the result.
    bool tuneTo(std::int32_t frequency) {
        // The order matters: retune computes the word from loFrequency and effectiveClock, so both
        // must be up to date before it runs.
        state.loFrequency = frequency;
        applyEffectiveClock();
        return retune();
    }
};

struct WordCase {
    std::uint32_t frequency;
    std::uint32_t word;
};

class TuningWords : public TuningTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(TuningWords, AreTheSinglePrecisionWords) {
    const WordCase& c = GetParam();
    // Sets the effective clock directly, leaving nominal clock and correction out of these cases.
    // The word is then checked in four places: the state, the prepared block, the transfer and the
    // simulator's own view.
    state.effectiveClock = NOMINAL;
    state.loFrequency = static_cast<std::int32_t>(c.frequency);
    EXPECT_TRUE(retune());
    EXPECT_EQ(state.tuneWord, c.word);
    EXPECT_EQ(Bytes(state.tuneBlock, state.tuneBlock + 10), tuningBlock(c.word));
    EXPECT_EQ(tuningBlocksSent(), std::vector<Bytes>{tuningBlock(c.word)});
    EXPECT_EQ(sim::tuningWord(), c.word);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

// The expected words are not the exactly rounded ones: for 7 MHz the exact ratio gives 0x0E955555,
// the table 0x0E955550. A frequency equal to the clock folds to zero and shares the word for 0 Hz.
const WordCase WORD_CASES[] = {
    {0, 0x00000060},           {1, 0x00000022},           {1'000'000, 0x02155554},
    {7'000'000, 0x0E955550},   {14'200'000, 0x1D955560},  {30'720'000, 0x40000060},
    {61'440'000, 0x80000060},  {100'000'000, 0xD0555500}, {122'879'999, 0x00000060},
    {122'880'000, 0x00000060}, {130'000'000, 0x0ED55550},
};
INSTANTIATE_TEST_SUITE_P(Nominal, TuningWords, ::testing::ValuesIn(WORD_CASES),
                         [](const auto& tc) { return std::to_string(tc.param.frequency); });

TEST(TuneWord, FoldsAboveTheClockAndAppliesTheSparseRule) {
    // 130,000,000 - 122,880,000 = 7,120,000, so both calls must give the same word.
    EXPECT_EQ(computeTuneWord(130'000'000, NOMINAL), computeTuneWord(7'120'000, NOMINAL));
    // A clock above 2^31 (a wrapped correction) lets r << 32 overflow the
    // signed 64-bit product; the receiver gets the word of that product.
    EXPECT_EQ(computeTuneWord(4'194'967'296u, 4'217'847'296u), 0xF9EE38B8u);
}

struct ClockCase {
    const char* name;
    std::uint8_t enabled;
    std::int32_t correction;
    std::int32_t effectiveClock;
    std::uint32_t word;  // for 7,000,000 Hz
};

class EffectiveClock : public TuningTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(EffectiveClock, SetsTheClockTheWordIsComputedAgainst) {
    const ClockCase& c = GetParam();
    state.correctionEnabled = c.enabled;
    state.clockCorrection = c.correction;
    EXPECT_TRUE(tuneTo(7'000'000));
    EXPECT_EQ(state.effectiveClock, c.effectiveClock);
    EXPECT_EQ(state.tuneWord, c.word);
    EXPECT_EQ(tuningBlocksSent(), std::vector<Bytes>{tuningBlock(c.word)});
}

// A higher clock needs a smaller word for the same frequency, so +1000 gives a word below the
// nominal 0x0E955550 and -1000 one above it. An enable byte of 2 counts as off.
const ClockCase CLOCK_CASES[] = {
    {"CorrectionPlus1000", 1, 1000, 122'881'000, 0x0E954D90},
    {"CorrectionMinus1000", 1, -1000, 122'879'000, 0x0E955D20},
    {"CorrectionOff", 0, 1000, 122'880'000, 0x0E955550},
    {"OnlyOneMeansOn", 2, 1000, 122'880'000, 0x0E955550},
};
INSTANTIATE_TEST_SUITE_P(Rule, EffectiveClock, ::testing::ValuesIn(CLOCK_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(TuningTest, EffectiveClockIsAWrappingSum) {
    state.nominalClock = 0x7FFFFFFF;
    state.clockCorrection = 1;
    applyEffectiveClock();
    // Written as a difference because 2147483648 does not fit an int, so the smallest value cannot
    // be spelled as one negated literal.
    EXPECT_EQ(state.effectiveClock, std::int32_t(-2147483647 - 1));
}

// Bits left over from the first word would show: 0x80000060 merged with 0x0E955550 would give
// 0x8E955570.
TEST_F(TuningTest, EachTuningReplacesTheWholeWord) {
    EXPECT_TRUE(tuneTo(61'440'000));
    EXPECT_TRUE(tuneTo(7'000'000));
    EXPECT_EQ(tuningBlocksSent(), (std::vector<Bytes>{tuningBlock(0x80000060), tuningBlock(0x0E955550)}));
}

TEST_F(TuningTest, WithoutADiscoveredReceiverTheWordIsComputedButNotSent) {
    // The result is false, yet the status stays OK, because no request was attempted that could
    // have failed.
    state.openResult = OPEN_NOT_FOUND;
    EXPECT_FALSE(tuneTo(7'000'000));
    EXPECT_EQ(state.tuneWord, 0x0E955550u);
    EXPECT_EQ(Bytes(state.tuneBlock, state.tuneBlock + 10), tuningBlock(0x0E955550));
    EXPECT_TRUE(sim::log().controls.empty());
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

TEST_F(TuningTest, AZeroClockFailsWithoutDividing) {
    state.nominalClock = 0;
    // A recognisable value, to show that the old word is left alone when there is no clock to
    // divide by.
    state.tuneWord = 0x12345678;
    EXPECT_FALSE(tuneTo(7'000'000));
    EXPECT_EQ(state.tuneWord, 0x12345678u);
    EXPECT_TRUE(sim::log().controls.empty());
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

TEST_F(TuningTest, AFailedRequestRecordsTheControlError) {
    sim::ControlFault f;
    f.kind = Kind::Fail;
    f.request = REQ_REGISTER_WRITE;
    sim::addControlFault(f);
    EXPECT_FALSE(tuneTo(7'000'000));
    EXPECT_EQ(state.statusCode.load(), STATUS_CONTROL_ERROR);

    // Cleared first, so the error found below must come from the second attempt, which fails for
    // want of a handle.
    state.statusCode = 0;
    state.usbHandle = NO_HANDLE;
    EXPECT_FALSE(tuneTo(7'000'000));
    EXPECT_EQ(state.statusCode.load(), STATUS_CONTROL_ERROR);
}

// A transfer that succeeds but reports a short count still counts as a successful tuning and
// leaves no error status.
TEST_F(TuningTest, OnlyTheSuccessOfTheRequestCounts) {
    sim::ControlFault f;
    f.kind = Kind::ShortCount;
    f.request = REQ_REGISTER_WRITE;
    f.argument = 3;
    sim::addControlFault(f);
    EXPECT_TRUE(tuneTo(7'000'000));
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

// --- switching the correction ---------------------------------------------------

struct SwitchCase {
    const char* name;
    std::uint8_t byte;
    std::optional<Kind> readFault;  // on the read of the stored correction
    bool allocationFails;
    std::int32_t correction;        // clockCorrection afterwards
    std::uint8_t status;
};

class ClockCorrectionSwitch : public TuningTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ClockCorrectionSwitch, ReadsOrDiscardsTheCorrectionThenRetunes) {
    const SwitchCase& c = GetParam();
    // The stored -1000 and the earlier 500 differ from each other and from zero, so the value
    // found afterwards tells whether the correction was read, kept or discarded.
    sim::writeMemory(NV_CLOCK_CORRECTION, littleEndian(-1000));
    state.loFrequency = 7'000'000;
    state.clockCorrection = 500;  // what an earlier open read
    // Starts from the opposite setting, so the switch has to change the flag in every case.
    state.correctionEnabled = c.byte == 1 ? 0 : 1;
    if (c.readFault) {
        sim::ControlFault f;
        f.kind = *c.readFault;
        f.request = REQ_EEPROM;
        // Limits the fault to the read of this one value, so the tuning request that follows still
        // succeeds.
        f.value = NV_CLOCK_CORRECTION;
        sim::addControlFault(f);
    }
    if (c.allocationFails) scratchFailCountdown = 1;

    // True even where reading the correction fails: the result is that of the retuning, and a
    // failed read shows only in the status.
    EXPECT_TRUE(setClockCorrection(c.byte));
    EXPECT_EQ(state.correctionEnabled, c.byte == 1 ? 1 : 0);
    EXPECT_EQ(state.clockCorrection, c.correction);
    // After a failed read this is 122,880,500, the clock with the kept correction, since switching
    // on still applies the value in the state.
    EXPECT_EQ(state.effectiveClock, NOMINAL + c.correction);
    EXPECT_EQ(state.tuneWord, computeTuneWord(7'000'000, std::uint32_t(NOMINAL + c.correction)));
    EXPECT_EQ(tuningBlocksSent().size(), 1u);
    EXPECT_EQ(state.statusCode.load(), c.status);
}

const SwitchCase SWITCH_CASES[] = {
    {"OnReadsTheStoredCorrection", 1, {}, false, -1000, STATUS_OK},
    {"OffDiscardsIt", 0, {}, false, 0, STATUS_OK},
    {"AnyOtherByteIsOff", 2, {}, false, 0, STATUS_OK},
    {"FailedReadKeepsTheValue", 1, Kind::Fail, false, 500, STATUS_EEPROM_ERROR},
    {"NoScratchMemoryKeepsTheValueSilently", 1, {}, true, 500, STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Switch, ClockCorrectionSwitch, ::testing::ValuesIn(SWITCH_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Both steps fail here. The read comes first and records its EEPROM error, and the failed tuning
// then overwrites it, so only the later status remains.
TEST_F(TuningTest, ReadFailureThenTuneFailureLeavesTheControlError) {
    sim::ControlFault f;
    f.kind = Kind::Fail;
    sim::addControlFault(f);  // every request
    EXPECT_FALSE(setClockCorrection(1));
    EXPECT_EQ(state.statusCode.load(), STATUS_CONTROL_ERROR);
}

}  // namespace
}  // namespace vqr
