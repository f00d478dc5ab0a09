// SPDX-License-Identifier: MIT
// The non-volatile parameters against the simulated receiver's memory: the
// firmware version round trip, the gain calibration paths, the clock
// correction derived from a measured offset, and what each failure leaves.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "calibration/nv_parameters.h"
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

// Clock scaled by the derivation tests. It lies between 2^26 and 2^27, where neighbouring
// single-precision values are 8 apart, so the corrections expected below are multiples of 8.
constexpr std::int32_t NOMINAL = 122'880'000;

// Gives the four bytes of a float as the receiver's memory holds them: the bit pattern is kept and
// no numeric conversion takes place. 1.5f is 0x3FC00000, so its bytes are 00 00 C0 3F.
Bytes floatBytes(float f) { return littleEndian(std::bit_cast<std::int32_t>(f)); }

// Ties a fault to one memory address, so that in a sequence of two transfers either one can be hit
// alone. The argument is the count that a ShortCount fault reports; the Fail cases leave it at 0.
sim::ControlFault memoryFault(Kind kind, std::uint16_t address, std::uint32_t argument = 0) {
    sim::ControlFault f;
    f.kind = kind;
    f.request = REQ_EEPROM;
    f.value = address;
    f.argument = argument;
    return f;
}

// The memory transfers the receiver saw, as (direction, address) pairs.
std::vector<std::pair<std::uint8_t, std::uint16_t>> memoryTransfers() {
    std::vector<std::pair<std::uint8_t, std::uint16_t>> out;
    for (const sim::ControlRecord& r : sim::log().controls) {
        // In a USB setup packet byte 0 is the request type with the direction, byte 1 the request,
        // and bytes 2 and 3 the value, low byte first. The value carries the memory address here.
        if (r.setup[1] == REQ_EEPROM) out.emplace_back(r.setup[0], std::uint16_t(r.setup[2] | r.setup[3] << 8));
    }
    return out;
}

class NvTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        testing::connectDirectly();
        // Derivation scales this clock, so it must be set before any test calls
        // deriveClockCorrection or setMeasuredOffset.
        state.nominalClock = NOMINAL;
    }
    // Prepares a scenario with another firmware version and connects again. Unlike SetUp it does
    // not set nominalClock afterwards; the version tests do not need it.
    void withFirmware(std::uint8_t major, std::uint8_t minor) {
        sim::Scenario s = sim::defaultScenario();
        s.firmwareMajor = major;
        s.firmwareMinor = minor;
        prepare(s);
        testing::connectDirectly();
    }
};

// --- firmware version ------------------------------------------------------------

struct VersionCase {
    std::uint8_t major, minor;
    std::uint32_t versionBits;  // what OpenHW stores
    // What splitFirmwareVersion gives back, which for some versions is one less in the minor than
    // what the receiver reported.
    std::uint8_t splitMajor, splitMinor;
};

class FirmwareVersion : public NvTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(FirmwareVersion, IsFormedAndSplitInSinglePrecision) {
    const VersionCase& c = GetParam();
    withFirmware(c.major, c.minor);
    const float version = readFirmwareVersion();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(version), c.versionBits) << version;
    const FirmwareVersionBytes split = splitFirmwareVersion(version);
    EXPECT_EQ(split.major, c.splitMajor);
    EXPECT_EQ(split.minor, c.splitMinor);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

// The rows agree with multiplying the whole version by 100 in single precision and truncating.
// 1.05f is slightly below 1.05 and its product stays below 105, so the minor comes back as 4.
// 2.05f is also slightly low, but floats are coarser above 128 and the product rounds to 205,
// which gives 5. 2.1f lands just under 210 and gives 9.
const VersionCase VERSION_CASES[] = {
    {1, 7, std::bit_cast<std::uint32_t>(1.07f), 1, 7},  // 1.0700000524520874
    {1, 5, std::bit_cast<std::uint32_t>(1.05f), 1, 4},  {1, 6, std::bit_cast<std::uint32_t>(1.06f), 1, 5},
    {2, 10, std::bit_cast<std::uint32_t>(2.1f), 2, 9},  {2, 5, std::bit_cast<std::uint32_t>(2.05f), 2, 5},
    {1, 20, std::bit_cast<std::uint32_t>(1.2f), 1, 20}, {3, 14, std::bit_cast<std::uint32_t>(3.14f), 3, 14},
    {0, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Versions, FirmwareVersion, ::testing::ValuesIn(VERSION_CASES),
                         [](const auto& tc) {
                             return std::to_string(tc.param.major) + "_" + std::to_string(tc.param.minor);
                         });

// Major 3 has no minor that loses one in the round trip, in contrast to 1.05 or 2.10 in the table
// above. The minor stops at 99 because it fills two decimal places.
TEST(FirmwareVersionSplit, MajorThreeComesBackUnchangedForEveryMinorBelow100) {
    for (int minor = 0; minor < 100; ++minor) {
        const FirmwareVersionBytes b = splitFirmwareVersion(firmwareVersionFrom(3, std::uint8_t(minor)));
        EXPECT_EQ(b.major, 3);
        EXPECT_EQ(b.minor, minor);
    }
    // Pins the pattern of 1.07 as a literal, so the check does not depend on how the test itself
    // converts a decimal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(firmwareVersionFrom(1, 7)), 0x3F88F5C3u);
}

TEST_F(NvTest, FailedVersionRequestGivesZero) {
    sim::ControlFault f;
    f.kind = Kind::Fail;
    f.request = REQ_VERSION;
    sim::addControlFault(f);
    EXPECT_EQ(readFirmwareVersion(), 0.0f);
    EXPECT_EQ(state.statusCode.load(), STATUS_CONTROL_ERROR);
    const FirmwareVersionBytes b = splitFirmwareVersion(0.0f);
    EXPECT_EQ(b.major, 0);
    EXPECT_EQ(b.minor, 0);

    // Clears the code left by the failed transfer; otherwise the last check would pass even if the
    // missing handle recorded nothing.
    state.statusCode = 0;
    state.usbHandle = NO_HANDLE;
    EXPECT_EQ(readFirmwareVersion(), 0.0f);
    EXPECT_EQ(state.statusCode.load(), STATUS_CONTROL_ERROR);
}

TEST_F(NvTest, StoredRevisionIsReadAndItsFailureRecorded) {
    EXPECT_TRUE(readStoredRevision());
    // 0xC0 is a vendor request from device to host, so exactly one read is expected and no write.
    EXPECT_EQ(memoryTransfers(), (std::vector<std::pair<std::uint8_t, std::uint16_t>>{{0xC0, NV_REVISION}}));
    // Byte 6 is the low byte of the requested length: the revision is read as two bytes.
    EXPECT_EQ(sim::log().controls.back().setup[6], 2);
    // Added only after the successful read, so that the same call is seen both succeeding and
    // failing.
    sim::addControlFault(memoryFault(Kind::Fail, NV_REVISION));
    EXPECT_FALSE(readStoredRevision());
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);
}

// --- gain calibration --------------------------------------------------------------

struct GainCase {
    const char* name;
    bool write;  // writeGainCalibration of 1.5 dB, else readGainCalibration
    std::optional<sim::ControlFault> fault;
    // Makes the first scratch allocation of the call fail, before any transfer is made.
    bool allocationFails;
    int count;
    double gain;
    std::uint8_t status;
    // Whether a control transfer reached the simulated receiver, even one that then failed.
    bool sent;
};

class GainCalibration : public NvTest, public ::testing::WithParamInterface<GainCase> {};

// Runs one read or write and checks the return value, the state, the status code and the traffic
// together. The stored -2.75, the earlier 9.0, the written 1.5 and the cleared 0.0 all differ, so
// the value found afterwards tells which path was taken.
TEST_P(GainCalibration, SetsTheValueAndReturnsTheCount) {
    const GainCase& c = GetParam();
    sim::writeMemory(NV_GAIN_CALIBRATION, floatBytes(-2.75f));
    state.gainCalibrationDb = 9.0;
    if (c.fault) sim::addControlFault(*c.fault);
    // The countdown names the allocation that fails: 1 is the first, 2 the second, and 0 lets all
    // succeed.
    if (c.allocationFails) scratchFailCountdown = 1;

    const Bytes value = floatBytes(1.5f);
    const int count = c.write ? writeGainCalibration(value.data()) : readGainCalibration();
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(state.gainCalibrationDb, c.gain);
    EXPECT_EQ(state.statusCode.load(), c.status);
    EXPECT_EQ(sim::log().controls.size(), c.sent ? 1u : 0u);
    if (c.write) {
        // A write that failed or was never sent must leave the old -2.75 in the receiver, although
        // the value in the state is cleared to 0.
        const bool stored = c.sent && count > 0;
        EXPECT_EQ(sim::readMemory(NV_GAIN_CALIBRATION, 4), floatBytes(stored ? 1.5f : -2.75f));
    }
}

// A failed transfer and a failed allocation both clear the gain and return 0, but only the
// transfer records a status code. A caller that looks at the status alone does not notice the
// missing scratch memory.
const GainCase GAIN_CASES[] = {
    {"ReadTakesTheStoredValue", false, {}, false, 4, -2.75, STATUS_OK, true},
    {"ReadFailureClearsTheValue", false, memoryFault(Kind::Fail, NV_GAIN_CALIBRATION), false, 0, 0.0,
     STATUS_EEPROM_ERROR, true},
    // A transfer that succeeds with no bytes is no failure here; the open
    // records its own code for the count of 0.
    {"ReadWithCountZeroRecordsNothing", false, memoryFault(Kind::ShortCount, NV_GAIN_CALIBRATION, 0), false, 0,
     0.0, STATUS_OK, true},
    {"ReadWithoutScratchMemorySendsNothing", false, {}, true, 0, 0.0, STATUS_OK, false},
    {"WriteTakesTheWrittenValue", true, {}, false, 4, 1.5, STATUS_OK, true},
    {"WriteFailureClearsTheValue", true, memoryFault(Kind::Fail, NV_GAIN_CALIBRATION), false, 0, 0.0,
     STATUS_EEPROM_ERROR, true},
    {"WriteWithoutScratchMemorySendsNothing", true, {}, true, 0, 0.0, STATUS_OK, false},
};
INSTANTIATE_TEST_SUITE_P(Paths, GainCalibration, ::testing::ValuesIn(GAIN_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// The write takes its value from the caller's bytes once the transfer succeeds, whatever the
// count. A read with the same count of 0 ends with a gain of 0.0 instead.
TEST_F(NvTest, WriteWithCountZeroStillTakesTheValue) {
    sim::addControlFault(memoryFault(Kind::ShortCount, NV_GAIN_CALIBRATION, 0));
    const Bytes value = floatBytes(1.5f);
    EXPECT_EQ(writeGainCalibration(value.data()), 0);
    EXPECT_EQ(state.gainCalibrationDb, 1.5);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

TEST_F(NvTest, SetGainIsReplacedByTheNextRead) {
    sim::writeMemory(NV_GAIN_CALIBRATION, floatBytes(0.1f));
    setGainCalibration(3.25f);
    EXPECT_EQ(state.gainCalibrationDb, 3.25);
    // Setting the gain changes the state only; nothing is sent, which is why the next read brings
    // back the stored value.
    EXPECT_TRUE(sim::log().controls.empty());
    EXPECT_EQ(readGainCalibration(), 4);
    // A single-precision value widened, not the decimal 0.1.
    EXPECT_EQ(state.gainCalibrationDb, static_cast<double>(0.1f));
}

// --- clock calibration at open --------------------------------------------------------

struct LoadCase {
    const char* name;
    std::vector<sim::ControlFault> faults;
    int failAllocation;  // scratchFailCountdown
    // Expected clockCorrection: -1000 if it was loaded from memory, 77 if the earlier value was
    // kept.
    std::int32_t correction;
    std::uint8_t status;
};

class ClockCalibrationLoad : public NvTest, public ::testing::WithParamInterface<LoadCase> {};

// The measured offset is read first and the correction second, and the second read goes ahead even
// if the first fails. Unlike the gain, a correction that cannot be read keeps its previous value
// and is not cleared.
TEST_P(ClockCalibrationLoad, ReadsBothValuesAndKeepsTheCorrectionOnFailure) {
    const LoadCase& c = GetParam();
    sim::writeMemory(NV_CLOCK_CORRECTION, littleEndian(-1000));
    state.clockCorrection = 77;  // from an earlier open
    for (const sim::ControlFault& f : c.faults) sim::addControlFault(f);
    scratchFailCountdown = c.failAllocation;
    loadClockCalibration();
    EXPECT_EQ(state.clockCorrection, c.correction);
    EXPECT_EQ(state.statusCode.load(), c.status);
}

// A failed offset read leaves its error code in place although the correction then loads. The
// countdown of 2 spares the offset read and hits the allocation for the correction.
const LoadCase LOAD_CASES[] = {
    {"BothRead", {}, 0, -1000, STATUS_OK},
    {"OffsetReadFailsCorrectionStillLoaded", {memoryFault(Kind::Fail, NV_MEASURED_OFFSET)}, 0, -1000,
     STATUS_EEPROM_ERROR},
    {"CorrectionReadFails", {memoryFault(Kind::Fail, NV_CLOCK_CORRECTION)}, 0, 77, STATUS_EEPROM_ERROR},
    {"NoScratchMemoryForTheCorrection", {}, 2, 77, STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Paths, ClockCalibrationLoad, ::testing::ValuesIn(LOAD_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- clock correction from a measured offset --------------------------------------

struct DeriveCase {
    std::int32_t loFrequency;
    std::int32_t offset;
    // Empty where no correction can be derived; this is distinct from a correction of 0, which is
    // a valid result.
    std::optional<std::int32_t> correction;
};

// A test name for a signed number: "m" in place of the minus sign.
std::string signedName(std::int32_t v) {
    std::string name = std::to_string(v);
    // GoogleTest accepts only letters, digits and underscores in parameter names, so -100 becomes
    // m100.
    if (v < 0) name[0] = 'm';
    return name;
}

class ClockCorrectionDerivation : public NvTest, public ::testing::WithParamInterface<DeriveCase> {};

TEST_P(ClockCorrectionDerivation, IsComputedInSinglePrecision) {
    const DeriveCase& c = GetParam();
    state.loFrequency = c.loFrequency;
    EXPECT_EQ(deriveClockCorrection(c.offset), c.correction);
}

// At 10 MHz an offset of 100 is exactly 122,880,000 * 100 / 10,000,000 = 1228.8, and single
// precision gives 1232. Rounding also shows at offset 0, where 7 MHz yields -8 and 100 kHz yields
// 8. An offset of 2,000,000,000 at 10 MHz would scale the clock about 201 times, far beyond int32.
// A change to double precision or to the order of the operations would break these rows.
const DeriveCase DERIVE_CASES[] = {
    {10'000'000, 0, 0},          {10'000'000, 100, 1232},   {10'000'000, -100, -1224},
    {10'000'000, 1, 16},         {7'000'000, 0, -8},        {7'000'000, 50, 872},
    {28'000'000, -30, -136},     {100'000, 0, 8},           {9000, 1, 13648},
    // No correction: a zero LO, and scaled clocks without an int32 value.
    {0, 100, std::nullopt},      {1, 100, std::nullopt},    {-1, 100, std::nullopt},
    {10'000'000, 2'000'000'000, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Table, ClockCorrectionDerivation, ::testing::ValuesIn(DERIVE_CASES),
                         [](const auto& tc) {
                             return "lo" + signedName(tc.param.loFrequency) + "_offset" + signedName(tc.param.offset);
                         });

// The exact result for these inputs is 122,880,000 / 9000 = 13653.3; the expected 13648 carries
// the single-precision rounding. The same rounded value must be in the state and in the receiver's
// memory.
TEST_F(NvTest, MeasuredOffsetStoresOffsetAndDerivedCorrection) {
    state.loFrequency = 9000;  // its value at load
    state.correctionEnabled = 1;
    // An arbitrary marker that shows below whether the call touched the clock in use.
    state.effectiveClock = 5;
    const Bytes offset = littleEndian(1);
    const OffsetResult r = setMeasuredOffset(offset.data());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(state.clockCorrection, 13648);
    EXPECT_EQ(sim::readMemory(NV_MEASURED_OFFSET, 4), offset);
    EXPECT_EQ(sim::readMemory(NV_CLOCK_CORRECTION, 4), littleEndian(13648));
    // Tuning takes the new correction only at its next retune.
    EXPECT_EQ(state.effectiveClock, 5);
    EXPECT_EQ(state.correctionEnabled, 1);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

struct OffsetFailureCase {
    const char* name;
    std::vector<sim::ControlFault> faults;
    int failAllocation;
    bool ok;
    // The count of the first write, that of the offset, so it stays 4 when the second write fails.
    int count;
    bool correctionTaken;  // clockCorrection holds the new value
    bool correctionStored;
    bool offsetStored;
    std::uint8_t status;
};

class MeasuredOffsetFailures : public NvTest, public ::testing::WithParamInterface<OffsetFailureCase> {};

// The steps run in order: store the offset, take the correction into the state, store the
// correction. A failure stops the sequence without undoing earlier steps, and the three booleans
// of the row tell how far it came.
TEST_P(MeasuredOffsetFailures, LeaveWhatEachStepReached) {
    const OffsetFailureCase& c = GetParam();
    sim::writeMemory(NV_MEASURED_OFFSET, littleEndian(-7));
    sim::writeMemory(NV_CLOCK_CORRECTION, littleEndian(-56));
    state.loFrequency = 10'000'000;
    state.clockCorrection = -56;
    for (const sim::ControlFault& f : c.faults) sim::addControlFault(f);
    scratchFailCountdown = c.failAllocation;

    const Bytes offset = littleEndian(100);
    const OffsetResult r = setMeasuredOffset(offset.data());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(state.clockCorrection, c.correctionTaken ? 1232 : -56);
    EXPECT_EQ(sim::readMemory(NV_MEASURED_OFFSET, 4), littleEndian(c.offsetStored ? 100 : -7));
    EXPECT_EQ(sim::readMemory(NV_CLOCK_CORRECTION, 4), littleEndian(c.correctionStored ? 1232 : -56));
    EXPECT_EQ(state.statusCode.load(), c.status);
}

// After a failure of the second write the memory holds the new offset 100 beside the old
// correction -56, while the state already has 1232. Only ok tells the caller so, since the count
// is 4 as in a success.
const OffsetFailureCase OFFSET_FAILURES[] = {
    {"FirstWriteFails", {memoryFault(Kind::Fail, NV_MEASURED_OFFSET)}, 0, false, 0, false, false, false,
     STATUS_EEPROM_ERROR},
    {"FirstWriteWithoutScratchMemory", {}, 1, false, 0, false, false, false, STATUS_OK},
    {"SecondWriteFails", {memoryFault(Kind::Fail, NV_CLOCK_CORRECTION)}, 0, false, 4, true, false, true,
     STATUS_EEPROM_ERROR},
    {"SecondWriteWithoutScratchMemory", {}, 2, false, 4, true, false, true, STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Paths, MeasuredOffsetFailures, ::testing::ValuesIn(OFFSET_FAILURES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// Both transfers succeed but report 2 and 3 bytes. The result is still ok, and the different
// counts show that the one returned belongs to the offset write.
TEST_F(NvTest, MeasuredOffsetComparesNeitherCountWithFour) {
    state.loFrequency = 10'000'000;
    sim::addControlFault(memoryFault(Kind::ShortCount, NV_MEASURED_OFFSET, 2));
    sim::addControlFault(memoryFault(Kind::ShortCount, NV_CLOCK_CORRECTION, 3));
    const Bytes offset = littleEndian(100);
    const OffsetResult r = setMeasuredOffset(offset.data());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(state.clockCorrection, 1232);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

// The correction is derived before the first transfer, so an offset that gives none leaves memory
// and state as they were. The refusal records no status code; ok is its only sign.
TEST_F(NvTest, OffsetWithoutACorrectionIsRefusedBeforeAnythingIsWritten) {
    struct Row {
        std::int32_t loFrequency;
        std::int32_t offset;
    };
    const Row rows[] = {{0, 100}, {1, 100}, {10'000'000, 2'000'000'000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "lo " << row.loFrequency << " offset " << row.offset);
        // Each row must be judged on its own traffic, not on that of the row before.
        sim::clearLog();
        state.loFrequency = row.loFrequency;
        state.clockCorrection = -56;
        const Bytes offset = littleEndian(row.offset);
        const OffsetResult r = setMeasuredOffset(offset.data());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(state.clockCorrection, -56);
        EXPECT_TRUE(sim::log().controls.empty());
        EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    }
}

struct ReadOffsetCase {
    const char* name;
    std::vector<sim::ControlFault> faults;
    int failAllocation;
    bool ok;
    int count;
    // Whether the caller's buffer received the offset; this can be true while ok is false.
    bool destinationWritten;
    std::uint8_t status;
};

class MeasuredOffsetRead : public NvTest, public ::testing::WithParamInterface<ReadOffsetCase> {};

// Both values are read, but only the offset reaches the caller. The stored correction of -1000
// appears neither in the destination nor in the state, which keeps its 3.
TEST_P(MeasuredOffsetRead, ReturnsTheOffsetAndDropsTheCorrection) {
    const ReadOffsetCase& c = GetParam();
    sim::writeMemory(NV_MEASURED_OFFSET, littleEndian(-42));
    sim::writeMemory(NV_CLOCK_CORRECTION, littleEndian(-1000));
    state.clockCorrection = 3;
    for (const sim::ControlFault& f : c.faults) sim::addControlFault(f);
    scratchFailCountdown = c.failAllocation;

    // Twice the size of the offset: the last four bytes are a guard that shows a write past the
    // end of the value. The fill differs from each byte of -42, which is D6 FF FF FF in memory.
    std::uint8_t destination[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const OffsetResult r = readMeasuredOffset(destination);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(Bytes(destination, destination + 4), c.destinationWritten ? littleEndian(-42) : Bytes(4, 0xEE));
    EXPECT_EQ(Bytes(destination + 4, destination + 8), Bytes(4, 0xEE));
    EXPECT_EQ(state.clockCorrection, 3);
    EXPECT_EQ(state.statusCode.load(), c.status);
}

// The second read decides ok even though its value is dropped. When it fails, the destination
// already holds the offset and the count is 4.
const ReadOffsetCase READ_OFFSET_CASES[] = {
    {"BothRead", {}, 0, true, 4, true, STATUS_OK},
    {"FirstReadFails", {memoryFault(Kind::Fail, NV_MEASURED_OFFSET)}, 0, false, 0, false, STATUS_EEPROM_ERROR},
    {"SecondReadFails", {memoryFault(Kind::Fail, NV_CLOCK_CORRECTION)}, 0, false, 4, true, STATUS_EEPROM_ERROR},
    {"SecondReadWithoutScratchMemory", {}, 2, false, 4, true, STATUS_OK},
};
INSTANTIATE_TEST_SUITE_P(Paths, MeasuredOffsetRead, ::testing::ValuesIn(READ_OFFSET_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace vqr
