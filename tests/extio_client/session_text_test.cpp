// SPDX-License-Identifier: MIT
// What the client makes of the plug-in's numbers and bytes: the band block,
// the names of status codes and open results, and the byte order of
// command buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "extio_client/band_block.h"
#include "extio_client/receiver_session.h"
#include "extio_client/status_names.h"

namespace extio_client::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Whole blocks are compared, so a change to any other default byte fails here too. 0x08 in the
// first byte is bit 3.
TEST(BandBlock, DefaultBlocksDifferOnlyInTheBandBit) {
    EXPECT_EQ(defaultBandBlock(true), (Bytes{0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(defaultBandBlock(false), (Bytes{0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(blockSelectsBandA(defaultBandBlock(true)));
    EXPECT_FALSE(blockSelectsBandA(defaultBandBlock(false)));
    // Only bit 3 counts, as the plug-in reads it.
    EXPECT_TRUE(blockSelectsBandA({0xFF}));
    // 0xF7 sets every bit except bit 3. One byte is enough for an answer, so a short block is
    // accepted.
    EXPECT_FALSE(blockSelectsBandA({0xF7}));
    // An empty block has no byte to test and must give false.
    EXPECT_FALSE(blockSelectsBandA({}));
}

// Codes without a name, such as 1 and 255, must still show their number, so that a message never
// hides the value received.
TEST(StatusNames, EveryStoredCodeHasItsName) {
    struct Case {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {0, "STATUS_OK (0)"},
        {4, "STATUS_PIPE_ERROR (4)"},
        {5, "STATUS_CONTROL_ERROR (5)"},
        {7, "STATUS_FPGA_ERROR (7)"},
        {8, "STATUS_ACK_ERROR (8)"},
        {11, "STATUS_TUNE_ERROR (11)"},
        {13, "STATUS_EVENT_ERROR (13)"},
        {14, "STATUS_EEPROM_ERROR (14)"},
        {15, "STATUS_REGISTER_ERROR (15)"},
        {1, "unknown status (1)"},
        {255, "unknown status (255)"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusText(c.code), c.text);
    EXPECT_EQ(openResultText(0), "OPEN_OK (0)");
    EXPECT_EQ(openResultText(-1), "OPEN_FAILED (-1)");
    EXPECT_EQ(openResultText(-2), "OPEN_NOT_FOUND (-2)");
    EXPECT_EQ(openResultText(3), "unknown open result (3)");
}

TEST(CommandBytes, LittleEndianBothWays) {
    std::uint8_t b[4];
    // -1000 is 0xFFFFFC18, stored low byte first as 18 FC FF FF.
    writeInt32(b, -1000);
    EXPECT_EQ(b[0], 0x18);
    EXPECT_EQ(b[1], 0xFC);
    EXPECT_EQ(b[3], 0xFF);
    EXPECT_EQ(readInt32(b), -1000);
    // -1.5f is 0xBFC00000, so the sign and exponent land in the last two bytes.
    writeFloat32(b, -1.5f);
    EXPECT_EQ(b[3], 0xBF);
    EXPECT_EQ(b[2], 0xC0);
    EXPECT_EQ(readFloat32(b), -1.5f);
    // Read from the last byte down this is 0x0752FC18, which is 122,880,000 - 1000.
    const std::uint8_t clock[] = {0x18, 0xFC, 0x52, 0x07};
    EXPECT_EQ(readInt32(clock), 122'879'000);
}

}  // namespace
}  // namespace extio_client::testing
