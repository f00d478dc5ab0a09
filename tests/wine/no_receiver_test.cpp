// SPDX-License-Identifier: MIT
// The Windows provider on a system without the receiver: the real SetupAPI
// lists nothing, so discovery must end at the list's end without touching
// WinUSB (whose functions abort under Wine) and leave nothing open.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "usb/discovery.h"
#include "usb/transport.h"

namespace vqr {
namespace {

class NoReceiverTest : public ::testing::Test {
protected:
    void SetUp() override { resetReceiverStateForTests(); }
};

void expectNothingOpen() {
    EXPECT_EQ(state.usbHandle.load(), NO_HANDLE);
    EXPECT_EQ(state.deviceHandle, NO_HANDLE);
    EXPECT_EQ(state.identityBlock, nullptr);
    EXPECT_EQ(state.vendorId, 0);
    EXPECT_EQ(state.productId, 0);
}

TEST_F(NoReceiverTest, ListingEndsAtTheFirstMember) {
    const DeviceListHandle list = transport::listOpen(RECEIVER_INTERFACE_GUID);
    ASSERT_NE(list, NO_HANDLE);
    const CallResult first = transport::listEnumerate(list, RECEIVER_INTERFACE_GUID, 0);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.lastError, PLATFORM_ERROR_NO_MORE_ITEMS);
    // With no member enumerated there is no detail to ask for.
    std::uint32_t required = 0;
    const CallResult detail = transport::listDetail(list, 0, nullptr, 0, &required);
    EXPECT_FALSE(detail.ok);
    EXPECT_NE(detail.lastError, PLATFORM_ERROR_INSUFFICIENT_BUFFER);
    transport::listClose(list);
}

TEST_F(NoReceiverTest, DiscoveryReportsNotFoundAndLeavesTheStatusAlone) {
    // Whatever the status held before, discovery without a device records none.
    for (const std::uint8_t before : {STATUS_OK, STATUS_TUNE_ERROR}) {
        SCOPED_TRACE(testing::Message() << "status before " << int(before));
        resetReceiverStateForTests();
        state.statusCode = before;
        EXPECT_EQ(discoverDevice(), OPEN_NOT_FOUND);
        EXPECT_EQ(state.openResult.load(), -2);
        EXPECT_EQ(state.statusCode.load(), before);
        expectNothingOpen();
    }
}

TEST_F(NoReceiverTest, OpenHwFailsAndTheHostSeesTheResult) {
    EXPECT_FALSE(OpenHW());
    EXPECT_EQ(state.statusCode.load(), STATUS_OK);
    EXPECT_EQ(state.hardwareOpen.load(), 0);
    EXPECT_EQ(state.acquisitionRunning.load(), 0);
    expectNothingOpen();

    std::uint8_t buffer[4] = {};
    std::int32_t length = -1;
    EXPECT_EQ(Cmd_ExtIO(CMD_GET_OPEN_RESULT, buffer, &length), 1);
    EXPECT_EQ(length, 4);
    const std::uint32_t reported = std::uint32_t(buffer[0]) | std::uint32_t(buffer[1]) << 8 |
                                   std::uint32_t(buffer[2]) << 16 | std::uint32_t(buffer[3]) << 24;
    EXPECT_EQ(reported, 0xFFFFFFFEu);

    // Closing what never opened releases nothing (no WinUSB call).
    CloseHW();
    EXPECT_EQ(state.hardwareOpen.load(), 0);
    expectNothingOpen();
}

TEST_F(NoReceiverTest, CancellingSlotsWithoutReadsCallsNoWinUsb) {
    // Real kernel32 events; a cancel of a slot that never queued a read must
    // not reach WinUSB (there is no interface to abort a pipe on).
    for (int k = 0; k < SLOT_COUNT; ++k) ASSERT_TRUE(transport::slotCreate(k)) << k;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        transport::slotReset(k);
        transport::slotCancel(NO_HANDLE, 0x81, k);
    }
    for (int k = 0; k < SLOT_COUNT; ++k) transport::slotClose(k);
}

}  // namespace
}  // namespace vqr
