// SPDX-License-Identifier: MIT
// The simulated platform as discovery meets it: listing with its
// end-of-list and detail protocol, opening, the interface description, the
// pipe policies, the handle counters, and the faults that make any of it
// fail on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/receiver_state.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Kind = sim::PlatformFault::Kind;

// Listings here are opened for this interface class, and the set then holds only the interfaces
// that belong to it.
constexpr InterfaceClass RECEIVER_CLASS = {
    0xF1EB5354, 0xB8CC, 0x4606, {0xBB, 0x7A, 0x19, 0xA0, 0x72, 0xF0, 0x3E, 0xF3}};

// The serial is what tells receivers apart. Serial 1 is the path of the default scenario's device,
// so a call without an argument names a device that is present unless a test replaces the
// scenario.
std::u16string receiverPath(int serial = 1) { return sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID, serial); }

// The path of member k by the two-call detail protocol.
std::u16string detailPath(DeviceListHandle list, std::uint32_t k) {
    // The first call passes no buffer and must fail. What matters is the error, which says the
    // buffer is too small, and the byte count it leaves in required, which sizes the buffer for
    // the second call.
    std::uint32_t required = 0;
    const CallResult ask = transport::listDetail(list, k, nullptr, 0, &required);
    EXPECT_FALSE(ask.ok);
    EXPECT_EQ(ask.lastError, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    // The 0xCC filling means the terminator found below was written by the call and is not a
    // leftover zero.
    std::vector<std::uint8_t> buffer(required, 0xCC);
    // The first four bytes are the record's size field, low byte first, so 8 is stored as 8, 0, 0,
    // 0. The call refuses a record whose field says something else.
    buffer[0] = 8;
    buffer[1] = buffer[2] = buffer[3] = 0;
    EXPECT_TRUE(transport::listDetail(list, k, buffer.data(), required, &required).ok);
    std::u16string path;
    // The path begins at byte 4, right behind the size field, as 16-bit units with the low byte
    // first: 0x5C, 0x00 gives a backslash. The bound at + 1 keeps both bytes of a unit inside the
    // buffer, and the NUL is not copied.
    for (std::size_t at = 4; at + 1 < buffer.size(); at += 2) {
        const auto c = static_cast<char16_t>(buffer[at] | (buffer[at + 1] << 8));
        if (c == 0) break;
        path.push_back(c);
    }
    return path;
}

class SimPlatformTest : public testing::ReceiverTest {
protected:
    // Opens the default receiver and its interface in one go. The device handle is not kept, so a
    // test that wants to close the device has to open it itself. A failure is recorded but does
    // not stop the test.
    UsbHandle openReceiver() {
        const UsbHandle usb = transport::usbInitialize(transport::deviceOpen(receiverPath().c_str()));
        EXPECT_NE(usb, NO_HANDLE);
        return usb;
    }
};

TEST_F(SimPlatformTest, ListingNamesThePresentInterfacesThenEnds) {
    sim::Scenario s = sim::defaultScenario();
    sim::DeviceConfig other, foreign;
    other.path = sim::devicePath(RECEIVER_VENDOR_ID, 0x061A, 2, true);
    foreign.path = u"\\\\?\\usb#vid_1234&pid_0001#0003#{00000000-0000-0000-0000-000000000000}";
    // The foreign interface sits between the two matching ones, so member 1 of the set is the
    // third device configured. Member numbers count matches, not positions in this vector.
    s.devices = {sim::defaultDevices()[0], foreign, other};
    prepare(s);

    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    ASSERT_NE(list, NO_HANDLE);
    EXPECT_TRUE(transport::listEnumerate(list, RECEIVER_CLASS, 0).ok);
    EXPECT_TRUE(transport::listEnumerate(list, RECEIVER_CLASS, 1).ok);
    // With two matches, index 2 is the first one past the end. The error is the normal end-of-list
    // mark, which a caller can tell from a listing that broke off.
    const CallResult end = transport::listEnumerate(list, RECEIVER_CLASS, 2);
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.lastError, PLATFORM_ERROR_NO_MORE_ITEMS);
    // Members in order; another interface class is not in the set.
    EXPECT_EQ(detailPath(list, 0), receiverPath());
    EXPECT_EQ(detailPath(list, 1), other.path);
    EXPECT_EQ(other.path.substr(12, 13), u"1721&pid_061A");
    transport::listClose(list);
    EXPECT_EQ(sim::counters().listsOpened, 1);
    EXPECT_EQ(sim::counters().listsClosed, 1);
}

TEST_F(SimPlatformTest, DetailFollowsTheTwoCallProtocol) {
    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    ASSERT_TRUE(transport::listEnumerate(list, RECEIVER_CLASS, 0).ok);
    // Four bytes of size field, then two bytes for each character and for the closing NUL. A path
    // of 60 characters would need 4 + 2 * 61 = 126 bytes.
    const std::uint32_t expected = 4 + 2 * static_cast<std::uint32_t>(receiverPath().size() + 1);
    std::uint32_t required = 0;
    EXPECT_EQ(transport::listDetail(list, 0, nullptr, 0, &required).lastError, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, expected);

    std::vector<std::uint8_t> buffer(expected, 0);
    // The record's size field must say 8.
    buffer[0] = 6;
    // The buffer is large enough here, so the refusal can only come from the size field.
    EXPECT_FALSE(transport::listDetail(list, 0, buffer.data(), expected, &required).ok);
    buffer[0] = 8;
    // With the size field right again, the buffer is two bytes short, just the room of the closing
    // NUL. That is already too small.
    const CallResult small = transport::listDetail(list, 0, buffer.data(), expected - 2, &required);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.lastError, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(transport::listDetail(list, 0, buffer.data(), expected, &required).ok);
    EXPECT_EQ(buffer[expected - 1], 0);
    EXPECT_EQ(buffer[expected - 2], 0);
    EXPECT_EQ(buffer[4], '\\');
    transport::listClose(list);
}

TEST_F(SimPlatformTest, DevicesOpenAndInitialiseAsConfigured) {
    sim::Scenario s = sim::defaultScenario();
    // The two devices fail at different steps: the first cannot be opened at all, the second opens
    // but yields no interface.
    sim::DeviceConfig closed, uninitialisable;
    closed.path = receiverPath(2);
    closed.openable = false;
    uninitialisable.path = receiverPath(3);
    uninitialisable.initialisable = false;
    s.devices = {closed, uninitialisable};
    prepare(s);
    EXPECT_EQ(transport::deviceOpen(receiverPath(2).c_str()), NO_HANDLE);
    // No configured device has serial 9, so an absent device gives the same result as one that
    // refuses to open.
    EXPECT_EQ(transport::deviceOpen(receiverPath(9).c_str()), NO_HANDLE);
    const DeviceHandle device = transport::deviceOpen(receiverPath(3).c_str());
    ASSERT_NE(device, NO_HANDLE);
    EXPECT_EQ(transport::usbInitialize(device), NO_HANDLE);
    transport::deviceClose(device);
    transport::deviceClose(device);  // a second close is a caller's bug
    // Only successes are counted: three opens were tried and one worked. The second close adds to
    // the unknown-handle calls and leaves the closed count at 1.
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.devicesOpened, 1);
    EXPECT_EQ(c.devicesClosed, 1);
    EXPECT_EQ(c.interfacesInitialised, 0);
    EXPECT_EQ(c.unknownHandleCalls, 1);
}

TEST_F(SimPlatformTest, InterfaceDescribesItsEndpoints) {
    sim::Scenario s = sim::defaultScenario();
    // Each entry is pipe type, pipe id, packet size and interval. The order is deliberately not
    // sorted by id, since pipes are numbered by their place in this list: index 1 is 0x83 and
    // index 2 is 0x82.
    s.devices[0].endpoints = {{2, 0x81, 512, 0}, {3, 0x83, 64, 4}, {2, 0x82, 512, 0}, {2, 0x02, 512, 0}};
    s.devices[0].speed = 2;
    prepare(s);
    const UsbHandle usb = openReceiver();
    // The starting values differ from the expected ones, so each check proves that the call wrote
    // its result. For the alternate setting, whose right answer is 0, that takes a 9.
    std::uint8_t speed = 0, alternate = 9, count = 0;
    EXPECT_TRUE(transport::usbDeviceSpeed(usb, &speed));
    EXPECT_EQ(speed, 2);
    EXPECT_TRUE(transport::usbCurrentAlternateSetting(usb, &alternate));
    EXPECT_EQ(alternate, 0);
    EXPECT_TRUE(transport::usbEndpointCount(usb, 0, &count));
    EXPECT_EQ(count, 4);
    PipeInformation info{};
    EXPECT_TRUE(transport::usbQueryPipe(usb, 0, 1, &info));
    EXPECT_EQ(info.pipeType, PIPE_TYPE_INTERRUPT);
    EXPECT_EQ(info.pipeId, 0x83);
    EXPECT_EQ(info.maximumPacketSize, 64);
    EXPECT_EQ(info.interval, 4);
    EXPECT_TRUE(transport::usbQueryPipe(usb, 0, 2, &info));
    EXPECT_EQ(info.pipeId, 0x82);
    // Four endpoints have the indices 0 to 3, so 4 is the first one refused.
    EXPECT_FALSE(transport::usbQueryPipe(usb, 0, 4, &info));
}

// Policies as WinUSB answers them: by direction, by value length, and 8 read only.
struct PolicyCase {
    // Bit 0x80 of a pipe id marks the direction into the host: 0x81 is read from, 0x01 is written
    // to.
    std::uint8_t pipe;
    std::uint32_t policy;
    // Size in bytes of the value, used for both the read and the write. Policy 3 takes four bytes,
    // the other policies that succeed in the table take one.
    std::uint32_t length;
    std::uint32_t error;  // of the read; the write fails exactly when this is not NONE
};

TEST_F(SimPlatformTest, PoliciesAnswerByDirectionAndLength) {
    const UsbHandle usb = openReceiver();
    // Rows differ from a passing row in one respect where they can, so the cause of a refusal is
    // plain: 0x81 with policy 3 passes with four bytes and fails with one. Policies 0 and 10 lie
    // outside the known range. The last row fails because of its pipe, as policy 2 with one byte
    // passes on 0x81 and 0x01.
    const PolicyCase cases[] = {
        {0x01, 1, 1, PLATFORM_ERROR_NONE},
        {0x81, 1, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 2, 1, PLATFORM_ERROR_NONE},
        {0x01, 2, 1, PLATFORM_ERROR_NONE},
        {0x81, 3, 4, PLATFORM_ERROR_NONE},
        {0x81, 3, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 4, 1, PLATFORM_ERROR_NONE},
        {0x01, 4, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 5, 1, PLATFORM_ERROR_NONE},
        {0x01, 5, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 6, 1, PLATFORM_ERROR_NONE},
        {0x01, 6, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 7, 1, PLATFORM_ERROR_NONE},
        {0x01, 7, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 9, 1, PLATFORM_ERROR_NONE},
        {0x81, 9, 4, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 0, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x81, 10, 1, PLATFORM_ERROR_INVALID_PARAMETER},
        {0x85, 2, 1, PLATFORM_ERROR_INVALID_PARAMETER},
    };
    for (const PolicyCase& c : cases) {
        std::uint8_t value[4] = {};
        // The call takes the length by pointer, so it gets a copy and the write below still uses
        // the row's own length.
        std::uint32_t length = c.length;
        const CallResult get = transport::usbGetPipePolicy(usb, c.pipe, c.policy, &length, value);
        EXPECT_EQ(get.ok, c.error == PLATFORM_ERROR_NONE) << "pipe " << int(c.pipe) << " policy " << c.policy;
        if (!get.ok) {
            EXPECT_EQ(get.lastError, c.error) << "pipe " << int(c.pipe) << " policy " << c.policy;
        }
        const std::uint8_t one[4] = {1, 0, 0, 0};
        // The array reads as 1 whether one byte or four are taken, so one value serves both
        // lengths.
        EXPECT_EQ(transport::usbSetPipePolicy(usb, c.pipe, c.policy, c.length, one), c.error == PLATFORM_ERROR_NONE)
            << "pipe " << int(c.pipe) << " policy " << c.policy;
    }
    // Written values read back; MAXIMUM_TRANSFER_SIZE only reads.
    const std::uint8_t timeout[4] = {0x10, 0x27, 0x00, 0x00};
    EXPECT_TRUE(transport::usbSetPipePolicy(usb, 0x81, 3, 4, timeout));
    // The bytes are stored low byte first: 0x10 + 0x27 * 256 = 16 + 9984 = 10000.
    EXPECT_EQ(sim::pipePolicy(0x81, 3), 10'000u);
    std::uint8_t value[4] = {};
    std::uint32_t length = 4;
    EXPECT_TRUE(transport::usbGetPipePolicy(usb, 0x81, 8, &length, value).ok);
    // Only a positive size is required; the exact limit is left open.
    EXPECT_GT(value[0] | (value[1] << 8) | (value[2] << 16) | (value[3] << 24), 0);
    // Pipe and length are the same as in the read that just worked, so it is the writing that is
    // refused.
    EXPECT_FALSE(transport::usbSetPipePolicy(usb, 0x81, 8, 4, timeout));
    EXPECT_EQ(sim::pipePolicy(0x81, 5), 1u);  // partial reads: on by default
}

TEST_F(SimPlatformTest, HandlesOfAnOldWorldFailHarmlessly) {
    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    const DeviceHandle device = transport::deviceOpen(receiverPath().c_str());
    const UsbHandle usb = transport::usbInitialize(device);
    ASSERT_TRUE(transport::slotCreate(0));
    std::vector<std::uint8_t> buffer(64);
    // The read is left pending on purpose, so that the reset happens with one in flight.
    ASSERT_EQ(transport::slotQueueRead(usb, 0x81, 0, buffer.data(), 64), PLATFORM_ERROR_IO_PENDING);
    // From here on the handles above belong to a world that is gone. Using them must fail and be
    // counted, without touching the new world.
    sim::reset();

    EXPECT_FALSE(transport::listEnumerate(list, RECEIVER_CLASS, 0).ok);
    std::uint8_t byte = 0;
    std::uint32_t transferred = 0;
    // A standard USB setup packet: 0xC0 is a vendor request to the device with data coming back,
    // then the request, value 0, index 0 and length 1, the last three as 16-bit numbers with the
    // low byte first.
    const std::uint8_t setup[8] = {0xC0, REQ_STATUS, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(transport::usbControlTransfer(usb, setup, &byte, 1, &transferred));
    EXPECT_FALSE(transport::usbFlushPipe(usb, 0x81));
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_NE(transport::slotQueueRead(usb, 0x81, 0, buffer.data(), 64), PLATFORM_ERROR_IO_PENDING);
    transport::usbFree(usb);
    transport::deviceClose(device);
    transport::listClose(list);
    const sim::Counters c = sim::counters();
    // Freeing or closing an old handle must not count as a release in the new world, or opened and
    // closed counts would no longer balance.
    EXPECT_EQ(c.interfacesFreed + c.devicesClosed + c.listsClosed, 0);
    // Eight calls above use an old handle. The bound of six leaves room for calls that refuse
    // without being counted here.
    EXPECT_GE(c.unknownHandleCalls, 6);
    // Neither the read pending before the reset nor the one refused after it may show up as
    // outstanding.
    EXPECT_EQ(c.readsOutstanding, 0);
}

// Every platform fault makes its operation fail, and only that one.
struct PlatformFaultCase {
    // Has to match the text given to check() in failingOperations(), because the test compares the
    // two. It also becomes the suffix of the test's name.
    const char* name;
    sim::PlatformFault fault;
};

class SimPlatformFaultTest : public SimPlatformTest, public ::testing::WithParamInterface<PlatformFaultCase> {};

// Runs each operation once and tells which failed.
std::vector<std::string> failingOperations() {
    // Filled in the order of the calls, and empty when everything works.
    std::vector<std::string> failed;
    auto check = [&](const char* name, bool ok) {
        if (!ok) failed.push_back(name);
    };
    // An operation that needs what a failed one would have given is skipped.
    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    check("listOpen", list != NO_HANDLE);
    if (list != NO_HANDLE) {
        // The detail check below runs even if this one fails. It must still pass then, so a faulty
        // enumeration does not spoil the lookup of the same member.
        check("enumerate", transport::listEnumerate(list, RECEIVER_CLASS, 0).ok);
        std::uint32_t required = 0;
        // Success here means the expected refusal for lack of a buffer. A detail fault shows as a
        // different error.
        check("detail",
              transport::listDetail(list, 0, nullptr, 0, &required).lastError == PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        transport::listClose(list);
    }
    const UsbHandle usb = transport::usbInitialize(transport::deviceOpen(receiverPath().c_str()));
    std::uint8_t byte = 0;
    check("speed", transport::usbDeviceSpeed(usb, &byte));
    check("alternate", transport::usbCurrentAlternateSetting(usb, &byte));
    check("interface", transport::usbEndpointCount(usb, 0, &byte));
    PipeInformation info{};
    check("pipe", transport::usbQueryPipe(usb, 0, 0, &info));
    std::uint32_t length = 1;
    check("policyGet", transport::usbGetPipePolicy(usb, 0x81, 2, &length, &byte).ok);
    check("policySet", transport::usbSetPipePolicy(usb, 0x81, 2, 1, &byte));
    check("flush", transport::usbFlushPipe(usb, 0x81));
    const bool created = transport::slotCreate(0);
    check("slotCreate", created);
    // A queued read holds on to this address, so the buffer is static and outlives the function.
    static std::uint8_t buffer[64];
    if (created) {
        check("read", transport::slotQueueRead(usb, 0x81, 0, buffer, 64) == PLATFORM_ERROR_IO_PENDING);
        // Cancelled whether or not the read was accepted, so no read stays pending in the slot.
        transport::slotCancel(usb, 0x81, 0);
    }
    return failed;
}

TEST_P(SimPlatformFaultTest, OnlyTheNamedOperationFails) {
    sim::addPlatformFault(GetParam().fault);
    // The whole list is compared, so a fault that also upset a neighbouring operation, or none at
    // all, fails the test.
    EXPECT_EQ(failingOperations(), std::vector<std::string>{GetParam().name});
}

// After the kind come the occurrence and an argument. Occurrence 0 ties the fault to no particular
// call. The argument's meaning depends on the kind: policyGet names policy 2, the one
// failingOperations() reads, while policySet's 0 hits that same policy without naming it.
INSTANTIATE_TEST_SUITE_P(Kinds, SimPlatformFaultTest,
                         ::testing::Values(PlatformFaultCase{"listOpen", {Kind::ListOpen, 0, 0}},
                                           PlatformFaultCase{"enumerate", {Kind::Enumerate, 0, 0}},
                                           PlatformFaultCase{"detail", {Kind::Detail, 0, 0}},
                                           PlatformFaultCase{"speed", {Kind::DeviceSpeed, 0, 0}},
                                           PlatformFaultCase{"alternate", {Kind::AlternateSetting, 0, 0}},
                                           PlatformFaultCase{"interface", {Kind::InterfaceQuery, 0, 0}},
                                           PlatformFaultCase{"pipe", {Kind::PipeQuery, 0, 0}},
                                           PlatformFaultCase{"policyGet", {Kind::PolicyGet, 0, 2}},
                                           PlatformFaultCase{"policySet", {Kind::PolicySet, 0, 0}},
                                           PlatformFaultCase{"flush", {Kind::Flush, 0, 0}},
                                           PlatformFaultCase{"slotCreate", {Kind::SlotCreate, 0, 0}},
                                           PlatformFaultCase{"read", {Kind::ReadRefused, 0, 0}}),
                         [](const ::testing::TestParamInfo<PlatformFaultCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the suite.
                             return std::string(param.param.name);
                         });

TEST_F(SimPlatformTest, FaultArgumentsAndOccurrencesNarrowWhatFails) {
    sim::addPlatformFault({Kind::PolicyGet, 0, 5});  // only policy 5
    sim::addPlatformFault({Kind::Flush, 2, 0});      // only the second flush
    // For a refused read the argument is the error the call returns; occurrence 1 limits it to the
    // first read.
    sim::addPlatformFault({Kind::ReadRefused, 1, PLATFORM_ERROR_INVALID_PARAMETER});
    sim::addPlatformFault({Kind::Enumerate, 0, 1});  // only member 1
    const UsbHandle usb = openReceiver();
    std::uint8_t value = 0;
    std::uint32_t length = 1;
    EXPECT_TRUE(transport::usbGetPipePolicy(usb, 0x81, 4, &length, &value).ok);
    const CallResult five = transport::usbGetPipePolicy(usb, 0x81, 5, &length, &value);
    EXPECT_FALSE(five.ok);
    // An injected failure reports a general failure, unlike the invalid-parameter error of a
    // policy the pipe does not support.
    EXPECT_EQ(five.lastError, PLATFORM_ERROR_GEN_FAILURE);
    EXPECT_TRUE(transport::usbFlushPipe(usb, 0x81));
    EXPECT_FALSE(transport::usbFlushPipe(usb, 0x81));
    // The occurrence means exactly the second call, not every call from the second on.
    EXPECT_TRUE(transport::usbFlushPipe(usb, 0x81));
    ASSERT_TRUE(transport::slotCreate(0));
    static std::uint8_t buffer[64];
    EXPECT_EQ(transport::slotQueueRead(usb, 0x81, 0, buffer, 64), PLATFORM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport::slotQueueRead(usb, 0x81, 0, buffer, 64), PLATFORM_ERROR_IO_PENDING);
    transport::slotCancel(usb, 0x81, 0);
    const sim::Log log = sim::log();
    // The refused read is logged too, marked as not pending. The flush count likewise includes the
    // one that failed.
    ASSERT_EQ(log.reads.size(), 2u);
    EXPECT_FALSE(log.reads[0].pending);
    EXPECT_EQ(log.flushes, 3);

    sim::Scenario two = sim::defaultScenario();
    two.devices.push_back(two.devices[0]);
    // The copied device needs a path of its own to be a second receiver.
    two.devices[1].path = receiverPath(2);
    // The same kind of fault, this time carried by the scenario instead of being added afterwards.
    two.platformFaults = {{Kind::Enumerate, 0, 1}};
    prepare(two);
    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    EXPECT_TRUE(transport::listEnumerate(list, RECEIVER_CLASS, 0).ok);
    const CallResult second = transport::listEnumerate(list, RECEIVER_CLASS, 1);
    EXPECT_FALSE(second.ok);
    // Member 1 exists, so this is a broken listing. The error must differ from the end-of-list
    // one, or a caller would take the list for complete.
    EXPECT_EQ(second.lastError, PLATFORM_ERROR_GEN_FAILURE);
    transport::listClose(list);
}

TEST_F(SimPlatformTest, ControlFaultsMatchByRequestValueAndOccurrence) {
    // The request helpers below take no handle, so the one in the shared state has to be set
    // first.
    state.usbHandle = openReceiver();
    using CK = sim::ControlFault::Kind;
    // The fields are kind, request, value, occurrence and argument. This one fails only the second
    // read at 0x4024; an empty request or value in the next two matches whatever is sent.
    sim::ControlFault second{CK::Fail, REQ_EEPROM, 0x4024, 2, 0};
    sim::ControlFault shortVersion{CK::ShortCount, REQ_VERSION, std::nullopt, 0, 1};
    sim::ControlFault anyStatus{CK::ReplyByte, std::nullopt, std::nullopt, 0, 0x77};
    for (const auto& f : {second, shortVersion, anyStatus}) sim::addControlFault(f);

    std::uint8_t bytes[4] = {};
    EXPECT_TRUE(readEeprom(0x4020, 4, bytes).ok);   // other address: no match
    EXPECT_TRUE(readEeprom(0x4024, 4, bytes).ok);   // first match
    // Occurrences count matching requests only. This is the third read but the second at 0x4024,
    // as the one at 0x4020 did not count.
    EXPECT_FALSE(readEeprom(0x4024, 4, bytes).ok);  // second match fails
    EXPECT_TRUE(readEeprom(0x4024, 4, bytes).ok);
    std::uint8_t version[2] = {0, 0};
    const RequestResult v = vendorRequest(inRequest(REQ_VERSION, 0, 2), version);
    // A short reply is still a success. Two bytes were asked for and one came, which only the
    // count reveals.
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(version[0], 0x77);  // the reply byte rule applies to every request
    EXPECT_EQ(version[1], 0);     // the short reply left it
    std::uint8_t reply = 0;
    // No Fail rule matches this request, so the false result comes from the altered reply byte.
    // The byte is still handed to the caller.
    EXPECT_FALSE(echoRequest(REQ_STOP, 0, &reply));
    EXPECT_EQ(reply, 0x77);
}

}  // namespace
}  // namespace vqr
