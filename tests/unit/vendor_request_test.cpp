// SPDX-License-Identifier: MIT
// The vendor control protocol against the simulated receiver: what each
// request carries on the wire, how the receiver answers it, and how
// vendorRequest, echoRequest and the non-volatile memory transfers judge
// the answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/scratch.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Kind = sim::ControlFault::Kind;
using Bytes = std::vector<std::uint8_t>;

// The argument means what the kind makes of it: for ReplyByte the byte sent back, for ShortCount
// the count reported as transferred. Fail is used without one, hence the default of 0.
sim::ControlFault fault(Kind kind, std::uint8_t request, std::uint32_t argument = 0) {
    sim::ControlFault f;
    f.kind = kind;
    f.request = request;
    f.argument = argument;
    return f;
}

// The setup packet holds wValue in bytes 2 and 3, low byte first, so 0x80, 0xFF reads back as
// 0xFF80. The shift widens to int, which is why the result is cast back.
std::uint16_t wValueOf(const sim::ControlRecord& r) {
    return static_cast<std::uint16_t>(r.setup[2] | (r.setup[3] << 8));
}

// A connection opened straight through the transport, as discovery leaves it.
class VendorRequestTest : public testing::ReceiverTest {
protected:
    // The base fixture goes first because the state and the simulator must be ready before the
    // open. Clearing the log last leaves only the test's own requests in it, which lets tests
    // demand an exact number of records.
    void SetUp() override {
        ReceiverTest::SetUp();
        const std::u16string path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
        device = transport::deviceOpen(path.c_str());
        state.usbHandle = transport::usbInitialize(device);
        ASSERT_NE(state.usbHandle.load(), NO_HANDLE);
        sim::clearLog();
    }
    // Undoes SetUp backwards: the interface goes before the device it was opened on, and the
    // shared handle is emptied before the base fixture takes over. GoogleTest also runs this after
    // a fatal failure in SetUp, so the handles may be NO_HANDLE here.
    void TearDown() override {
        transport::usbFree(state.usbHandle.load());
        transport::deviceClose(device);
        state.usbHandle = NO_HANDLE;
        ReceiverTest::TearDown();
    }
    DeviceHandle device = NO_HANDLE;
};

using NoConnectionTest = testing::ReceiverTest;

// With no handle a request must fail before it reaches the receiver, so the proof is the empty
// control log at the end as much as the failed results.
TEST_F(NoConnectionTest, NothingIsSentAndEveryRequestFails) {
    ASSERT_EQ(state.usbHandle.load(), NO_HANDLE);
    std::uint8_t buffer[32];
    // The filler makes a stray write visible: the check after readEeprom expects all 32 bytes to
    // be 0xAA still, so neither the requests nor the failed read may touch the caller's buffer.
    std::memset(buffer, 0xAA, sizeof buffer);
    for (const SetupPacket& setup : {inRequest(REQ_STOP, 0, 1), inRequest(REQ_VERSION, 0, 2),
                                     outRequest(REQ_REGISTER_WRITE, 0, 10), inRequest(REQ_EEPROM, 0x4000, 32)}) {
        const RequestResult r = vendorRequest(setup, buffer);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.fullCount, 0u);
    }
    EXPECT_FALSE(echoRequest(REQ_STOP, 0));
    // vendorRequest records nothing itself; the memory transfers record 14.
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);

    // The scratch buffer is obtained before the request is tried, so allocated is true although
    // the transfer failed. That separates this case, which records an error, from a failed
    // allocation, which records none.
    const EepromResult read = readEeprom(0x4000, 32, buffer);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.allocated);
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);
    EXPECT_EQ(Bytes(buffer, buffer + 32), Bytes(32, 0xAA));

    // Reset so that the error found below can only come from the write and not from the read
    // before it.
    state.statusCode = STATUS_OK;
    EXPECT_FALSE(writeEeprom(0x4020, buffer, 4).ok);
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);

    EXPECT_TRUE(sim::log().controls.empty());
}

// Every request of the catalogue in its own direction, and what the
// receiver makes of the wrong one.
struct CatalogueCase {
    const char* name;
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    Bytes data;  // OUT: sent; IN: sized to wLength
    bool ok;
    // Compared with fullCount, the whole transfer count. It is 0 in the rows where the receiver
    // refuses the request.
    std::uint32_t transferred;
    Bytes reply;  // IN: the bytes expected at the start of the buffer
};

// Each case gets a fresh connection and an empty log from VendorRequestTest, so a write in one row
// cannot change what another row reads.
class CatalogueTest : public VendorRequestTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(CatalogueTest, ReceiverAnswersAsTheCatalogueSays) {
    const CatalogueCase& c = GetParam();
    // A copy, because the parameter is const and an IN request writes its reply into the buffer.
    // c.data stays as it was, and its size still gives the expected wLength below.
    Bytes buffer = c.data;
    const SetupPacket setup{c.requestType, c.request, c.value, 0, static_cast<std::uint16_t>(buffer.size())};
    const RequestResult r = vendorRequest(setup, buffer.data());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.fullCount, c.transferred);
    // After a refused or an OUT request there is no reply to compare, so only the flag and the
    // count are judged.
    if (c.ok && c.requestType == REQUEST_TYPE_IN) {
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.reply.size())), c.reply);
    }

    // The receiver saw the packet in wire order, little-endian fields.
    const sim::Log log = sim::log();
    // A refused request is logged as well, so one record is due in every row. The assertion is
    // fatal because the lines below index that record.
    ASSERT_EQ(log.controls.size(), 1u);
    // For EepromRead, wValue 0x4024 goes out as 24 40, wIndex as 00 00 and the length 4 as 04 00.
    // Building the bytes by shifts keeps the expectation independent of the host's byte order and
    // of the layout of SetupPacket.
    const std::uint8_t wire[8] = {c.requestType,
                                  c.request,
                                  static_cast<std::uint8_t>(c.value),
                                  static_cast<std::uint8_t>(c.value >> 8),
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(c.data.size()),
                                  static_cast<std::uint8_t>(c.data.size() >> 8)};
    EXPECT_EQ(Bytes(log.controls[0].setup, log.controls[0].setup + 8), Bytes(wire, wire + 8));
    EXPECT_EQ(log.controls[0].ok, c.ok);
}

// 18 bytes, which is both the wLength and the transferred count in the RegisterWrite row.
const Bytes FRONT_END = {0x00, 0x00, 0x00, 0x20, 0x10, 0x0C, 0x02, 0x01, 0x00,
                         0x02, 0x02, 0x01, 0x02, 0x03, 0x00, 0x02, 0x04, 0x03};

// Bit 7 of the request type is the direction: 0xC0 is a vendor request to the host, 0x40 one from
// it, and 0xA0 a class request. The rows that swap direction keep a known request code, so a
// refusal there is due to the direction alone. The names become test names and must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Requests, CatalogueTest,
    ::testing::Values(CatalogueCase{"EepromRead", 0xC0, REQ_EEPROM, 0x4024, Bytes(4), true, 4, {208, 0, 0, 0}},
                      CatalogueCase{"EepromWrite", 0x40, REQ_EEPROM, 0x4100, {1, 2, 3, 4}, true, 4, {}},
                      CatalogueCase{"FpgaBegin", 0xC0, REQ_FPGA_BEGIN, 0, Bytes(1), true, 1, {0xE3}},
                      CatalogueCase{"FpgaDoneWithoutImage", 0xC0, REQ_FPGA_DONE, 0, Bytes(1), true, 1, {0x00}},
                      CatalogueCase{"FpgaEnd", 0xC0, REQ_FPGA_END, 0, Bytes(1), true, 1, {0xE8}},
                      CatalogueCase{"Stop", 0xC0, REQ_STOP, 0, Bytes(1), true, 1, {0xE9}},
                      CatalogueCase{"ControlByte", 0xC0, REQ_CONTROL_BYTE, 0xFF80, Bytes(1), true, 1, {0xEA}},
                      CatalogueCase{"Status", 0xC0, REQ_STATUS, 0, Bytes(1), true, 1, {0x5A}},
                      CatalogueCase{"RegisterWrite", 0x40, REQ_REGISTER_WRITE, 0, FRONT_END, true, 18, {}},
                      CatalogueCase{"Start", 0xC0, REQ_START, 0, Bytes(1), true, 1, {0xF8}},
                      CatalogueCase{"Version", 0xC0, REQ_VERSION, 0, Bytes(2), true, 2, {0x01, 0x07}},
                      // Outside a download the loader takes no data.
                      CatalogueCase{"FpgaDataOutsideDownload", 0x40, REQ_FPGA_DATA, 1, {0xFF}, false, 0, {}},
                      CatalogueCase{"StopSentOut", 0x40, REQ_STOP, 0, {0xE9}, false, 0, {}},
                      CatalogueCase{"RegisterWriteAskedIn", 0xC0, REQ_REGISTER_WRITE, 0, Bytes(18), false, 0, {}},
                      CatalogueCase{"VersionSentOut", 0x40, REQ_VERSION, 0, Bytes(2), false, 0, {}},
                      CatalogueCase{"UnknownRequest", 0xC0, 0x12, 0, Bytes(1), false, 0, {}},
                      CatalogueCase{"ClassRequestType", 0xA0, REQ_STATUS, 0, Bytes(1), false, 0, {}}),
    [](const ::testing::TestParamInfo<CatalogueCase>& param) { return std::string(param.param.name); });

// The begin request must come first, since the loader refuses data outside a download. A chunk of
// 64 bytes announced as 63 is refused, and the same chunk announced as 64 then passes, so the
// refusal does not end the download.
TEST_F(VendorRequestTest, FpgaDataMustCarryItsLengthInWValue) {
    ASSERT_TRUE(echoRequest(REQ_FPGA_BEGIN, 0));
    std::uint8_t chunk[64];
    std::memcpy(chunk, vqr_fpga_image, sizeof chunk);
    EXPECT_FALSE(vendorRequest(outRequest(REQ_FPGA_DATA, 63, 64), chunk).ok);
    const RequestResult r = vendorRequest(outRequest(REQ_FPGA_DATA, 64, 64), chunk);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 64);
}

// The five echo requests: the right byte passes; a wrong byte, or a reply
// that never arrives into the cleared byte, fails.
class EchoTest : public VendorRequestTest, public ::testing::WithParamInterface<std::uint8_t> {};

// echoRequest compares the one byte received with the request code, and hands that byte out
// through the optional pointer even when they differ, so a caller can report what came back.
TEST_P(EchoTest, OnlyTheRequestsOwnCodePasses) {
    const std::uint8_t code = GetParam();
    SCOPED_TRACE(requestName(code));
    std::uint8_t reply = 0;
    EXPECT_TRUE(echoRequest(code, 0, &reply));
    EXPECT_EQ(reply, code);

    // The receiver now answers 0x00 in place of the code, and the reply must show that byte rather
    // than the code left there by the successful call.
    sim::addControlFault(fault(Kind::ReplyByte, code, 0x00));
    EXPECT_FALSE(echoRequest(code, 0, &reply));
    EXPECT_EQ(reply, 0x00);

    sim::addControlFault(fault(Kind::ShortCount, code, 0));
    // The transfer succeeds without delivering a byte: a buffer that held
    // the right code beforehand still holds it, so only a cleared one fails.
    std::uint8_t stale = code;
    // vendorRequest reports only whether the transfer succeeded and how much it moved. Judging the
    // content is left to its caller, so ok is true here with a count of 0.
    const RequestResult r = vendorRequest(inRequest(code, 0, 1), &stale);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(stale, code);
    EXPECT_FALSE(echoRequest(code, 0, &reply));
    EXPECT_EQ(reply, 0x00);
}

// REQ_FPGA_DONE also returns one byte but is no echo: its reply is a result, 0x00 when no image
// was loaded.
INSTANTIATE_TEST_SUITE_P(Codes, EchoTest,
                         ::testing::Values(REQ_FPGA_BEGIN, REQ_FPGA_END, REQ_STOP, REQ_CONTROL_BYTE, REQ_START));

// The control byte is signed and wValue is 16 bits wide, so values from 0x80 up arrive with a high
// byte of 0xFF. The cases sit on both sides of that edge.
TEST_F(VendorRequestTest, ControlValueIsSignExtendedIntoWValue) {
    struct Case {
        std::uint8_t controlByte;
        std::uint16_t wValue;
    };
    for (const Case c : {Case{0x7F, 0x007F}, Case{0x80, 0xFF80}, Case{0xFF, 0xFFFF}, Case{0x00, 0x0000}}) {
        // Emptied on each pass, so that the single record expected below belongs to this control
        // byte.
        sim::clearLog();
        // The int8_t step carries the sign: 0x80 becomes -128, which as 16 bits is 0xFF80.
        // Widening the unsigned byte directly would give 0x0080.
        const auto value =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(c.controlByte)));
        EXPECT_TRUE(echoRequest(REQ_CONTROL_BYTE, value));
        const sim::Log log = sim::log();
        ASSERT_EQ(log.controls.size(), 1u);
        EXPECT_EQ(wValueOf(log.controls[0]), c.wValue) << "control byte " << int(c.controlByte);
        EXPECT_EQ(log.controls[0].setup[2], static_cast<std::uint8_t>(c.wValue & 0xFF));
        // The receiver keeps all 16 bits, the extension included, not just the control byte.
        EXPECT_EQ(sim::controlValue(), c.wValue);
    }
}

// A reported count of 0x102 gives count 2, its low byte, while fullCount keeps 0x102. Neither
// matches the 10 bytes sent and ok is still true, so a caller that cares about the length must
// compare it itself.
TEST_F(VendorRequestTest, CountsAreJudgedOnTheirLowEightBits) {
    sim::addControlFault(fault(Kind::ShortCount, REQ_REGISTER_WRITE, 0x100 + 2));
    std::uint8_t block[10] = {0x00, 0x00, 0x80, 0x00, 0x00, 0x04, 0xE2, 0x00, 0x1E, 0x00};
    const RequestResult r = vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, 10), block);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.fullCount, 0x102u);
}

// A short write is no error: ok is true and the status stays clear, so only the count of 2 tells
// the caller that half the value is missing. The two zeros read back are the default bytes of this
// field, 12, 0, 0, 0, whose first two were overwritten.
TEST_F(VendorRequestTest, ShortEepromWriteSucceedsWithItsCount) {
    const std::uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
    sim::addControlFault(fault(Kind::ShortCount, REQ_EEPROM, 2));
    const EepromResult r = writeEeprom(0x4020, value, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    // The receiver took the two bytes it acknowledged.
    EXPECT_EQ(sim::readMemory(0x4020, 4), (Bytes{0x11, 0x22, 0x00, 0x00}));
}

// Reads and writes share REQ_EEPROM, so the one fault fails both. The destination keeps its filler
// and the memory its default 208, which shows that a failure leaves both ends unchanged.
TEST_F(VendorRequestTest, FailedEepromTransfersRecordTheirCodeAndTouchNothing) {
    sim::addControlFault(fault(Kind::Fail, REQ_EEPROM));
    std::uint8_t destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const EepromResult read = readEeprom(0x4024, 4, destination);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.count, 0);
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);
    EXPECT_EQ(Bytes(destination, destination + 4), Bytes(4, 0xAA));

    // Cleared so that the write has to record the error anew.
    state.statusCode = STATUS_OK;
    const std::uint8_t value[4] = {1, 2, 3, 4};
    EXPECT_FALSE(writeEeprom(0x4024, value, 4).ok);
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);
    EXPECT_EQ(sim::readMemory(0x4024, 4), (Bytes{208, 0, 0, 0}));
}

// A countdown of 1 makes the next scratch allocation fail. Both transfers then stop before the
// request, and allocated being false is the only sign that sets this apart from a failed transfer,
// since the status stays STATUS_OK.
TEST_F(VendorRequestTest, NoScratchMemoryMeansNothingSentNothingRecorded) {
    std::uint8_t destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    scratchFailCountdown = 1;
    const EepromResult read = readEeprom(0x4024, 4, destination);
    EXPECT_FALSE(read.ok);
    EXPECT_FALSE(read.allocated);
    EXPECT_EQ(Bytes(destination, destination + 4), Bytes(4, 0xAA));

    // Set again because the read's failed allocation used it up.
    scratchFailCountdown = 1;
    const EepromResult write = writeEeprom(0x4024, destination, 4);
    EXPECT_FALSE(write.ok);
    EXPECT_FALSE(write.allocated);

    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_TRUE(sim::log().controls.empty());
    EXPECT_EQ(sim::readMemory(0x4024, 4), (Bytes{208, 0, 0, 0}));
}

TEST_F(VendorRequestTest, MemoryIsReachableAtEveryAddress) {
    // The map's fields, an address outside it, and one that wraps.
    for (const std::uint16_t address : {0x0000, 0x4000, 0x4028, 0x404C, 0x8001, 0xFFFE}) {
        // The address bytes around 0x5A, 0xA5 make each pattern different, so data left by another
        // address cannot pass for this one. For 0x4028 the bytes are 28 5A A5 40.
        const std::uint8_t written[4] = {static_cast<std::uint8_t>(address), 0x5A, 0xA5,
                                         static_cast<std::uint8_t>(address >> 8)};
        const EepromResult w = writeEeprom(address, written, 4);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.count, 4);
        std::uint8_t read[4] = {};
        const EepromResult r = readEeprom(address, 4, read);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(Bytes(read, read + 4), Bytes(written, written + 4)) << "address " << address;
        // Looks into the simulated memory directly, since a write and a read that misplaced the
        // data in the same way would still agree with each other.
        EXPECT_EQ(sim::readMemory(address, 4), Bytes(written, written + 4));
    }
    // At 0xFFFE the four bytes FE 5A A5 FF fill 0xFFFE and 0xFFFF, then continue at 0x0000. That
    // overwrites what the first address stored, so this check depends on 0xFFFE coming last.
    EXPECT_EQ(sim::readMemory(0x0000, 2), (Bytes{0xA5, 0xFF}));  // the wrapped tail of 0xFFFE
}

TEST_F(VendorRequestTest, DefaultMemoryHoldsTheMap) {
    std::uint8_t identity[32];
    ASSERT_TRUE(readEeprom(0x4000, 32, identity).ok);
    // Only the 19 characters of the text are compared, not the rest of the 32-byte block.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(identity), 19), "VQR2710 SN 27100001");
    struct Field {
        std::uint16_t address;
        Bytes bytes;
    };
    // Multi-byte values lie low byte first: 208 is D0 00 00 00, and -1.5f, 0xBFC00000, is 00 00 C0
    // BF.
    for (const Field& f : {Field{0x4020, {12, 0, 0, 0}}, Field{0x4024, {208, 0, 0, 0}},
                           Field{0x4028, {0x00, 0x00, 0xC0, 0xBF}},  // -1.5f
                           Field{0x404C, {1, 2}}}) {
        // The buffer's size also sets the length requested, so the field at 0x404C is read as two
        // bytes and the others as four.
        Bytes read(f.bytes.size());
        ASSERT_TRUE(readEeprom(f.address, static_cast<std::uint16_t>(read.size()), read.data()).ok);
        EXPECT_EQ(read, f.bytes) << "address " << f.address;
    }
}

}  // namespace
}  // namespace vqr
