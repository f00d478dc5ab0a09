// SPDX-License-Identifier: MIT
// FPGASettings.txt: what each kind of line yields, how the file is cut into
// line pieces, and the blocks the receiver then gets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/register_blocks.h"
#include "config/settings_file.h"
#include "core/receiver_state.h"
#include "sim/sim.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class SettingsFileTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& ch : name) {
            if (ch == '/') ch = '_';
        }
        dir_ = fs::temp_directory_path() / ("vqr_settings_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        ReceiverTest::TearDown();
    }

    // Writes the file byte for byte (no line-end translation) and loads it.
    void load(const std::string& content) {
        const fs::path file = dir_ / FPGA_SETTINGS_FILE_NAME;
        std::ofstream(file, std::ios::binary) << content;
        loadFpgaSettingsFrom(file.string().c_str());
    }

    fs::path dir_;
};

struct LineCase {
    const char* name;
    std::string content;
    std::uint16_t setting1;
    std::uint16_t setting2;
};

class SettingsLines : public SettingsFileTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SettingsLines, YieldTheSettings) {
    const LineCase& c = GetParam();
    // Values of an earlier open must not survive a load.
    state.fpgaSetting1 = 0x4321;
    state.fpgaSetting2 = 0x8765;
    load(c.content);
    EXPECT_EQ(state.fpgaSetting1, c.setting1);
    EXPECT_EQ(state.fpgaSetting2, c.setting2);
}

const LineCase LINE_CASES[] = {
    {"Key01", "01 0100\n", 0x0100, 0},
    {"Key02", "02 00FF\n", 7680, 0x00FF},
    {"Key02FullWidth", "02 1234\n", 7680, 0x1234},
    {"LowerCaseDigits", "01 1e00\n", 0x1E00, 0},
    {"SingleDigitKey", "1 1E00\n", 7680, 0},
    {"HexPrefixes", "0x01 0x1E00\n", 7680, 0},
    {"ShortValueRepeatsItsLastDigit", "01 1E\n", 0x1EEE, 0},
    {"MinusIsNoSign", "01 -100\n", 0x0100, 0},
    {"EqualsSign", "01=1E00\n", 0x1E00, 0},
    {"Comment", ";01 0000\n", 7680, 0},
    {"CommentAfterBlanks", "   ;01 0000\n", 7680, 0},
    {"BlanksBeforeKeyAndBetween", "   01     0100\n", 0x0100, 0},
    {"OtherKeysIgnored", "03 1111\nFF 2222\n", 7680, 0},
    {"DefaultsSpelledOut", "; defaults\n01 1E00\n02 0000\n", 7680, 0},
    {"LaterLineWins", "01 0100\n02 0001\n01 0200\n", 0x0200, 0x0001},
    {"NoFinalLineBreak", "01 0100\n02 00FF", 0x0100, 0x00FF},
    {"CarriageReturnsAreNonDigits", "01 1E\r\n02 0012\r\n", 0x1EEE, 0x0012},
    // A tab is no blank: it does not lead into a comment and it is skipped
    // on the way to a key or a value like any other non-digit.
    {"TabBeforeKey", "\t01 0100\n", 0x0100, 0},
    {"TabBeforeSemicolonIsNoComment", "\t;01 0000\n", 0x0000, 0},
    {"TabBetweenKeyAndValue", "01\t0100\n", 0x0100, 0},
    {"EmptyFile", "", 7680, 0},
    {"BlankLines", "\n\n   \n", 7680, 0},
};
INSTANTIATE_TEST_SUITE_P(Lines, SettingsLines, ::testing::ValuesIn(LINE_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SettingsFileTest, LongLineIsParsedInPiecesOf255) {
    // 300 characters: the first piece ends with a '1' at position 254, the
    // second starts with "02". Cut one character earlier the second piece
    // would read key 0x10, one later key 0x22.
    std::string line = "01 0100" + std::string(247, ' ') + "1" + "02 00FF";
    line += std::string(300 - line.size(), ' ');
    ASSERT_EQ(line.size(), 300u);
    load(line + "\n");
    EXPECT_EQ(state.fpgaSetting1, 0x0100);
    EXPECT_EQ(state.fpgaSetting2, 0x00FF);
}

TEST_F(SettingsFileTest, MissingFileLeavesTheDefaults) {
    state.fpgaSetting1 = 1;
    state.fpgaSetting2 = 2;
    loadFpgaSettingsFrom((dir_ / "absent.txt").string().c_str());
    EXPECT_EQ(state.fpgaSetting1, 7680);
    EXPECT_EQ(state.fpgaSetting2, 0);
    EXPECT_EQ(state.statusCode.load(), 0);
}

TEST_F(SettingsFileTest, ReadsTheFileInTheCurrentDirectory) {
    std::ofstream(dir_ / "FPGASettings.txt", std::ios::binary) << "01 0100\n02 00FF\n";
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    loadFpgaSettings();
    fs::current_path(previous);
    EXPECT_EQ(state.fpgaSetting1, 0x0100);
    EXPECT_EQ(state.fpgaSetting2, 0x00FF);
}

struct BlocksCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    Bytes setting1Block;
    Bytes setting2Block;
};

class SettingsBlocks : public SettingsFileTest, public ::testing::WithParamInterface<BlocksCase> {};

TEST_P(SettingsBlocks, ReachTheReceiver) {
    const BlocksCase& c = GetParam();
    testing::connectDirectly();
    if (c.content) {
        load(*c.content);
    } else {
        loadFpgaSettingsFrom((dir_ / "absent.txt").string().c_str());
    }
    writeSettingsBlocks();
    std::vector<Bytes> sent;
    for (const sim::ControlRecord& r : sim::log().controls) sent.push_back(r.data);
    EXPECT_EQ(sent, (std::vector<Bytes>{c.setting1Block, c.setting2Block}));
}

const BlocksCase BLOCK_CASES[] = {
    {"NoFile", {}, {0, 0, 0x80, 0, 0, 4, 0xE2, 0x00, 0x1E, 0x00}, {0, 0, 0x40, 0, 0, 1, 0x00}},
    {"Key01", "01 0100\n", {0, 0, 0x80, 0, 0, 4, 0xFF, 0x00, 0x01, 0x00}, {0, 0, 0x40, 0, 0, 1, 0x00}},
    {"Key02", "02 00FF\n", {0, 0, 0x80, 0, 0, 4, 0xE2, 0x00, 0x1E, 0x00}, {0, 0, 0x40, 0, 0, 1, 0xFF}},
    {"Key02OnlyLowByteSent", "02 1234\n", {0, 0, 0x80, 0, 0, 4, 0xE2, 0x00, 0x1E, 0x00},
     {0, 0, 0x40, 0, 0, 1, 0x34}},
    {"TwoLinesWithKey01", "01 0100\n01 0200\n", {0, 0, 0x80, 0, 0, 4, 0xFE, 0x00, 0x02, 0x00},
     {0, 0, 0x40, 0, 0, 1, 0x00}},
};
INSTANTIATE_TEST_SUITE_P(Blocks, SettingsBlocks, ::testing::ValuesIn(BLOCK_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- the parser on raw buffers ---------------------------------------------------

using Line = std::uint8_t[SETTINGS_LINE_BYTES];

// A cleared buffer holding text, as a read leaves it; `fill` stands in for
// the NULs after the text when a buffer arrives uncleared.
void makeLine(Line& line, const std::string& text, std::uint8_t fill = 0) {
    std::memset(line, fill, sizeof line);
    std::memcpy(line, text.data(), std::min(text.size(), sizeof line));
}

struct ParseCase {
    const char* name;
    std::string text;
    std::uint8_t fill;
    std::uint16_t setting1;
    std::uint16_t setting2;
};

class SettingsParser : public testing::ReceiverTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SettingsParser, AppliesTheLimitsOfEachScan) {
    const ParseCase& c = GetParam();
    state.fpgaSetting1 = 0x4321;
    state.fpgaSetting2 = 0x8765;
    Line line;
    makeLine(line, c.text, c.fill);
    parseSettingsLine(line);
    EXPECT_EQ(state.fpgaSetting1, c.setting1);
    EXPECT_EQ(state.fpgaSetting2, c.setting2);
}

const std::string S100(100, ' ');

const ParseCase PARSE_CASES[] = {
    // At most 100 leading blanks: a ';' after 100 blanks still makes a comment.
    {"SemicolonAfter100Blanks", S100 + ";01 0000", 0, 0x4321, 0x8765},
    {"SemicolonAfter101Blanks", S100 + " ;01 0000", 0, 0x0000, 0x8765},
    // The key is found within 99 skipped characters ...
    {"KeyAfter99Others", std::string(99, 'x') + "01 0100", 0, 0x0100, 0x8765},
    // ... but after 100 the byte reached is cut, here the key's first
    // digit: the key reads as 0 then 1, the value from the cut position.
    {"KeyAfter100OthersIsCut", std::string(100, 'x') + "01 0100", 0, 0x0110, 0x8765},
    // The key's token is skipped for at most 100 characters; the value is
    // then read from its last '-'.
    {"KeyTokenOf101Characters", "01" + std::string(99, '-') + " 0100", 0, 0x0001, 0x8765},
    {"KeyTokenOf100Characters", "01" + std::string(98, '-') + " 0100", 0, 0x0100, 0x8765},
    {"EmptyLine", "", 0, 0x4321, 0x8765},
    // Values near the buffer's end: positions past it count as non-digits.
    {"ValueAtTheLastTwoBytes", S100 + "02" + S100 + std::string(52, 'x') + "AB", 0xEE, 0x4321, 0xABBB},
    {"ValueAtTheLastByteOfAReadBuffer", S100 + "02" + S100 + std::string(52, 'x') + "A", 0, 0x4321, 0xAAAA},
    // A search that ends exactly past the buffer cuts nothing outside it.
    {"SearchRunsToTheBuffersEnd", S100 + "02" + std::string(54, ' '), 'x', 0x4321, 0x0000},
};
INSTANTIATE_TEST_SUITE_P(Parser, SettingsParser, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& tc) { return std::string(tc.param.name); });

using SettingsParserCut = testing::ReceiverTest;

TEST_F(SettingsParserCut, OverwritesTheByteWhereTheSearchStopped) {
    Line line;
    makeLine(line, std::string(100, 'x') + "01 0100");
    parseSettingsLine(line);
    EXPECT_EQ(line[100], 0);
    EXPECT_EQ(line[101], '1');
    EXPECT_EQ(line[99], 'x');
}

}  // namespace
}  // namespace vqr
