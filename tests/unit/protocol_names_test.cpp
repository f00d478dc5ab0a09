// SPDX-License-Identifier: MIT
// The protocol's vocabularies, walked through their own tables: every code
// has a name of its own, spelt as its constant, that the name function gives
// and that leads back to the code; every other value from below the
// smallest code to beyond a byte (or a wide band around the codes) has
// none, so a value that only agrees in its low byte is not taken for a
// code. A few codes fixed by the protocol pin the tables to the wire.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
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
static_assert(codeNamed(EXTENDED_COMMANDS, "CMD_SEND_START") == CMD_SEND_START);

// A code as the protocol fixes it, independent of the tables.
struct Fixed {
    std::int64_t value;
    const char* name;
};

struct Range {
    std::int64_t low;
    std::int64_t high;
};

// A constant's spelling: the vocabulary's prefix, then upper case letters,
// digits and underscores.
bool spelledAsConstant(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    for (char c : name)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

template <typename Code, std::size_t N, typename NameOf>
void checkVocabulary(const NamedCode<Code> (&table)[N], NameOf nameOf, std::string_view prefix, std::size_t codes,
                     const std::vector<Fixed>& fixed, Range unnamed) {
    EXPECT_EQ(N, codes) << "codes in the table";
    std::set<std::int64_t> values;
    std::set<std::string> names;
    for (const NamedCode<Code>& entry : table) {
        SCOPED_TRACE(entry.name);
        const std::int64_t value = entry.code;
        EXPECT_TRUE(spelledAsConstant(entry.name, prefix));
        const char* name = nameOf(value);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, entry.name);
        // name -> code -> name
        const std::optional<Code> back = codeNamed(table, entry.name);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(static_cast<std::int64_t>(*back), value);
        EXPECT_STREQ(nameOf(static_cast<std::int64_t>(*back)), entry.name);
        EXPECT_TRUE(values.insert(value).second) << "code " << value << " listed twice";
        EXPECT_TRUE(names.insert(entry.name).second) << "name listed twice";
    }
    for (const Fixed& f : fixed) {
        SCOPED_TRACE(f.name);
        const char* name = nameOf(f.value);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, f.name);
        const std::optional<Code> code = codeNamed(table, f.name);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(static_cast<std::int64_t>(*code), f.value);
    }
    for (std::int64_t v = unnamed.low; v <= unnamed.high; ++v) {
        if (values.count(v) == 0) {
            EXPECT_EQ(nameOf(v), nullptr) << "value " << v;
        }
    }
    EXPECT_FALSE(codeNamed(table, "").has_value());
    EXPECT_FALSE(codeNamed(table, std::string(prefix)).has_value());
    EXPECT_FALSE(codeNamed(table, std::string(table[0].name) + "_").has_value());
}

TEST(ProtocolNames, VendorRequests) {
    checkVocabulary(
        VENDOR_REQUESTS, [](std::int64_t v) { return requestName(static_cast<std::int32_t>(v)); }, "REQ_", 11,
        {{0xA2, "REQ_EEPROM"}, {0xE3, "REQ_FPGA_BEGIN"}, {0xE9, "REQ_STOP"}, {0xF8, "REQ_START"}, {0xFF, "REQ_VERSION"}},
        {-1, 0x1FF});
    // A request name is no command name.
    EXPECT_FALSE(codeNamed(EXTENDED_COMMANDS, "REQ_START").has_value());
}

TEST(ProtocolNames, RequestTypes) {
    checkVocabulary(
        REQUEST_TYPES, [](std::int64_t v) { return requestTypeName(static_cast<std::int32_t>(v)); },
        "REQUEST_TYPE_", 2, {{0xC0, "REQUEST_TYPE_IN"}, {0x40, "REQUEST_TYPE_OUT"}}, {-1, 0x1FF});
}

TEST(ProtocolNames, ExtendedCommands) {
    checkVocabulary(
        EXTENDED_COMMANDS, [](std::int64_t v) { return commandName(static_cast<std::int32_t>(v)); }, "CMD_", 23,
        {{1, "CMD_GET_OPEN_RESULT"},
         {9, "CMD_SET_CLOCK_CORRECTION"},
         {17, "CMD_SET_SWAP_IQ"},
         {19, "CMD_WRITE_REGISTER_BLOCK"},
         {25, "CMD_SEND_START"},
         {29, "CMD_SEND_CONTROL_BYTE"}},
        {-300, 300});
    EXPECT_EQ(commandName(std::numeric_limits<std::int32_t>::min()), nullptr);
    EXPECT_EQ(commandName(std::numeric_limits<std::int32_t>::max()), nullptr);
}

TEST(ProtocolNames, PipePolicies) {
    checkVocabulary(
        PIPE_POLICIES, [](std::int64_t v) { return policyName(static_cast<std::uint32_t>(v)); }, "POLICY_", 9,
        {{1, "POLICY_SHORT_PACKET_TERMINATE"}, {3, "POLICY_PIPE_TRANSFER_TIMEOUT"}, {7, "POLICY_RAW_IO"},
         {8, "POLICY_MAXIMUM_TRANSFER_SIZE"}, {9, "POLICY_RESET_PIPE_ON_RESUME"}},
        {0, 0x1FF});
    EXPECT_EQ(policyName(0xFFFFFFFFu), nullptr);
}

TEST(ProtocolNames, StatusCodes) {
    checkVocabulary(
        STATUS_CODES, [](std::int64_t v) { return statusName(static_cast<std::int32_t>(v)); }, "STATUS_", 9,
        {{0, "STATUS_OK"}, {4, "STATUS_PIPE_ERROR"}, {8, "STATUS_ACK_ERROR"}, {15, "STATUS_REGISTER_ERROR"}},
        {-1, 0x1FF});
}

TEST(ProtocolNames, OpenResults) {
    checkVocabulary(
        OPEN_RESULTS, [](std::int64_t v) { return openResultName(static_cast<std::int32_t>(v)); }, "OPEN_", 3,
        {{0, "OPEN_OK"}, {-1, "OPEN_FAILED"}, {-2, "OPEN_NOT_FOUND"}}, {-300, 300});
}

}  // namespace
}  // namespace vqr
