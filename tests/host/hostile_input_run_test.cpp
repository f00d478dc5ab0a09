// SPDX-License-Identifier: MIT
// vqrhost run against hostile but fair input: numbers far outside what a
// capture or a picture can hold, recordings that claim odd things, a
// standard output that loses what is printed or closes early, a disk that
// fills, a memory file that is no file. Each must end promptly with its
// documented exit code and message, and leave no half-written file behind.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "extio_client/exit_codes.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/subprocess.h"

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A spin or an endless read is caught as a timeout, not waited out.
constexpr int PROMPT_SECONDS = 20;

class HostileInput : public ::testing::Test {
protected:
    HostileInput() { std::ofstream(freePacing) << R"({"pacing": "free"})"; }

    Outcome vqrhost(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        Invocation inv;
        inv.args = std::move(args);
        inv.env = std::move(env);
        inv.env.emplace("VQR_SIM_SCENARIO", freePacing);
        inv.timeoutSeconds = PROMPT_SECONDS;
        return run(VQRHOST_EXE, inv);
    }

    // A tone of 8192 cf32 samples, as raw bytes.
    static std::string toneBytes() {
        std::string bytes;
        for (int i = 0; i < 8192; ++i) {
            const float iq[2] = {0.1f * std::cos(0.3f * static_cast<float>(i)), 0.1f * std::sin(0.3f * static_cast<float>(i))};
            bytes.append(reinterpret_cast<const char*>(iq), sizeof iq);
        }
        return bytes;
    }

    std::string rawTone(const std::string& name) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << toneBytes();
        return path;
    }

    // A SigMF recording of the tone whose metadata has `change` applied.
    std::string sigmf(const std::string& name, const json& change) {
        json meta = {{"global", {{"core:datatype", "cf32_le"}, {"core:sample_rate", 192000}, {"core:version", "1.0.0"},
                                 {"core:num_channels", 1}}},
                     {"captures", {{{"core:sample_start", 0}, {"core:frequency", 7000000}}}},
                     {"annotations", json::array()}};
        meta.merge_patch(change);
        std::ofstream(dir.file(name + ".sigmf-meta")) << meta.dump(2);
        std::ofstream(dir.file(name + ".sigmf-data"), std::ios::binary) << toneBytes();
        return dir.file(name + ".sigmf-meta");
    }

    // A WAV from vqrhost capture whose comment records `centre` (seven
    // characters, the length of the 7000000 it replaces) as its frequency.
    std::string wavCentredAt(const std::string& name, const std::string& centre) {
        const std::string path = dir.file(name);
        Outcome o = vqrhost({"capture", "-f", "7M", "-n", "9000", "--lossless", "-q", "-o", path});
        EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string recorded = "centre_frequency_hz=7000000";
        const std::size_t at = bytes.find(recorded);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(centre.size(), 7u);
        if (at != std::string::npos) bytes.replace(at + recorded.size() - 7, 7, centre);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    TempDir dir;
    const std::string freePacing = dir.file("free.json");
};

// Numbers and files that no axis or sample count can hold are refused
// promptly, with the limit named, before anything is written.
TEST_F(HostileInput, HugeNumbersAndOddRecordingsAreRefused) {
    const std::string raw = rawTone("t.cf32"), png = dir.file("t.png"), out = dir.file("x.cf32");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"centre far beyond any axis", {"spectrum", raw, "-s", "192000", "-f", "1e40", "-o", png}, EXIT_USAGE,
         "centre frequency '1e40' is not from 0 to 1e+12 Hz"},
        {"rate far beyond any axis", {"spectrum", raw, "-s", "1e40", "-f", "7M", "-o", png}, EXIT_USAGE,
         "sample rate '1e40' is not from 1 to 1e+12 S/s"},
        {"rate below one sample a second", {"spectrum", raw, "-s", "1e-300", "-f", "7M", "-o", png}, EXIT_USAGE,
         "sample rate '1e-300' is not from 1"},
        {"level scale of no drawable height",
         {"spectrum", raw, "-s", "192000", "-f", "7M", "--db-min", "1e17", "--db-max", "100000000000000016", "-o", png},
         EXIT_USAGE, "--db-min must be a finite number of dBFS from -1000 dBFS to 1000 dBFS"},
        {"SigMF centre far beyond any axis", {"spectrum", sigmf("far", {{"captures", {{{"core:frequency", 1e40}}}}}), "-o", png},
         EXIT_INPUT, "its centre frequency, 1e+40 Hz, is not from 0"},
        {"SigMF rate far beyond any axis",
         {"spectrum", sigmf("fast", {{"global", {{"core:sample_rate", 1e40}}}}), "-o", png}, EXIT_INPUT,
         "its sample rate, 1e+40 S/s, is not from 1"},
        {"SigMF of two channels", {"spectrum", sigmf("two", {{"global", {{"core:num_channels", 2}}}}), "-o", png},
         EXIT_INPUT, "core:num_channels is 2"},
        {"SigMF of no channel", {"spectrum", sigmf("none", {{"global", {{"core:num_channels", 0}}}}), "-o", png},
         EXIT_INPUT, "core:num_channels is 0"},
        {"WAV centred at infinity", {"spectrum", wavCentredAt("inf.wav", "inf    "), "-o", png}, EXIT_INPUT,
         "its centre frequency, inf Hz, is not from 0"},
        {"WAV centred at no number", {"spectrum", wavCentredAt("nan.wav", "nan    "), "-o", png}, EXIT_INPUT,
         "its centre frequency, nan Hz, is not from 0"},
        {"duration of 1e13 s", {"capture", "-f", "7M", "-d", "1e13", "-o", out}, EXIT_USAGE,
         "duration 1e+13 s is longer than the longest capture, 549316406250000 samples (89406967 s at 6144000 S/s)"},
        {"duration of 1e20 s in band A", {"capture", "-f", "7M", "-b", "A", "-d", "1e20", "-o", out}, EXIT_USAGE,
         "at 192000 S/s"},
        {"sample count beyond the largest", {"capture", "-f", "7M", "-n", "600000000000000", "-o", out}, EXIT_USAGE,
         "sample count '600000000000000' is above the largest, 549316406250000"},
        {"sample count beyond 64 bits", {"capture", "-f", "7M", "-n", "1e30", "-o", out}, EXIT_USAGE,
         "sample count '1e30' is above the largest"},
        {"block count beyond the largest", {"capture", "-f", "7M", "--blocks", "600000000000000", "-o", out},
         EXIT_USAGE, "block count '600000000000000' is above the largest, 549316406250000"},
        {"block count of a fraction", {"capture", "-f", "7M", "--blocks", "1.5", "-o", out}, EXIT_USAGE,
         "block count '1.5' is not a positive whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = vqrhost(c.args);
        EXPECT_EQ(o.signal, 0) << "killed: it did not end within " << PROMPT_SECONDS << " s";
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("nan Hz"), std::string::npos) << o.out;
        EXPECT_FALSE(fs::exists(png));
        EXPECT_FALSE(fs::exists(out));
    }
    // The limits themselves are taken.
    Outcome edge = vqrhost({"spectrum", raw, "-s", "1e12", "-f", "1e12", "--db-min", "-1000", "--db-max", "1000",
                            "-o", png});
    EXPECT_EQ(edge.exitCode, EXIT_OK) << edge.err;
    EXPECT_TRUE(fs::exists(png));
}

// What a command prints must reach standard output: a full disk behind it
// is exit 6 with a line saying so, for every command.
TEST_F(HostileInput, StandardOutputThatLosesWhatIsPrintedFails) {
    const std::string raw = rawTone("t.cf32");
    const std::vector<std::string> commands[] = {
        {"info"},
        {"info", "--json"},
        {"calibrate"},
        {"spectrum", raw, "-s", "192000", "-f", "7M", "-o", dir.file("t.png")},
        {"capture", "--help"},
    };
    auto onFullDisk = [&](const std::vector<std::string>& args) {
        Invocation inv;
        inv.args = args;
        inv.env["VQR_SIM_SCENARIO"] = freePacing;
        inv.stdoutFile = "/dev/full";
        inv.timeoutSeconds = PROMPT_SECONDS;
        return run(VQRHOST_EXE, inv);
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        Outcome o = onFullDisk(args);
        EXPECT_EQ(o.exitCode, EXIT_OUTPUT) << o.err;
        EXPECT_NE(o.err.find("vqrhost: standard output did not receive all that was printed"), std::string::npos)
            << o.err;
    }
    // Samples or a table written there fail as that output, in one line.
    const std::vector<std::string> outputs[] = {
        {"spectrum", raw, "-s", "192000", "-f", "7M", "-o", dir.file("t.png"), "--csv", "-"},
        {"capture", "-f", "7M", "-n", "100000", "-q", "-o", "-"},
    };
    for (const auto& args : outputs) {
        SCOPED_TRACE(args.front());
        Outcome o = onFullDisk(args);
        EXPECT_EQ(o.exitCode, EXIT_OUTPUT) << o.err;
        std::size_t lines = 0;
        for (std::size_t at = o.err.find("vqrhost: "); at != std::string::npos; at = o.err.find("vqrhost: ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1u) << o.err;
    }
}

// A reader that stops early (`| head -3`) is not a failure: exit 0, no
// signal, and the report on standard error complete.
TEST_F(HostileInput, AReaderThatStopsEarlyLeavesTheReportWhole) {
    const std::string raw = rawTone("t.cf32");
    Invocation inv;
    // 16,384 bins of CSV: far more than a pipe holds.
    inv.args = {"spectrum", raw, "-s", "192000", "-f", "7M", "--fft-size", "8192", "-o", dir.file("t.png"), "--csv", "-"};
    inv.env["VQR_SIM_SCENARIO"] = freePacing;
    inv.stdoutBytes = 40;
    inv.timeoutSeconds = PROMPT_SECONDS;
    Outcome o = run(VQRHOST_EXE, inv);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_EQ(o.out.rfind("frequency_hz,dbfs\n", 0), 0u) << o.out;
    EXPECT_NE(o.err.find("peak 1: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("vqrhost: "), std::string::npos) << o.err;
}

// A small disk of its own, mounted for the test (root only).
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return (at_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(at_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// A SigMF capture on a disk that fills: exit 6, and beside the recording
// (kept, as documented) no half-written metadata; on a disk full from the
// start, nothing at all.
TEST_F(HostileInput, AFullDiskLeavesNoHalfWrittenFile) {
    SmallDisk disk(dir.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a 1 MiB tmpfs (" << disk.why() << "): needs root";
    const std::vector<std::string> args = {"capture", "-f", "7M", "--blocks", "100", "--lossless", "-q", "-o",
                                           disk.file("x.sigmf")};
    Outcome filling = vqrhost(args);
    EXPECT_EQ(filling.exitCode, EXIT_OUTPUT) << filling.err;
    EXPECT_NE(filling.err.find("No space left on device"), std::string::npos) << filling.err;
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"x.sigmf-data", "x.sigmf-meta"}));

    fs::remove(disk.file("x.sigmf-data"));
    fs::remove(disk.file("x.sigmf-meta"));
    {
        std::ofstream fill(disk.file("fill"), std::ios::binary);
        const std::string block(65536, '\0');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    Outcome full = vqrhost(args);
    EXPECT_EQ(full.exitCode, EXIT_OUTPUT) << full.err;
    EXPECT_EQ(disk.names(), (std::vector<std::string>{"fill"}));
}

// A memory file that is no file of the memory's size is not used: one line
// says so, and the receiver is there with its scenario's memory. Nothing is
// read beyond the memory's size.
TEST_F(HostileInput, AMemoryFileThatCannotBeUsedIsSaidSoOnce) {
    const std::string folder = dir.file("memory-folder"), huge = dir.file("huge.bin"), small = dir.file("small.bin");
    fs::create_directory(folder);
    std::ofstream(huge).close();
    fs::resize_file(huge, 3ull << 30);  // sparse: 3 GiB of nothing
    std::ofstream(small) << "too short";
    for (const std::string& memory : {std::string("/dev/zero"), folder, huge, small}) {
        SCOPED_TRACE(memory);
        Outcome o = vqrhost({"info"}, {{"VQR_SIM_MEMORY_FILE", memory}});
        EXPECT_EQ(o.signal, 0) << "killed: it did not end within " << PROMPT_SECONDS << " s";
        EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
        const std::string line = "the memory file " + memory + " cannot be used";
        const std::size_t at = o.err.find(line);
        EXPECT_NE(at, std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(line, at + 1), std::string::npos) << o.err;
        EXPECT_NE(o.out.find("open result:        OPEN_OK (0)\n"), std::string::npos) << o.out;
    }
    EXPECT_EQ(fs::file_size(huge), 3ull << 30);
    EXPECT_TRUE(fs::is_directory(folder));
}

// OpenHW returned false: its open result is not shown as a plain success,
// however the plug-in's record reads.
TEST_F(HostileInput, InfoDoesNotShowAFailedOpenAsOpenOk) {
    Outcome o = vqrhost({"--plugin", VQRHOST_CONTRADICTING_PLUGIN, "info"});
    EXPECT_EQ(o.exitCode, EXIT_NO_RECEIVER) << o.err;
    EXPECT_NE(o.out.find("open result:        OPEN_OK (0), yet OpenHW returned false\n"), std::string::npos) << o.out;
}

// Names beyond ASCII reach the files and the loader as written.
TEST_F(HostileInput, UnicodeNamesAreUsedAsWritten) {
    const fs::path plugins = fs::path(dir.file("plügin"));
    fs::create_directory(plugins);
    const fs::path library = plugins / fs::path(VQRHOST_SIM_PLUGIN).filename();
    fs::copy_file(VQRHOST_SIM_PLUGIN, library);
    Outcome o = vqrhost({"--plugin", library.string(), "capture", "-f", "7M", "-n", "3000", "--lossless", "-q", "-o",
                         dir.file("wï.wav"), "-o", dir.file("déjà.sigmf")});
    EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_TRUE(fs::exists(dir.file("wï.wav")));
    EXPECT_TRUE(fs::exists(dir.file("déjà.sigmf-meta")));
    EXPECT_TRUE(fs::exists(dir.file("déjà.sigmf-data")));
}

}  // namespace
}  // namespace vqrhost::testing
