// SPDX-License-Identifier: MIT
// asciiLower, as the simulated receiver compares interface paths and the
// host tool compares file names and format names: A to Z lowered, every
// other character, its neighbours in the code table and characters beyond
// ASCII included, kept.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace vqr {
namespace {

TEST(AsciiLower, LowersOnlyTheAsciiCapitals) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
        {"@[`{ az 09 .SigMF-Meta", "@[`{ az 09 .sigmf-meta"},
        {"\xC3\x84.WAV", "\xC3\x84.wav"},  // UTF-8 bytes pass through whole
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(asciiLower(c.in), c.out);
    }
}

TEST(AsciiLower, WideTextAsTheInterfacePathsAre) {
    EXPECT_EQ(asciiLower(std::u16string(u"\\\\?\\USB#VID_1721&PID_061B#{F1EB5354-B8CC}")),
              u"\\\\?\\usb#vid_1721&pid_061b#{f1eb5354-b8cc}");
    // Capitals beyond ASCII (Latin-1, Greek, fullwidth) stay as they are.
    EXPECT_EQ(asciiLower(std::u16string(u"\u00C4\u0391\uFF21Z@[")), u"\u00C4\u0391\uFF21z@[");
}

}  // namespace
}  // namespace vqr
