// SPDX-License-Identifier: MIT
// The hosts' platform calls (extio_client/platform.h) as the portable code relies on
// them: natively and, in the cross build, the Windows file under Wine, so
// the same expectations hold for both definitions.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "extio_client/paths.h"
#include "extio_client/platform.h"
#include "tests/extio_client/temp_dir.h"

namespace extio_client::testing {
namespace {

TEST(PlatformFile, OpensByUtf8NameAndSeeksToAnAbsolutePosition) {
    TempDir dir;
    // "größe-€.bin": a name outside every narrow code page's ASCII part.
    const std::string name = "gr\xC3\xB6\xC3\x9F" "e-\xE2\x82\xAC.bin";
    const std::string path = utf8FromPath(dir.path() / pathFromUtf8(name));

    std::FILE* out = openFile(path, "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("0123456789", out);
    std::fclose(out);

    // The name on disk is the one given, not its bytes read in another code page.
    std::filesystem::directory_iterator entry(dir.path());
    ASSERT_NE(entry, std::filesystem::directory_iterator());
    EXPECT_EQ(utf8FromPath(entry->path().filename()), name);

    std::FILE* in = openFile(path, "rb");
    ASSERT_NE(in, nullptr);
    for (std::uint64_t position : {7u, 2u, 9u}) {
        ASSERT_EQ(seekFile(in, position), 0) << position;
        EXPECT_EQ(std::fgetc(in), '0' + static_cast<int>(position)) << position;
    }
    std::fclose(in);
}

TEST(PlatformFile, MissingFileFailsWithErrno) {
    TempDir dir;
    errno = 0;
    EXPECT_EQ(openFile(utf8FromPath(dir.path() / "absent.bin"), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformFile, RegularFileIsNoTerminal) {
    TempDir dir;
    std::FILE* file = openFile(utf8FromPath(dir.path() / "log.txt"), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(isTerminal(file));
    std::fclose(file);
}

TEST(PlatformTime, UtcCalendarFields) {
    struct Case {
        std::int64_t seconds;
        int year, month, day, hour, minute, second, weekday, yearDay;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
        {1709251199, 2024, 2, 29, 23, 59, 59, 4, 59},
        // Past 2038: the time is 64 bits wide on both platforms.
        {4102444800, 2100, 1, 1, 0, 0, 0, 5, 0},
    };
    for (const auto& c : cases) {
        const std::tm t = utcCalendar(static_cast<std::time_t>(c.seconds));
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(t.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(t.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(t.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(t.tm_sec, c.second) << c.seconds;
        EXPECT_EQ(t.tm_wday, c.weekday) << c.seconds;
        EXPECT_EQ(t.tm_yday, c.yearDay) << c.seconds;
    }
}

TEST(PlatformLibrary, UnloadableLibraryGivesTheLoadersReasonAsOneClause) {
    TempDir dir;
    std::string reason;
    void* library = openLibrary(utf8FromPath(dir.path() / simulatedLibraryName()), reason);
    EXPECT_EQ(library, nullptr);
    if (library != nullptr) closeLibrary(library);
    // The reason goes inside "(...)" of the host's message.
    ASSERT_FALSE(reason.empty());
    for (char last : {'\n', '\r', '.'}) EXPECT_NE(reason.back(), last) << reason;
}

TEST(PlatformProgram, ExecutablePathNamesThisTestProgram) {
    const std::filesystem::path exe = executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute()) << utf8FromPath(exe);
    EXPECT_EQ(utf8FromPath(exe.stem()), "vqr_extio_client_tests");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_regular_file(exe, ec)) << utf8FromPath(exe);
}

}  // namespace
}  // namespace extio_client::testing
