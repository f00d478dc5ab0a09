// SPDX-License-Identifier: MIT
#include "tests/wine/session/session_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/fpga_image.h"
#include "tests/wine/session/request_log.h"
#include "tests/wine/session/stream_monitor.h"

namespace vqr::session {

namespace {
// Filled by main before any session runs, emptied by unloadLibrary and filled again by
// loadLibraryAgain. Since plugin() returns a reference to it, callers see the new addresses after
// a reload.
PluginExports loadedPlugin;

constexpr std::chrono::seconds DEFAULT_CALL_LIMIT{30};

// VQR_SESSION_CALL_LIMIT (seconds) for a transport whose every request is
// slow: through the emulated kernel the FPGA download alone takes 15 s.
std::chrono::seconds callLimit() {
    const char* text = std::getenv("VQR_SESSION_CALL_LIMIT");
    // strtol gives 0 for text that does not start with a number, so unset, unreadable, zero and
    // negative values all fall back to 30 s; "45" gives 45 s.
    const long seconds = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
    return seconds > 0 ? std::chrono::seconds(seconds) : DEFAULT_CALL_LIMIT;
}

// Runs the call on the caller's own thread while a second thread watches the clock, so the plug-in
// sees the same thread as without the limit. A hung call cannot be cancelled, so on expiry the
// watchdog ends the whole process.
template <typename Call>
auto withinTime(const char* what, Call call) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        const std::chrono::seconds limit = callLimit();
        // The predicate covers a call that finishes before the watchdog starts waiting, as well as
        // spurious wakeups.
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            std::fprintf(stderr, "[  FAILED  ] %s did not return within %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit skips destructors and exit handlers, which could block on the hung call. It
            // need not flush streams either, hence the fflush before it.
            std::_Exit(3);
        }
    });
    // Ends the watchdog from a destructor, so that it happens after the call whether that returns
    // a value, returns void or throws. Without the join, destroying the still joinable thread
    // would terminate the process.
    struct Finish {
        std::mutex& mutex;
        std::condition_variable& ended;
        bool& done;
        std::thread& watchdog;
        ~Finish() {
            {
                // Setting the flag under the mutex keeps it from changing between the watchdog's
                // check and its wait, where the notification would be lost.
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            ended.notify_all();
            watchdog.join();
        }
    } finish{mutex, ended, done, watchdog};
    return call();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}
}  // namespace

HostOptions& hostOptions() {
    static HostOptions options;
    return options;
}

const PluginExports& plugin() { return loadedPlugin; }

std::uint32_t littleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit. Bytes 00 C0 5D 00 give 0x005DC000, which is 6,144,000. at() throws
    // if fewer than four bytes remain.
    return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 | std::uint32_t(bytes.at(at + 2)) << 16 |
           std::uint32_t(bytes.at(at + 3)) << 24;
}

// A failed assertion here makes GoogleTest skip the session's body, but TearDown still runs.
void Session::SetUp() {
    const std::string path = environment("VQR_SIM_SCENARIO");
    ASSERT_FALSE(path.empty()) << "VQR_SIM_SCENARIO must name the session's scenario";
    ASSERT_FALSE(environment("VQR_SIM_LOG").empty()) << "VQR_SIM_LOG must name the log file";
    std::string error;
    scenario_ = sim::loadScenarioFile(path, &error);
    ASSERT_TRUE(scenario_.has_value()) << error;
    ASSERT_TRUE(entries_.prepare(scenario_->devices, &error)) << error;
#if defined(_WIN32)
    ASSERT_TRUE(standInCounters().has_value())
        << "the product does not run on the stand-in winusb.dll (WINEDLLOVERRIDES=setupapi,winusb=n)";
#endif
}

void Session::TearDown() {
    if (!compareLog_) return;
    std::string error;
    const std::span<const std::uint8_t> image(vqr_fpga_image, FPGA_IMAGE_LENGTH);
    const std::optional<std::vector<std::string>> lines = comparableLog(environment("VQR_SIM_LOG"), image, &error);
    ASSERT_TRUE(lines.has_value()) << error;
    // The reference is found by the test's name alone, so renaming a session means renaming its
    // .log file too.
    const std::string reference =
        hostOptions().referenceDir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    if (hostOptions().record) {
        EXPECT_TRUE(writeReference(*lines, reference)) << "cannot write " << reference;
        return;
    }
    // VQR_SESSION_WITHOUT_FLUSHES: the transport's flush never reaches the
    // receiver (libusb keeps no data of its own), so the log has none.
    EXPECT_EQ(differenceFromReference(*lines, reference, !environment("VQR_SESSION_WITHOUT_FLUSHES").empty()), "");
}

Session::CommandResult Session::command(std::int32_t code, std::vector<std::uint8_t> input, std::int32_t length,
                                        std::size_t size) {
    // The buffer starts zeroed, so bytes that the plug-in leaves alone read as 0. The input must
    // not be longer than size, because the copy does not check. Length goes in as given and comes
    // back as the plug-in left it.
    CommandResult r{0, length, std::vector<std::uint8_t>(size, 0)};
    std::copy(input.begin(), input.end(), r.buffer.begin());
    r.result = plugin().Cmd_ExtIO(code, r.buffer.data(), &r.length);
    return r;
}

Session::CommandResult Session::selectBand(bool bandA) {
    // The two bands' blocks differ only in this bit of the first byte.
    const std::uint8_t flags = bandA ? 0x08 : 0x00;
    return command(19, {flags, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}, 7);
}

bool Session::openHardware() {
    return withinTime("OpenHW", [] { return plugin().OpenHW(); });
}

void Session::closeHardware() {
    withinTime("CloseHW", [] { plugin().CloseHW(); });
}

void Session::unloadLibrary() {
    unloadPlugin();
    // The old addresses are dropped with the library, so none of them stays reachable through
    // plugin().
    loadedPlugin = PluginExports{};
}

bool Session::loadLibraryAgain() {
    std::string error;
    const std::optional<PluginExports> exports = loadPlugin(hostOptions().library, &error);
    if (!exports) {
        // ADD_FAILURE rather than an ASSERT macro, which can only return from a void function.
        ADD_FAILURE() << error;
        return false;
    }
    loadedPlugin = *exports;
    return true;
}

// A fatal failure in here returns from this helper only; a session that must not go on wraps the
// call in ASSERT_NO_FATAL_FAILURE.
void Session::openAndStart(bool bandA, HostCallback callback) {
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(plugin().InitHW(name, model, &type));
    plugin().SetCallbackVorn(callback != nullptr ? callback : StreamMonitor::callback());
    ASSERT_TRUE(openHardware());
    startAt7050kHz(bandA);
}

void Session::startAt7050kHz(bool bandA) {
    ASSERT_EQ(plugin().SetHWLO(7'050'000), 0);
    // The monitor learns the band before StartHW, so the first blocks are already judged by the
    // right one.
    StreamMonitor::expectBand(bandA);
    if (!bandA) {
        ASSERT_EQ(selectBand(false).result, 1);
    }
    ASSERT_EQ(plugin().StartHW(0), 12'288);
}

void Session::expectEverythingReleased() {
    const std::optional<sim::Counters> c = standInCounters();
    if (!c) return;  // the simulated plug-in keeps its world to itself
    // Compares pairs instead of fixed numbers, so the check holds after any number of opens: two
    // opens need two closes.
    EXPECT_EQ(c->devicesClosed, c->devicesOpened);
    EXPECT_EQ(c->interfacesFreed, c->interfacesInitialised);
    EXPECT_EQ(c->listsClosed, c->listsOpened);
    EXPECT_EQ(c->slotsClosed, c->slotsCreated);
    EXPECT_EQ(c->readsOutstanding, 0);
    EXPECT_EQ(c->slotsClosedWhilePending, 0);
    EXPECT_EQ(c->readsMisissued, 0);
    EXPECT_EQ(c->unknownHandleCalls, 0);
}

}  // namespace vqr::session

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vqr::session::HostOptions& options = vqr::session::hostOptions();
    // InitGoogleTest has already removed the options it recognised, so whatever is left must be
    // one of the host's own.
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // rfind from position 0 is a prefix test, and 10 is the length of "--library=".
        if (arg.rfind("--library=", 0) == 0) options.library = arg.substr(10);
        else if (arg.rfind("--references=", 0) == 0) options.referenceDir = arg.substr(13);
        else if (arg == "--record") options.record = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (options.library.empty() || options.referenceDir.empty()) {
        std::fprintf(stderr, "usage: %s --library=PLUGIN --references=DIR [--record] [gtest options]\n", argv[0]);
        return 2;
    }
    std::string error;
    const std::optional<vqr::session::PluginExports> exports = vqr::session::loadPlugin(options.library, &error);
    if (!exports) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    vqr::session::loadedPlugin = *exports;
    return RUN_ALL_TESTS();
}
