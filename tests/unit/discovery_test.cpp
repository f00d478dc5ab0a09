// SPDX-License-Identifier: MIT
// Discovery and release against the simulated receiver: which member is
// taken, what is left open, and the status codes of each failure.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/receiver_state.h"
#include "core/status.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/discovery.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using testing::ReceiverTest;

// Builds a member that differs from a default DeviceConfig only in its path, since the path alone
// decides whether discovery considers it. Cases that list two members give the second another
// serial, and upper selects upper-case hex digits in the path.
sim::DeviceConfig device(std::uint16_t vid, std::uint16_t pid, int serial = 1, bool upper = false) {
    sim::DeviceConfig d;
    d.path = sim::devicePath(vid, pid, serial, upper);
    return d;
}

// Every handle that discovery opened and did not hand over is closed again.
void expectOnlyConnectionOpen(bool connectionOpen) {
    // Compares differences between counters, so a member that was opened and closed again during
    // the search balances out. With a live connection exactly one device and one interface remain;
    // otherwise both differences are zero.
    const sim::Counters c = sim::counters();
    const int open = connectionOpen ? 1 : 0;
    EXPECT_EQ(c.devicesOpened - c.devicesClosed, open);
    EXPECT_EQ(c.interfacesInitialised - c.interfacesFreed, open);
    // The device list has to be closed in either case, because a held connection does not need it.
    EXPECT_EQ(c.listsOpened, c.listsClosed);
    // Both handles in the shared state must agree with the counters. A handle left set after its
    // close would make a dead connection look usable.
    EXPECT_EQ(state.usbHandle.load() != NO_HANDLE, connectionOpen);
    EXPECT_EQ(state.deviceHandle != NO_HANDLE, connectionOpen);
}

// One row of the search table. The result and the status are separate expectations: a row can
// expect OPEN_OK together with STATUS_PIPE_ERROR, or OPEN_FAILED with STATUS_OK. The order of
// devices matters, because the search ends at the first match.
struct DiscoveryCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and consist of
    // characters GoogleTest accepts there.
    const char* name;
    std::vector<sim::DeviceConfig> devices;
    std::vector<sim::PlatformFault> faults;
    std::int32_t result;
    std::uint8_t status;
    int devicesOpened;  // members opened during the search
};

class DiscoveryCases : public ReceiverTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(DiscoveryCases, ResultStatusAndHandles) {
    const DiscoveryCase& c = GetParam();
    sim::Scenario scenario = sim::defaultScenario();
    // Replaces the default device list as a whole, so a row with an empty list runs with no member
    // present.
    scenario.devices = c.devices;
    scenario.platformFaults = c.faults;
    prepare(scenario);

    EXPECT_EQ(discoverDevice(), c.result);
    // The return value is also published in the shared state, and the two must not diverge.
    EXPECT_EQ(state.openResult.load(), c.result);
    EXPECT_EQ(state.statusCode.load(), c.status);
    // Shows how far the search got: a matching member that refuses to open counts 0, while one
    // that opens but fails to initialise counts 1 and must then be closed again.
    EXPECT_EQ(sim::counters().devicesOpened, c.devicesOpened);
    expectOnlyConnectionOpen(c.result == OPEN_OK);
    if (c.result != OPEN_OK) {
        EXPECT_EQ(state.identityBlock, nullptr);
    }
}

// The three modifiers take the configuration by value and return the changed copy, so they can be
// wrapped around device() inside a table row.
sim::DeviceConfig unopenable(sim::DeviceConfig d) {
    d.openable = false;
    return d;
}
// Opening still succeeds here and only the next step fails, which is why a match of this kind
// expects STATUS_PIPE_ERROR rather than STATUS_OK.
sim::DeviceConfig uninitialisable(sim::DeviceConfig d) {
    d.initialisable = false;
    return d;
}
sim::DeviceConfig heldElsewhere(sim::DeviceConfig d) {
    d.heldElsewhere = true;
    return d;
}

// Faults before a member is opened give OPEN_FAILED and leave the status at STATUS_OK. Faults
// while querying or configuring an opened member keep the connection, giving OPEN_OK with
// STATUS_PIPE_ERROR. In SecondMemberMatches two members are listed but only one is opened, because
// product 0x061A is ruled out by its path.
INSTANTIATE_TEST_SUITE_P(
    Members, DiscoveryCases,
    ::testing::Values(
        DiscoveryCase{"NoDeviceOfTheClass", {}, {}, OPEN_NOT_FOUND, STATUS_OK, 0},
        // Members whose paths name another product are passed over unopened.
        DiscoveryCase{"OnlyOtherProducts", {device(0x1721, 0x061A), device(0x1234, 0x061B, 2)}, {},
                      OPEN_NOT_FOUND, STATUS_OK, 0},
        DiscoveryCase{"SecondMemberMatches", {device(0x1721, 0x061A), device(0x1721, 0x061B, 2)}, {},
                      OPEN_OK, STATUS_OK, 1},
        DiscoveryCase{"UpperCaseDigits", {device(0x1721, 0x061B, 1, true)}, {}, OPEN_OK, STATUS_OK, 1},
        DiscoveryCase{"OtherProductHeldElsewhereBeforeMatch",
                      {heldElsewhere(device(0x1721, 0x061A)), device(0x1721, 0x061B, 2)}, {}, OPEN_OK, STATUS_OK,
                      1},
        DiscoveryCase{"UninitialisableOtherProductBeforeMatch",
                      {uninitialisable(device(0x1721, 0x061A)), device(0x1721, 0x061B, 2)}, {}, OPEN_OK, STATUS_OK,
                      1},
        // A matching member that cannot be opened still ends the search.
        DiscoveryCase{"UnopenableMatchBeforeMatch",
                      {unopenable(device(0x1721, 0x061B)), device(0x1721, 0x061B, 2)}, {}, OPEN_FAILED,
                      STATUS_OK, 0},
        DiscoveryCase{"MatchHeldElsewhere", {heldElsewhere(device(0x1721, 0x061B))}, {}, OPEN_FAILED, STATUS_OK, 0},
        DiscoveryCase{"UninitialisableMember", {uninitialisable(device(0x1721, 0x061B))}, {}, OPEN_FAILED,
                      STATUS_PIPE_ERROR, 1},
        DiscoveryCase{"DeviceSetUnavailable", {device(0x1721, 0x061B)},
                      {{sim::PlatformFault::Kind::ListOpen, 0, 0}}, OPEN_FAILED, STATUS_OK, 0},
        DiscoveryCase{"EnumerationFails", {device(0x1721, 0x061A), device(0x1721, 0x061B, 2)},
                      {{sim::PlatformFault::Kind::Enumerate, 0, 1}}, OPEN_FAILED, STATUS_OK, 0},
        DiscoveryCase{"DetailFails", {device(0x1721, 0x061B)}, {{sim::PlatformFault::Kind::Detail, 0, 0}},
                      OPEN_FAILED, STATUS_OK, 0},
        DiscoveryCase{"SpeedQueryFails", {device(0x1721, 0x061B)},
                      {{sim::PlatformFault::Kind::DeviceSpeed, 0, 0}}, OPEN_OK, STATUS_PIPE_ERROR, 1},
        DiscoveryCase{"InterfaceQueryFails", {device(0x1721, 0x061B)},
                      {{sim::PlatformFault::Kind::InterfaceQuery, 0, 0}}, OPEN_OK, STATUS_PIPE_ERROR, 1},
        DiscoveryCase{"PolicyWriteRejected", {device(0x1721, 0x061B)},
                      {{sim::PlatformFault::Kind::PolicySet, 0, 5}}, OPEN_OK, STATUS_PIPE_ERROR, 1},
        DiscoveryCase{"PolicyReadFails", {device(0x1721, 0x061B)},
                      {{sim::PlatformFault::Kind::PolicyGet, 0, 3}}, OPEN_OK, STATUS_PIPE_ERROR, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// RAW_IO only where the ring's 98,304-byte read is a whole number of the
// IN pipe's packets and within its maximum transfer size; elsewhere it is
// left off, so the platform does not refuse every read.
struct RawIoCase {
    const char* name;
    std::uint32_t maximumTransferSize;
    std::uint16_t maximumPacketSize;
    bool rawIo;
};

// A fixture of its own, because a parameterised suite is bound to a single parameter type.
class RawIoCases : public ReceiverTest, public ::testing::WithParamInterface<RawIoCase> {};

TEST_P(RawIoCases, OnlyWhereTheReadFits) {
    const RawIoCase& c = GetParam();
    sim::Scenario scenario = sim::defaultScenario();
    scenario.devices[0].maximumTransferSize = c.maximumTransferSize;
    // Endpoint 0 of the default device must be the IN pipe 0x81 for this limit to reach the pipe
    // checked below.
    scenario.devices[0].endpoints[0].maximumPacketSize = c.maximumPacketSize;
    prepare(scenario);
    ASSERT_EQ(discoverDevice(), OPEN_OK);
    // The recorded flag and the policy the simulated platform actually holds are checked
    // separately, so a flag set without the policy write would be noticed.
    EXPECT_EQ(state.bulkInPipe.rawIo, c.rawIo);
    EXPECT_EQ(sim::pipePolicy(0x81, POLICY_RAW_IO), c.rawIo ? 1u : 0u);
    // Leaving RAW_IO off is a normal outcome and must not be reported as a pipe error.
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
}

// 98,304 is 192 packets of 512 bytes or 1,536 packets of 64, so both sizes qualify. With
// 1,000-byte packets 304 bytes are left over, and RAW_IO stays off however large the transfer
// limit is. A limit equal to the read is still enough; one byte less is not.
INSTANTIATE_TEST_SUITE_P(
    Limits, RawIoCases,
    ::testing::Values(RawIoCase{"PlatformDefault", sim::SIM_DEFAULT_MAXIMUM_TRANSFER_SIZE, 512, true},
                      RawIoCase{"LimitEqualToTheRead", 98'304, 512, true},
                      RawIoCase{"LimitOneByteShort", 98'303, 512, false},
                      RawIoCase{"SmallLimit", 65'536, 512, false},
                      RawIoCase{"FullSpeedPackets", sim::SIM_DEFAULT_MAXIMUM_TRANSFER_SIZE, 64, true},
                      RawIoCase{"PacketsThatDoNotDivideTheRead", sim::SIM_DEFAULT_MAXIMUM_TRANSFER_SIZE, 1000, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceiverTest, MatchingMemberIsSetUp) {
    sim::Scenario scenario = sim::defaultScenario();
    scenario.devices = {device(0x1721, 0x061A), device(0x1721, 0x061B, 2)};
    prepare(scenario);
    std::vector<std::uint8_t> identity(32);
    // Fills the block with 0xA0 to 0xBF. As no two bytes are equal, a shifted or shortened copy
    // cannot compare equal.
    for (int k = 0; k < 32; ++k) identity[k] = static_cast<std::uint8_t>(0xA0 + k);
    sim::writeMemory(0x4000, identity);

    ASSERT_EQ(discoverDevice(), OPEN_OK);
    EXPECT_EQ(state.vendorId, 0x1721);
    EXPECT_EQ(state.productId, 0x061B);
    // Must stop the test on null, since the next line reads 32 bytes through this pointer.
    ASSERT_NE(state.identityBlock, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(state.identityBlock, state.identityBlock + 32), identity);
    EXPECT_EQ(state.bulkInPipe.pipeId, 0x81u);
    EXPECT_EQ(state.bulkOutPipe.pipeId, 0x01u);
    EXPECT_EQ(state.deviceSpeed, 3);
    // The built-in policy table took effect on the IN pipe.
    EXPECT_FALSE(state.bulkInPipe.autoClearStall);
    EXPECT_EQ(state.bulkInPipe.pipeTransferTimeout, 0u);
    EXPECT_FALSE(state.bulkInPipe.ignoreShortPackets);
    EXPECT_TRUE(state.bulkInPipe.allowPartialReads);
    EXPECT_FALSE(state.bulkInPipe.autoFlush);
    EXPECT_TRUE(state.bulkInPipe.rawIo);
    // Policies that do not apply to a pipe's direction are no failure.
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_FALSE(state.bulkOutPipe.rawIo);

    // The identity is the only request of discovery.
    const sim::Log log = sim::log();
    // Has to be an ASSERT, because controls[0] is read below.
    ASSERT_EQ(log.controls.size(), 1u);
    // A USB setup packet with its 16-bit fields low byte first: a vendor request from device to
    // host, value 0x4000 (the address written above), index 0 and length 32.
    const std::uint8_t expected[8] = {0xC0, REQ_EEPROM, 0x00, 0x40, 0x00, 0x00, 32, 0x00};
    EXPECT_TRUE(std::equal(expected, expected + 8, log.controls[0].setup));
}

TEST_F(ReceiverTest, LastOfSeveralBulkInEndpointsWins) {
    sim::Scenario scenario = sim::defaultScenario();
    sim::DeviceConfig d = device(0x1721, 0x061B);
    // Only bulk endpoints (type 2) with the direction bit 0x80 set compete. 0x81 is taken first
    // and then replaced by 0x82; 0x83 comes last but is an interrupt endpoint (type 3), so it does
    // not replace 0x82.
    d.endpoints = {{2, 0x81, 512, 0}, {2, 0x01, 512, 0}, {2, 0x82, 64, 0}, {3, 0x83, 8, 4}};
    scenario.devices = {d};
    prepare(scenario);
    ASSERT_EQ(discoverDevice(), OPEN_OK);
    EXPECT_EQ(state.bulkInPipe.pipeId, 0x82u);
    // The packet size has to come from the same endpoint as the pipe id: 64 belongs to 0x82, 512
    // to 0x81.
    EXPECT_EQ(state.bulkInPipe.maximumPacketSize, 64);
}

TEST_F(ReceiverTest, FailedIdentityReadStillOpens) {
    sim::Scenario scenario = sim::defaultScenario();
    // Makes the identity request at 0x4000 fail. The error shows only in the status code, and the
    // device stays connected.
    scenario.controlFaults = {{sim::ControlFault::Kind::Fail, REQ_EEPROM, 0x4000, 0, 0}};
    prepare(scenario);
    EXPECT_EQ(discoverDevice(), OPEN_OK);
    EXPECT_EQ(state.statusCode.load(), STATUS_EEPROM_ERROR);
    expectOnlyConnectionOpen(true);
}

TEST_F(ReceiverTest, AllocationFailures) {
    // Discovery allocates, in order: the detail buffer, the path buffer, the
    // identity scratch, the identity block.
    struct Case {
        int failing;
        std::int32_t result;
        bool identityBlockHeld;
        std::size_t requests;  // the identity read is skipped without its scratch
    };
    // The first two allocations are needed to find the member, so losing either ends discovery.
    // Without the third no request is sent, yet the block is still allocated and stays zeroed.
    // Without the fourth the request has already gone out, but there is nowhere to keep the
    // answer.
    const Case cases[] = {
        {1, OPEN_FAILED, false, 0},
        {2, OPEN_FAILED, false, 0},
        {3, OPEN_OK, true, 0},
        {4, OPEN_OK, false, 1},
    };
    for (const Case& c : cases) {
        prepare(sim::defaultScenario());
        scratchFailCountdown = c.failing;
        EXPECT_EQ(discoverDevice(), c.result) << "allocation " << c.failing;
        // Reset before anything else runs, so the injected failure is confined to the discovery
        // call.
        scratchFailCountdown = 0;
        // Allocation failures leave the status code untouched, even where discovery itself fails.
        EXPECT_EQ(state.statusCode.load(), STATUS_OK) << "allocation " << c.failing;
        EXPECT_EQ(state.identityBlock != nullptr, c.identityBlockHeld) << "allocation " << c.failing;
        EXPECT_EQ(sim::log().controls.size(), c.requests) << "allocation " << c.failing;
        if (c.identityBlockHeld) {
            EXPECT_EQ(std::vector<std::uint8_t>(state.identityBlock, state.identityBlock + 32),
                      std::vector<std::uint8_t>(32, 0));
        }
        // Also called after the rows in which nothing was opened, so a release without a
        // connection must leave the counters balanced.
        releaseConnection();
        expectOnlyConnectionOpen(false);
    }
}

TEST_F(ReceiverTest, ReleaseHappensOnceEvenWhenRacing) {
    // Repeated because a single round may happen to run the two threads one after the other; more
    // rounds give more chances of overlap.
    for (int round = 0; round < 20; ++round) {
        prepare(sim::defaultScenario());
        ASSERT_EQ(discoverDevice(), OPEN_OK);
        std::thread a(releaseConnection);
        std::thread b(releaseConnection);
        a.join();
        b.join();
        // A third release, after both threads have finished, covers the plain repeated call as
        // well as the concurrent one.
        releaseConnection();
        const sim::Counters c = sim::counters();
        // An absolute count, so it relies on prepare() starting each round with fresh counters.
        EXPECT_EQ(c.devicesClosed, 1);
        EXPECT_EQ(c.interfacesFreed, 1);
        EXPECT_EQ(state.identityBlock, nullptr);
        expectOnlyConnectionOpen(false);
    }
}

struct PathCase {
    std::u16string path;
    std::uint16_t vendor;
    std::uint16_t product;
};

// Needs no simulated receiver, as the parser works on the text alone. The prefix up to "vid_" is
// 12 code units, so the vendor digits sit at 12 to 15 and the product digits at 21 to 24. Each
// number ends at the first character that is not a hex digit: "12g4" gives 0x12, and "0z1b" gives
// 0.
TEST(PathIdentifiers, FixedPositionsAndHexRule) {
    const PathCase cases[] = {
        {u"\\\\?\\usb#vid_1721&pid_061b#1#{x}", 0x1721, 0x061B},
        {u"\\\\?\\usb#vid_1721&pid_061B#1#{x}", 0x1721, 0x061B},
        {u"\\\\?\\usb#vid_aBcD&pid_0z1b#1#{x}", 0xABCD, 0x0},    // parsing stops at 'z'
        {u"\\\\?\\usb#vid_12g4&pid_1", 0x12, 0x1},               // short path: only what is there
        {u"\\\\?\\usb#vid_17", 0x17, 0x0},
        {u"", 0x0, 0x0},
        // Only the low 8 bits of a code unit count: U+0131 reads as '1'.
        {std::u16string(u"\\\\?\\usb#vid_") + char16_t(0x0131) + u"721&pid_061b", 0x1721, 0x061B},
    };
    for (const PathCase& c : cases) {
        // The length is passed explicitly and bounds the parsing: a path that ends inside or
        // before a number yields the digits present, or 0 if there are none.
        const PathIdentifiers ids = parsePathIdentifiers(c.path.data(), c.path.size());
        EXPECT_EQ(ids.vendorId, c.vendor);
        EXPECT_EQ(ids.productId, c.product);
    }
}

}  // namespace
}  // namespace vqr
