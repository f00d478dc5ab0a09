// SPDX-License-Identifier: MIT
// What users type and what the host prints: hex bytes, frequencies with
// suffixes, the text of an extended command and of its failure, the
// progress line.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "host/hex.h"
#include "host/level_meter.h"
#include "host/progress.h"
#include "host/report.h"
#include "host/units.h"
#include "host/usage_errors.h"

namespace vqrhost::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes may run together or be parted by a single space, colon, hyphen or comma. Separators may be
// mixed in one text, digits take either case, and a leading 0x is dropped: "de:AD-bE,ef" gives DE
// AD BE EF.
TEST(HexBytes, AcceptsTheUsualSpellings) {
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"08 00 10 00 00 01 00", {0x08, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}},
        {"0800100000", {0x08, 0x00, 0x10, 0x00, 0x00}},
        {"0x0800", {0x08, 0x00}},
        {"de:AD-bE,ef", {0xDE, 0xAD, 0xBE, 0xEF}},
        {"ff", {0xFF}},
    };
    for (const auto& c : cases) {
        auto got = parseHexBytes(c.text);
        // An ASSERT, because the next line dereferences the optional, which is undefined behaviour
        // when the parser refused the text.
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.bytes) << c.text;
    }
}

// A byte is exactly two digits. "080" leaves a digit over, "0 8" splits a byte, "08  00" has two
// separators in a row, and " 08" and "08 " have one with no byte on its other side. A bare "0x"
// holds no byte at all.
TEST(HexBytes, RefusesWhatIsNotWholeBytes) {
    for (const char* text : {"", "0", "080", "0 8", "08  00", " 08", "08 ", "zz", "08;00", "0x", "-08"}) {
        EXPECT_FALSE(parseHexBytes(text).has_value()) << '"' << text << '"';
    }
}

TEST(HexBytes, FormatsLowerCaseSpaced) {
    const std::uint8_t bytes[] = {0x5A, 0x00, 0xFF};
    EXPECT_EQ(formatHexBytes(bytes, 3), "5a 00 ff");
    // The count decides how much is printed, not the array behind the pointer, which still holds
    // three bytes here.
    EXPECT_EQ(formatHexBytes(bytes, 0), "");
}

// The tuning range, one rule for fractions (the digits as written, never
// rounded), suffixes in either case.
TEST(Frequency, TheTuningRangeInWholeHertz) {
    // The upper limit is inclusive: 61440000 is taken and 61440001 refused. 2147483648, one more
    // than an int32 can hold, must be refused as "above" and not wrap into the range. A suffix
    // scales the digits before the test for whole hertz, so 0.000123456g is 123456 Hz, while
    // 0.000123456789g would be 123456.789 Hz and is refused.
    struct Case {
        const char* text;
        std::optional<std::int32_t> hz;
        const char* why;  // part of the reason when refused
    } cases[] = {
        {"7000000", 7'000'000, ""},
        {"7M", 7'000'000, ""},
        {"7m", 7'000'000, ""},
        {"7.01M", 7'010'000, ""},
        {"7.01e6", 7'010'000, ""},
        {"7010k", 7'010'000, ""},
        {"10K", 10'000, ""},
        {"0.000123456g", 123'456, ""},
        {"0.000123456789g", std::nullopt, "not a whole number of Hz"},
        {"0", 0, ""},
        {"0.0", 0, ""},
        {"61440000", 61'440'000, ""},
        {"61.44M", 61'440'000, ""},
        {"7000000.0", 7'000'000, ""},
        {"61440001", std::nullopt, "'61440001' is above the tuning range of 0 to 61440000 Hz"},
        {"70M", std::nullopt, "'70M' (70000000 Hz) is above"},
        {"2147483648", std::nullopt, "above"},
        {"99999999999999999999999", std::nullopt, "above"},
        {"7000000.5", std::nullopt, "not a whole number of Hz"},
        {"7.5", std::nullopt, "not a whole number of Hz"},
        {"7.0000005M", std::nullopt, "not a whole number of Hz"},
        {"1e-1", std::nullopt, "not a whole number of Hz"},
        {"-7M", std::nullopt, "not a number of Hz (0 to 61440000 Hz"},
        {"+7M", std::nullopt, "not a number"},
        {"", std::nullopt, "not a number"},
        {"M", std::nullopt, "not a number"},
        {".", std::nullopt, "not a number"},
        {"7e", std::nullopt, "not a number"},
        {"7 M", std::nullopt, "not a number"},
        {"7MHz", std::nullopt, "not a number"},
        {"0x10", std::nullopt, "not a number"},
        {"inf", std::nullopt, "not a number"},
        {"abc", std::nullopt, "not a number"},
    };
    // Rows with a frequency compare the value and print the reason if it was refused; the others
    // must give no value and a reason that contains the row's phrase. Only a part is matched, so
    // the rest of the wording can change without touching the table.
    for (const auto& c : cases) {
        std::string why;
        const auto hz = parseFrequencyHz(c.text, why);
        if (c.hz) {
            EXPECT_EQ(hz, c.hz) << c.text << ": " << why;
        } else {
            EXPECT_FALSE(hz) << c.text;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        }
    }
}

// The suffix is applied before the test for a whole number: 1.5k is 1500 and passes, 1.0001k is
// 1000.1 and does not. An m means a million in either case. Zero is refused, and so is 1e30, which
// is whole but too large.
TEST(Count, WholePositiveNumbers) {
    EXPECT_EQ(parseCount("12288"), 12'288u);
    EXPECT_EQ(parseCount("2M"), 2'000'000u);
    EXPECT_EQ(parseCount("2m"), 2'000'000u);
    EXPECT_EQ(parseCount("1.5k"), 1'500u);
    EXPECT_EQ(parseCount("1e3"), 1'000u);
    EXPECT_FALSE(parseCount("0").has_value());
    EXPECT_FALSE(parseCount("1.5").has_value());
    EXPECT_FALSE(parseCount("1.0001k").has_value());
    EXPECT_FALSE(parseCount("-3").has_value());
    EXPECT_FALSE(parseCount("1e30").has_value());
}

// These compare for equality with no tolerance, so an error in the last bit of the double fails.
// An exponent and a suffix combine: 2.5e-3k is 0.0025 times 1000, or 2.5. A number too large for a
// double is refused and does not become infinity.
TEST(Scaled, TheNearestDoubleToTheDigitsWritten) {
    EXPECT_EQ(parseScaled("192k"), 192'000.0);
    EXPECT_EQ(parseScaled("6.144m"), 6'144'000.0);
    EXPECT_EQ(parseScaled("0.1"), 0.1);
    EXPECT_EQ(parseScaled("2.5e-3k"), 2.5);
    EXPECT_FALSE(parseScaled("-1").has_value());
    EXPECT_FALSE(parseScaled("1e999999").has_value());
    EXPECT_FALSE(parseScaled("nan").has_value());
}

// Three tones' amplitudes add at the peak, their powers in the mean; a
// rail at full scale is a clipped sample, counted from the start.
TEST(LevelMeter, PeakMeanAndClipsOfWhatWasWritten) {
    LevelMeter meter;
    // Taken before any sample is added: the peak of nothing is minus infinity in decibels, not 0
    // dBFS, which would read as full scale.
    const Levels none = meter.take();
    EXPECT_TRUE(std::isinf(none.peakDbfs) && none.peakDbfs < 0);
    std::vector<float> iq;
    const int n = 4096;
    // Each tone makes a whole number of turns in the 4096 samples (100, 300 and 700), so their
    // cross products cancel in the mean and the powers simply add: 0.01 + 0.001 + 0.0001 = 0.0111,
    // about -19.55 dBFS. At k = 0 all phases are zero, so the amplitudes add up to 0.1416, about
    // -16.98 dBFS, at the very first sample.
    for (int k = 0; k < n; ++k) {
        std::complex<float> x = 0;
        for (auto [amplitude, bins] : {std::pair{0.1, 100}, {0.0316227766, 300}, {0.01, 700}}) {
            x += std::polar(static_cast<float>(amplitude), static_cast<float>(2 * std::numbers::pi * bins * k / n));
        }
        iq.push_back(x.real());
        iq.push_back(x.imag());
    }
    // The length counts complex samples, not floats: the vector holds 2 * n values.
    meter.add(iq.data(), n);
    Levels l = meter.take();
    EXPECT_NEAR(l.meanDbfs, 10 * std::log10(0.0111), 0.01);
    EXPECT_LE(l.peakDbfs, 20 * std::log10(0.1416227766) + 0.01);
    EXPECT_GT(l.peakDbfs, 20 * std::log10(0.1416227766) - 0.1);
    EXPECT_EQ(l.clipped, 0u);

    const float clipped[] = {CLIP_LEVEL, 0.0f, 0.0f, -1.0f, 0.5f, 0.5f, 0.99f, -0.99f};
    meter.add(clipped, 2);
    l = meter.take();
    EXPECT_EQ(l.clipped, 2u);
    EXPECT_NEAR(l.peakDbfs, 0.0, 0.001);
    // Only the two samples that do not clip are added, so a count that take() reset would read 0
    // here.
    meter.add(clipped + 4, 2);
    EXPECT_EQ(meter.take().clipped, 2u) << "counted since the start";
}

// The option's name, and where there is one the value, are lifted out of the parser's message and
// set into a sentence of the host's own. The count is carried over too: "received 2" becomes
// "given 2 times".
TEST(UsageErrors, TheParsersPhrasesInTheHostsWords) {
    struct Case {
        const char* parser;
        const char* text;
    } cases[] = {
        {"--band: At Most 1 required but received 2", "--band was given 2 times: give it once"},
        {"--samples: 1 required TEXT missing", "--samples needs a value"},
        {"Could not convert: --stall-timeout = abc", "--stall-timeout 'abc' is not a number"},
        {"--clock-correction: maybe not in {on,off}", "--clock-correction 'maybe' is not one of on,off"},
        {"--keep-marker-samples excludes --no-marker-samples",
         "give only one of --keep-marker-samples and --no-marker-samples"},
        {"A subcommand is required", "give a command: info, capture, spectrum or calibrate"},
        {"The following argument was not expected: --bogus", "'--bogus' is not an option or value that the command takes"},
        // The parser lists them last first.
        {"The following arguments were not expected: 20 -g", "'-g 20' is not an option or value that the command takes"},
        // Anything else as it stands.
        {"--frequency is required", "--frequency is required"},
    };
    for (const auto& c : cases) EXPECT_EQ(usageErrorText(c.parser), c.text) << c.parser;
}

// From a thousand up the value is scaled to k, from a million to M, and trailing zeros are
// dropped: 1536000 becomes +1.536M and 20000 becomes +20k. An offset that rounds to zero carries
// no sign.
TEST(OffsetLabel, CompactSigned) {
    struct Case {
        double hz;
        const char* label;
    } cases[] = {{0, "0"},          {0.2, "0"},           {10'000, "+10k"},        {-1'500'000, "-1.5M"},
                 {250, "+250"},     {1'536'000, "+1.536M"}, {-3'072'000, "-3.072M"}, {20'000, "+20k"}};
    for (const auto& c : cases) EXPECT_EQ(formatOffsetHz(c.hz), c.label) << c.hz;
}

// Halves round away from zero, so -0.5 gives -1. The sign must follow the rounded value, not the
// input: -0.3 is negative but prints as a plain 0.
TEST(OffsetText, SignedWholeHertzAndNeverMinusZero) {
    EXPECT_EQ(signedHzText(9996.4), "+9996");
    EXPECT_EQ(signedHzText(-64000), "-64000");
    EXPECT_EQ(signedHzText(-0.3), "0");
    EXPECT_EQ(signedHzText(0.4), "0");
    EXPECT_EQ(signedHzText(-0.5), "-1");
}

// The number is printed in every case; the name in brackets is added only for a known command, so
// 20 and -1 still give a usable text.
TEST(CommandText, NamesTheCommandWhereItIsKnown) {
    EXPECT_EQ(commandText(CMD_READ_MEASURED_OFFSET), "Cmd_ExtIO 8 (CMD_READ_MEASURED_OFFSET)");
    EXPECT_EQ(commandText(CMD_SEND_START), "Cmd_ExtIO 25 (CMD_SEND_START)");
    EXPECT_EQ(commandText(20), "Cmd_ExtIO 20");
    EXPECT_EQ(commandText(-1), "Cmd_ExtIO -1");
}

// The status code follows from the command, not from the reply, which holds only a result and a
// length. A command with no code of its own, such as CMD_GET_FIRMWARE_VERSION, leaves that clause
// out.
TEST(FailureText, NamesTheCodeTheCommandRecords) {
    CommandReply reply;
    reply.result = 0;
    reply.length = 4;
    EXPECT_EQ(failureText(CMD_GET_DEVICE_STATUS, reply),
              "failed (result 0, length 4; the plug-in records STATUS_REGISTER_ERROR (15))");
    reply.length = 0;
    EXPECT_EQ(failureText(CMD_READ_IDENTITY, reply),
              "failed (result 0, length 0; the plug-in records STATUS_EEPROM_ERROR (14))");
    EXPECT_EQ(failureText(CMD_GET_FIRMWARE_VERSION, reply), "failed (result 0, length 0)");
}

TEST(Progress, LineCarriesEveryFigure) {
    ProgressSnapshot s;
    // Times and levels are cut to one decimal: 3.04 prints as 3.0 and -17.04 as -17.0.
    s.elapsedSeconds = 3.04;
    s.blocks = 1500;
    s.samplesPerSecond = 6'144'000;
    s.levels = {-17.04, -19.55, 3};
    s.status = 14;
    s.markers = 1;
    s.dropped = 2;
    EXPECT_EQ(progressLine(s), "elapsed 3.0 s  blocks 1500  6.144 MS/s  peak -17.0 dBFS  mean -19.6 dBFS  clipped 3  "
                               "status STATUS_EEPROM_ERROR (14)  markers 1  dropped 2");
    s.levels = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
    EXPECT_NE(progressLine(s).find("peak -inf dBFS  mean -inf dBFS  clipped 0"), std::string::npos);
    // A mean of -0.04 rounds to zero and must not print as "-0.0". A peak above 0 dBFS is shown as
    // it is, without a plus sign.
    s.levels = {3.01, -0.04, 0};
    EXPECT_NE(progressLine(s).find("peak 3.0 dBFS  mean 0.0 dBFS"), std::string::npos) << progressLine(s);
    // The unit follows the size: one decimal in kS/s, three in MS/s (see 6.144 above), and a plain
    // whole number below a thousand.
    EXPECT_EQ(rateText(192'000), "192.0 kS/s");
    EXPECT_EQ(rateText(512), "512 S/s");
}

}  // namespace
}  // namespace vqrhost::testing
