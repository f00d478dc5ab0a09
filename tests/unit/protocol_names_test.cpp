// SPDX-License-Identifier: MIT
// The name functions of the protocol's vocabularies: every code that a
// vocabulary defines has a name of its own, spelt as its constant, and
// every other value from below the smallest code to beyond a byte (or a
// wide band around the codes) has none, so a value that only agrees in its
// low byte is not taken for a code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/protocol.h"
#include "core/status.h"
#include "core/transport_types.h"

namespace vqr {
namespace {

// The codes travel at the width they had as plain constants.
static_assert(std::is_same_v<std::underlying_type_t<VendorRequest>, std::uint8_t>);
static_assert(std::is_same_v<std::underlying_type_t<RequestType>, std::uint8_t>);
static_assert(std::is_same_v<std::underlying_type_t<ExtendedCommand>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<PipePolicy>, std::uint8_t>);
static_assert(std::is_same_v<std::underlying_type_t<StatusCode>, std::uint8_t>);
static_assert(std::is_same_v<std::underlying_type_t<OpenResult>, std::int32_t>);
// Usable where a constant expression is needed.
static_assert(std::string_view(requestName(REQ_START)) == "REQ_START");
static_assert(commandName(22) == nullptr);

struct Named {
    std::int64_t code;
    const char* spelling;  // the constant's own spelling, from the preprocessor
};

#define NAMED(constant) Named{constant, #constant}

// Each code of `defined` has its spelling as name, no two codes or names
// are alike, and every value in [low, high] that is not defined has no name.
template <typename NameOf>
void checkVocabulary(const std::vector<Named>& defined, NameOf nameOf, std::int64_t low, std::int64_t high) {
    std::set<std::int64_t> codes;
    std::set<std::string> names;
    for (const Named& n : defined) {
        SCOPED_TRACE(n.spelling);
        const char* name = nameOf(n.code);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, n.spelling);
        EXPECT_TRUE(codes.insert(n.code).second) << "code " << n.code << " defined twice";
        EXPECT_TRUE(names.insert(name).second) << "name given twice";
    }
    for (std::int64_t v = low; v <= high; ++v) {
        if (codes.count(v) == 0) {
            EXPECT_EQ(nameOf(v), nullptr) << "value " << v;
        }
    }
}

TEST(ProtocolNames, VendorRequests) {
    checkVocabulary({NAMED(REQ_EEPROM), NAMED(REQ_FPGA_BEGIN), NAMED(REQ_FPGA_DATA), NAMED(REQ_FPGA_DONE),
                     NAMED(REQ_FPGA_END), NAMED(REQ_STOP), NAMED(REQ_CONTROL_BYTE), NAMED(REQ_STATUS),
                     NAMED(REQ_REGISTER_WRITE), NAMED(REQ_START), NAMED(REQ_VERSION)},
                    [](std::int64_t v) { return requestName(static_cast<std::int32_t>(v)); }, -1, 0x1FF);
}

TEST(ProtocolNames, RequestTypes) {
    checkVocabulary({NAMED(REQUEST_TYPE_IN), NAMED(REQUEST_TYPE_OUT)},
                    [](std::int64_t v) { return requestTypeName(static_cast<std::int32_t>(v)); }, -1, 0x1FF);
}

TEST(ProtocolNames, ExtendedCommands) {
    checkVocabulary({NAMED(CMD_GET_OPEN_RESULT),        NAMED(CMD_GET_DEVICE_STATUS),
                     NAMED(CMD_WRITE_IDENTITY),         NAMED(CMD_READ_IDENTITY),
                     NAMED(CMD_WRITE_REVISION),         NAMED(CMD_READ_REVISION),
                     NAMED(CMD_SET_MEASURED_OFFSET),    NAMED(CMD_READ_MEASURED_OFFSET),
                     NAMED(CMD_SET_CLOCK_CORRECTION),   NAMED(CMD_SET_DEVICE_INFO),
                     NAMED(CMD_GET_DESCRIPTION),        NAMED(CMD_WRITE_GAIN_CALIBRATION),
                     NAMED(CMD_READ_GAIN_CALIBRATION),  NAMED(CMD_SET_GAIN_CALIBRATION),
                     NAMED(CMD_GET_FIRMWARE_VERSION),   NAMED(CMD_IGNORED_FLAG),
                     NAMED(CMD_SET_SWAP_IQ),            NAMED(CMD_GET_CORRECTED_CLOCK),
                     NAMED(CMD_WRITE_REGISTER_BLOCK),   NAMED(CMD_NO_OPERATION),
                     NAMED(CMD_SEND_START),             NAMED(CMD_GET_SAMPLE_RATES),
                     NAMED(CMD_SEND_CONTROL_BYTE)},
                    [](std::int64_t v) { return commandName(static_cast<std::int32_t>(v)); }, -300, 300);
    EXPECT_EQ(commandName(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(commandName(std::numeric_limits<std::int32_t>::max()), nullptr);
}

TEST(ProtocolNames, PipePolicies) {
    checkVocabulary({NAMED(POLICY_SHORT_PACKET_TERMINATE), NAMED(POLICY_AUTO_CLEAR_STALL),
                     NAMED(POLICY_PIPE_TRANSFER_TIMEOUT), NAMED(POLICY_IGNORE_SHORT_PACKETS),
                     NAMED(POLICY_ALLOW_PARTIAL_READS), NAMED(POLICY_AUTO_FLUSH), NAMED(POLICY_RAW_IO),
                     NAMED(POLICY_MAXIMUM_TRANSFER_SIZE), NAMED(POLICY_RESET_PIPE_ON_RESUME)},
                    [](std::int64_t v) { return policyName(static_cast<std::uint32_t>(v)); }, 0, 0x1FF);
    EXPECT_EQ(policyName(0xFFFFFFFFu), nullptr);
}

TEST(ProtocolNames, StatusCodes) {
    checkVocabulary({NAMED(STATUS_OK), NAMED(STATUS_PIPE_ERROR), NAMED(STATUS_CONTROL_ERROR), NAMED(STATUS_FPGA_ERROR),
                     NAMED(STATUS_ACK_ERROR), NAMED(STATUS_TUNE_ERROR), NAMED(STATUS_EVENT_ERROR),
                     NAMED(STATUS_EEPROM_ERROR), NAMED(STATUS_REGISTER_ERROR)},
                    [](std::int64_t v) { return statusName(static_cast<std::int32_t>(v)); }, -1, 0x1FF);
}

TEST(ProtocolNames, OpenResults) {
    checkVocabulary({NAMED(OPEN_OK), NAMED(OPEN_FAILED), NAMED(OPEN_NOT_FOUND)},
                    [](std::int64_t v) { return openResultName(static_cast<std::int32_t>(v)); }, -300, 300);
}

}  // namespace
}  // namespace vqr
