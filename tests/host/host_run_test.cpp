// SPDX-License-Identifier: MIT
// vqrhost run as a user runs it, against the simulated plug-in library that
// it finds beside itself in the build tree. Scenario files set up the
// simulated receiver, with free pacing so that captures take no real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <numbers>
#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extio_client/exit_codes.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/riff_chunks.h"
#include "tests/host/subprocess.h"

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

using nlohmann::json;

// Runs the host program as a child process and judges it by its exit code, its two output streams
// and the files it leaves. A test writes a receiver description with scenario(), hands it over
// through vqrhost(), which sets VQR_SIM_SCENARIO, and gets an Outcome back; a test that needs a
// log, a memory file, an interrupt or a file size limit fills an Invocation and calls run()
// itself. Text reports are then read with fields(), WAV files with walkRiff() and samplesAt(), and
// signals with the two DFT helpers below. GoogleTest builds a new fixture for each test, so tests
// share neither folder nor counter. Runs within one test do share the folder, so their captures
// need different output names or --force.
class HostRun : public ::testing::Test {
protected:
    // Writes the scenario (free pacing unless it says otherwise).
    std::string scenario(json s = json::object()) {
        // A scenario that names its own pacing keeps it: the tests that need time to pass, for an
        // interrupt or a progress line, say "realTime" and get it.
        if (!s.contains("pacing")) s["pacing"] = "free";
        // The counter gives each scenario of a test a file of its own (scenario-0.json,
        // scenario-1.json), so a path returned earlier still holds what it held when a later call
        // writes another.
        std::string path = dir.file("scenario-" + std::to_string(scenarios++) + ".json");
        // The stream is a temporary, destroyed at the end of this statement. The file is therefore
        // flushed and closed before the path is returned and a child process can read it.
        std::ofstream(path) << s.dump(2);
        return path;
    }

    // Runs the program once and returns its exit code and output. Without a scenario path each
    // call writes a new default scenario, so the variable is set in every run made here and free
    // pacing holds even for a test that says nothing about the receiver. To run twice on the same
    // scenario, keep the path from scenario() and pass it to both calls.
    Outcome vqrhost(std::vector<std::string> args, const std::string& scenarioPath = {}, int timeout = 60) {
        Invocation inv;
        inv.args = std::move(args);
        inv.env["VQR_SIM_SCENARIO"] = scenarioPath.empty() ? scenario() : scenarioPath;
        inv.timeoutSeconds = timeout;
        return run(VQRHOST_EXE, inv);
    }

    // "name: value" lines of info and calibrate.
    static std::map<std::string, std::string> fields(const std::string& out) {
        // Splits each line at its first ": " and skips the padding after it, so "gain calibration:
        // 2.25 dB" becomes the key "gain calibration" with the value "2.25 dB". A value may
        // contain ": " itself, as "built in: ..." does. Lines without ": " are passed over, and of
        // two lines with the same name the later one stays. Callers look names up with operator[],
        // so a line that was not printed reads as an empty string and fails the comparison instead
        // of throwing.
        std::map<std::string, std::string> f;
        std::size_t at = 0;
        while (at < out.size()) {
            std::size_t end = out.find('\n', at);
            // Without a final newline, end is npos and end - at is far longer than the text;
            // substr cuts the count to what is left, so the last line is still read. The next line
            // then sets at to the size, which ends the loop.
            std::string line = out.substr(at, end - at);
            at = end == std::string::npos ? out.size() : end + 1;
            std::size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            std::size_t value = line.find_first_not_of(' ', colon + 1);
            // A name followed by nothing but spaces is kept with an empty value, so count() can
            // still tell a line with no value from a line that is absent.
            f[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
        }
        return f;
    }

    TempDir dir;
    // The number of scenario files written so far, used as the suffix of the next one.
    int scenarios = 0;
};

std::vector<std::complex<float>> samplesAt(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                           std::size_t count) {
    std::vector<std::complex<float>> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = {std::bit_cast<float>(le32(bytes, offset + 8 * i)), std::bit_cast<float>(le32(bytes, offset + 8 * i + 4))};
    }
    return out;
}

// The offset of the strongest bin of one Hann-windowed frame, by a plain
// DFT: independent of the host's own spectrum code.
double strongestOffsetHz(const std::vector<std::complex<float>>& iq, double rate) {
    const std::size_t n = iq.size();
    // turn holds one full circle in n steps of -2*pi/n. Every bin takes its factors from this one
    // table, so cos and sin are computed once per entry and not n times per bin. The cost is still
    // n * n products, about 16.8 million for the 4096 samples used here, so keep the frames short.
    std::vector<std::complex<double>> x(n), turn(n);
    for (std::size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        x[i] = std::complex<double>(iq[i]) * w;
        turn[i] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    }
    double best = -1;
    long bestBin = 0;
    // Bins run from -n/2 to n/2 - 1 so that the result is a signed offset from the LO: a tone
    // below it comes out negative rather than near the sample rate. An even n covers every bin.
    for (long k = -static_cast<long>(n / 2); k < static_cast<long>(n / 2); ++k) {
        std::complex<double> sum = 0;
        // The table index moves by k places per sample, modulo n. In C++ the remainder of a
        // negative number is negative, hence the second + n: with n = 4096, k = -1 gives step
        // 4095, which is one place backwards round the circle.
        std::size_t step = static_cast<std::size_t>((k % static_cast<long>(n) + static_cast<long>(n)) % static_cast<long>(n));
        std::size_t phase = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += x[i] * turn[phase];
            phase = (phase + step) % n;
        }
        if (std::norm(sum) > best) {
            best = std::norm(sum);
            bestBin = k;
        }
    }
    // The answer is a whole number of bins, so it can be half a bin away from the tone. At 6144000
    // Hz and 4096 samples a bin is 1500 Hz: a tone at 10000 Hz is 6.67 bins up, bin 7 wins and
    // 10500 is returned. Callers allow about one bin.
    return static_cast<double>(bestBin) * rate / static_cast<double>(n);
}

TEST_F(HostRun, InfoPrintsWhatTheReceiverHolds) {
    json s = {{"firmware", {{"major", 2}, {"minor", 5}}},
              {"statusByte", 0x33},
              {"memory",
               {{"identity", "TEST IDENTITY 42"},
                {"revision", {3, 4}},
                {"gainCalibration", 2.25},
                {"clockCorrection", -1000}}}};
    Outcome o = vqrhost({"info"}, scenario(s));
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto f = fields(o.out);
    EXPECT_EQ(f["identification"], "VQR2710, model 1, type 7");
    EXPECT_EQ(f["open result"], "OPEN_OK (0)");
    EXPECT_EQ(f["firmware version"], "2.05");
    EXPECT_EQ(f["revision"], "3.4 (03 04)");
    EXPECT_EQ(f["identity"], "TEST IDENTITY 42");
    EXPECT_EQ(f["identity bytes"],
              "54 45 53 54 20 49 44 45 4e 54 49 54 59 20 34 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    // The same for scripts.
    Outcome j = vqrhost({"info", "--json"}, scenario(s));
    ASSERT_EQ(j.exitCode, EXIT_OK) << j.err;
    json doc = json::parse(j.out);
    EXPECT_EQ(doc["identity"]["text"], "TEST IDENTITY 42");
    EXPECT_EQ(doc["firmwareVersion"], "2.05");
    EXPECT_EQ(doc["correctedClockHz"], 122'879'000);
    EXPECT_EQ(doc["gainCalibrationDb"], 2.25);
    EXPECT_EQ(doc["deviceStatus"], 0x33);
    EXPECT_EQ(doc["openResult"]["value"], 0);
    // One type per field: the model is a number, as the type is.
    EXPECT_TRUE(doc["identification"]["model"].is_number_integer()) << doc["identification"];
    EXPECT_EQ(doc["identification"]["model"], 1);
    EXPECT_EQ(doc["identification"]["type"], 7);
    EXPECT_EQ(f["gain calibration"], "2.25 dB");
    EXPECT_EQ(f["corrected clock"], "122879000 Hz");
    EXPECT_EQ(f["device status"], "0x33");
    EXPECT_NE(f["plug-in"].find("libvqr2710_sim.so"), std::string::npos);
    // The rates -s takes, each with its band, decimation and passband.
    EXPECT_EQ(f["sample rates"], "48000, 96000, 192000 (band A), 384000, 768000, 1536000, 3072000, 6144000 (band B)");
    ASSERT_EQ(doc["sampleRates"].size(), 8u);
    EXPECT_EQ(doc["sampleRates"][0], json({{"rate", 48'000}, {"band", "A"}, {"decimation", 4}, {"bandwidthHz", 38'400.0}}));
    EXPECT_EQ(doc["sampleRates"][3], json({{"rate", 384'000}, {"band", "B"}, {"decimation", 16}, {"bandwidthHz", 307'200.0}}));
}

TEST_F(HostRun, InfoShowsAFailedStepWithItsStatusCode) {
    // The doubled braces matter: nlohmann::json turns a list of [string, value] pairs into an
    // object and other lists into an array, so this is an array holding one fault object. With one
    // pair of braces fewer, controlFaults would be a single object.
    json s = {{"controlFaults", {{{"kind", "fail"}, {"request", "REQ_STATUS"}}}}};
    Outcome o = vqrhost({"info"}, scenario(s));
    // One failing request must not end the command early: the report is still printed in full,
    // with the failure standing in its own line, and the exit code and the count on standard error
    // tell that something went wrong.
    EXPECT_EQ(o.exitCode, EXIT_STEP_FAILED);
    auto f = fields(o.out);
    EXPECT_EQ(f["device status"], "failed (result 0, length 4; the plug-in records STATUS_REGISTER_ERROR (15))");
    EXPECT_EQ(f["firmware version"], "1.07");  // the other steps still ran
    EXPECT_NE(o.err.find("1 step(s) failed"), std::string::npos) << o.err;
}

// Each failure the user can meet: its exit code and a one-line message.
TEST_F(HostRun, EveryFailureHasItsExitCodeAndOneLine) {
    std::string notALibrary = dir.file("not-a-library.so");
    std::ofstream(notALibrary) << "plain text";
    std::string noReceiver = scenario({{"devices", json::array()}});
    const std::string device = dir.file("full");
    std::filesystem::create_symlink("/dev/full", device);
    const std::string folder = dir.file("rec");
    std::filesystem::create_directory(folder);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string scenarioPath;
        int exitCode;
        std::string message;
    } cases[] = {
        {"missing frequency", {"capture", "-o", dir.file("a.wav")}, {}, EXIT_USAGE, "--frequency is required"},
        {"bad frequency", {"capture", "-f", "7 MHz", "-o", dir.file("a.wav")}, {}, EXIT_USAGE, "frequency '7 MHz'"},
        {"two limits", {"capture", "-f", "7M", "-n", "10", "-d", "1", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "only one of"},
        {"unknown format", {"capture", "-f", "7M", "-o", dir.file("a.bin")}, {}, EXIT_USAGE, "file format"},
        {"bad band block", {"capture", "-f", "7M", "--band-block", "08 0", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "hexadecimal"},
        {"band block shorter than its length field",
         {"capture", "-f", "7M", "--band-block", "08 00 10 00 00 02 00", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "shorter than its data length field says"},
        {"band block without its header", {"capture", "-f", "7M", "--band-block", "08 00 10", "-o", dir.file("a.wav")},
         {}, EXIT_USAGE, "fewer than the 6"},
        {"zero duration", {"capture", "-f", "7M", "-d", "0", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "duration must be a positive"},
        {"zero stall timeout", {"capture", "-f", "7M", "--stall-timeout", "0", "-o", dir.file("a.wav")}, {},
         EXIT_USAGE, "stall timeout must be a positive"},
        {"negative stall timeout", {"capture", "-f", "7M", "--stall-timeout=-1", "-o", dir.file("a.wav")}, {},
         EXIT_USAGE, "stall timeout must be a positive"},
        {"cs16 WAV", {"capture", "-f", "7M", "-t", "cs16", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "written as float32"},
        {"cs8 WAV", {"capture", "-f", "7M", "-t", "cs8", "-o", dir.file("a.wav")}, {}, EXIT_USAGE,
         "--type cs8 applies to SigMF and raw outputs"},
        {"unknown command", {"record"}, {}, EXIT_USAGE, "record"},
        {"unknown option", {"capture", "-f", "7M", "-o", dir.file("a.wav"), "-g", "20"}, {}, EXIT_USAGE,
         "'-g 20' is not an option or value that the command takes: run 'vqrhost capture --help'"},
        {"offset without frequency", {"calibrate", "--offset", "50"}, {}, EXIT_USAGE, "needs -f"},
        {"raw spectrum without rate", {"spectrum", dir.file("x.cf32")}, {}, EXIT_INPUT, "x.cf32"},
        {"library does not load", {"--plugin", notALibrary, "info"}, {}, EXIT_LIBRARY, "cannot load the plug-in"},
        {"library missing", {"--plugin", dir.file("nothing.so"), "info"}, {}, EXIT_LIBRARY, "nothing.so"},
        {"export missing", {"--plugin", VQRHOST_INCOMPLETE_PLUGIN, "info"}, {}, EXIT_EXPORT,
         "does not export GetHWSR, Cmd_ExtIO"},
        {"no receiver (info)", {"info"}, noReceiver, EXIT_NO_RECEIVER, "no receiver"},
        {"no receiver (capture)", {"capture", "-f", "7M", "-n", "100", "-o", dir.file("n.wav")}, noReceiver,
         EXIT_NO_RECEIVER, "OPEN_NOT_FOUND (-2)"},
        {"file cannot be written", {"capture", "-f", "7M", "-n", "100", "-o", dir.file("no/such/dir/a.wav")}, {},
         EXIT_OUTPUT, "cannot create"},
        {"queue of no blocks", {"capture", "-f", "7M", "-n", "100", "--queue", "0", "-o", dir.file("q.cf32")}, {},
         EXIT_USAGE, "--queue '0' is not a positive number of blocks"},
        {"queue of a fraction", {"capture", "-f", "7M", "-n", "100", "--queue", "1.5", "-o", dir.file("q.cf32")}, {},
         EXIT_USAGE, "--queue '1.5' is not a positive number of blocks"},
        {"SigMF named after a device", {"capture", "-f", "7M", "-n", "100", "--format", "sigmf", "-o", device}, {},
         EXIT_USAGE, "'" + device + "' is a device, not a regular file"},
        {"SigMF named after a folder", {"capture", "-f", "7M", "-n", "100", "-o", folder, "--format", "sigmf"}, {},
         EXIT_USAGE, "'" + folder + "' is a folder, not a regular file"},
        {"option given twice", {"capture", "-f", "7M", "-f", "8M", "-o", dir.file("t.cf32")}, {}, EXIT_USAGE,
         "--frequency was given 2 times: give it once"},
        {"option without its value", {"capture", "-f", "7M", "-o", dir.file("t.cf32"), "-n"}, {}, EXIT_USAGE,
         "--samples needs a value"},
        {"not a number", {"capture", "-f", "7M", "-o", dir.file("t.cf32"), "--stall-timeout", "abc"}, {}, EXIT_USAGE,
         "--stall-timeout 'abc' is not a number"},
        {"no command", {}, {}, EXIT_USAGE, "give a command: info, capture, spectrum or calibrate"},
        {"level scale upside down", {"spectrum", dir.file("x.cf32"), "--db-min", "-10", "--db-max", "-20"}, {},
         EXIT_USAGE, "--db-min (-10 dBFS) must be below --db-max (-20 dBFS)"},
        {"level scale of no height", {"spectrum", dir.file("x.cf32"), "--db-min", "-10", "--db-max", "-10"}, {},
         EXIT_USAGE, "must be below --db-max"},
        {"level scale not finite", {"spectrum", dir.file("x.cf32"), "--db-min", "nan"}, {}, EXIT_USAGE,
         "--db-min must be a finite number of dBFS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = vqrhost(c.args, c.scenarioPath);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // The simulated library is in use: no advice to use it.
        EXPECT_EQ(o.err.find("use the simulated library"), std::string::npos) << o.err;
        // One line, starting with the program's name, saying what to do.
        std::string last = o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("vqrhost: ", 0), 0u) << o.err;
        EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1);
        EXPECT_GE(std::count(last.begin(), last.end(), ':'), 2) << last;
        EXPECT_EQ(last.find("At Most"), std::string::npos) << last;
        EXPECT_EQ(last.find("required TEXT missing"), std::string::npos) << last;
        EXPECT_EQ(last.find("not expected"), std::string::npos) << last;
    }
    // Nothing was made beside the device.
    EXPECT_FALSE(std::filesystem::exists(device + ".sigmf-meta"));
    EXPECT_FALSE(std::filesystem::exists(device + ".sigmf-data"));
}

// -f takes the tuning range that the SoapySDR module reports, whole Hz by
// one rule (the digits as written), suffixes in either case.
TEST_F(HostRun, FrequencyIsTheTuningRangeInWholeHertz) {
    // The rows stand on both sides of each limit: 61.44M is the highest frequency accepted and
    // 61440001 is 1 Hz above it. Whether a value is whole is decided after its suffix, so 7.01M is
    // 7010000 Hz and passes while a plain 7.5 does not. 2147483647, the largest 32-bit signed
    // value, must be refused by range and not wrap round.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"capture", "-f", "7m"}, EXIT_OK, "capture: LO 7000000 Hz"},
        {{"capture", "-f", "7.01M"}, EXIT_OK, "capture: LO 7010000 Hz"},
        {{"capture", "-f", "61.44M"}, EXIT_OK, "capture: LO 61440000 Hz"},
        {{"capture", "-f", "0"}, EXIT_OK, "capture: LO 0 Hz"},
        {{"capture", "-f", "61440001"}, EXIT_USAGE, "'61440001' is above the tuning range of 0 to 61440000 Hz"},
        {{"capture", "-f", "70M"}, EXIT_USAGE, "'70M' (70000000 Hz) is above the tuning range"},
        {{"capture", "-f", "2147483647"}, EXIT_USAGE, "above the tuning range"},
        {{"capture", "-f", "7000000.5"}, EXIT_USAGE, "'7000000.5' is not a whole number of Hz"},
        {{"capture", "-f", "7.5"}, EXIT_USAGE, "'7.5' is not a whole number of Hz"},
        {{"calibrate", "-f", "70M"}, EXIT_USAGE, "above the tuning range"},
        {{"calibrate", "-f", "0", "--offset", "5", "--yes"}, EXIT_USAGE, "at 0 Hz says nothing about the clock"},
    };
    // The row is copied because the next step adds to its arguments.
    for (auto c : cases) {
        SCOPED_TRACE(c.args[2]);
        // Capture rows get a small sample count and share one output file, hence --force.
        // Calibrate rows are left as they are. The LO line is looked for although -q is given, so
        // being quiet must not remove it.
        if (c.args[0] == "capture") c.args.insert(c.args.end(), {"-n", "100", "-q", "-o", dir.file("f.cf32"), "--force"});
        Outcome o = vqrhost(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// With a library that is not the simulated one and no receiver, the advice
// says what to check on this system and names a command that works as it
// stands: it is run here.
TEST_F(HostRun, TheNoReceiverHintNamesACommandThatWorks) {
    const std::string notSimulated = dir.file("libvqr2710.so");
    std::filesystem::copy_file(VQRHOST_SIM_PLUGIN, notSimulated);
    const std::string noReceiver = scenario({{"devices", json::array()}});
    const std::vector<std::string> commands[] = {
        {"--plugin", notSimulated, "info"},
        {"--plugin", notSimulated, "capture", "-f", "7M", "-n", "100", "-o", dir.file("h.cf32")},
        {"--plugin", notSimulated, "calibrate"},
    };
    const std::string lead = "or try without hardware: ";
    for (const auto& args : commands) {
        SCOPED_TRACE(args[2]);
        Outcome o = vqrhost(args, noReceiver);
        ASSERT_EQ(o.exitCode, EXIT_NO_RECEIVER) << o.err;
        EXPECT_NE(o.err.find("vqrhost: no receiver: connect the receiver"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("udev rule 70-vqr2710.rules"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("group plugdev"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("driver"), std::string::npos) << "Windows wording: " << o.err;
        EXPECT_NE(o.err.find("(OpenHW returned false"), std::string::npos) << "the plug-in's codes last: " << o.err;
        const std::size_t at = o.err.find(lead);
        ASSERT_NE(at, std::string::npos) << o.err;
        std::istringstream hint(o.err.substr(at + lead.size(), o.err.find(" (OpenHW", at) - at - lead.size()));
        std::vector<std::string> words{std::istream_iterator<std::string>(hint), std::istream_iterator<std::string>()};
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.front(), "vqrhost") << o.err;
        Outcome suggested = vqrhost(std::vector<std::string>(words.begin() + 1, words.end()));
        EXPECT_EQ(suggested.exitCode, EXIT_OK) << suggested.err;
        EXPECT_EQ(fields(suggested.out)["open result"], "OPEN_OK (0)") << suggested.out;
    }
}

TEST_F(HostRun, VersionIsOneLine) {
    Outcome o = vqrhost({"--version"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The whole of standard output is compared, so a script can take the version from it without
    // searching.
    EXPECT_EQ(o.out, std::string("vqrhost ") + VQR_VERSION + "\n");
}

// What the library file's build record says: its version and the image it
// sends, which for the build's placeholder is the reason a real receiver
// will not stream.
TEST_F(HostRun, InfoShowsTheLibrarysVersionAndFpgaImage) {
    const bool placeholder = std::string(VQR_FPGA_IMAGE_KIND) == "placeholder";
    Outcome o = vqrhost({"info"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto f = fields(o.out);
    EXPECT_EQ(f["plug-in version"], VQR_VERSION);
    // The simulated receiver takes the placeholder: no warning of a refusal.
    EXPECT_EQ(f["fpga image"].rfind(placeholder ? "built in: the build's placeholder, which the simulated receiver takes"
                                                : "built in: the receiver's image",
                                    0),
              0u)
        << o.out;
    o = vqrhost({"info", "--json"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    json doc = json::parse(o.out);
    EXPECT_EQ(doc["pluginVersion"], VQR_VERSION);
    EXPECT_EQ(doc["fpgaImage"]["builtIn"], VQR_FPGA_IMAGE_KIND);
    EXPECT_EQ(doc["fpgaImage"]["builtInSha256"], VQR_FPGA_IMAGE_SHA256);
    EXPECT_EQ(doc["fpgaImage"]["placeholder"], placeholder);
    // The simulated library reads no image file.
    EXPECT_TRUE(doc["fpgaImage"]["file"].is_null());
}

#ifdef VQRHOST_LIBUSB_PLUGIN
// The Linux library reads the file that VQR_FPGA_IMAGE names at each open:
// info says so, and flags a name that no file has, since the library then
// refuses it and sends the image it carries. No receiver need be present.
TEST_F(HostRun, InfoFlagsAnFpgaImageFileThatDoesNotExist) {
    const std::string image = dir.file("fpga-image.bin");
    std::ofstream(image) << "not yet the image";
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the file exists" : "the file is missing");
        Invocation inv;
        inv.args = {"--plugin", VQRHOST_LIBUSB_PLUGIN, "info"};
        inv.env["VQR_FPGA_IMAGE"] = exists ? image : dir.file("no-such-image.bin");
        Outcome o = run(VQRHOST_EXE, inv);
        const std::string line = fields(o.out)["fpga image"];
        EXPECT_EQ(line.rfind("the file " + inv.env["VQR_FPGA_IMAGE"] + " (named by VQR_FPGA_IMAGE)", 0), 0u) << o.out;
        EXPECT_EQ(line.find("does not exist") != std::string::npos, !exists) << line;
        inv.args.push_back("--json");
        o = run(VQRHOST_EXE, inv);
        const json doc = json::parse(o.out);
        EXPECT_EQ(doc["fpgaImage"]["fileMissing"], !exists);
        if (std::string(VQR_FPGA_IMAGE_KIND) == "placeholder") {
            EXPECT_EQ(doc["fpgaImage"]["placeholder"], !exists);
        }
    }
}
#endif

// VQR_PLUGIN names the library when --plugin does not; --plugin wins.
TEST_F(HostRun, PluginVariableNamesTheLibrary) {
    // A copy under another path makes it possible to tell which library was loaded: both files
    // behave alike, and the reported path is the one thing that differs.
    const std::string copy = dir.file("libvqr2710_sim.so");
    std::filesystem::copy_file(VQRHOST_SIM_PLUGIN, copy);
    Invocation inv;
    inv.args = {"info"};
    inv.env["VQR_SIM_SCENARIO"] = scenario();
    inv.env["VQR_PLUGIN"] = copy;
    Outcome o = run(VQRHOST_EXE, inv);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_EQ(fields(o.out)["plug-in"], copy);
    // VQR_PLUGIN is still set in this Invocation and names the copy. With both given, the path
    // reported must be that of the option.
    inv.args = {"--plugin", VQRHOST_SIM_PLUGIN, "info"};
    o = run(VQRHOST_EXE, inv);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_EQ(fields(o.out)["plug-in"], VQRHOST_SIM_PLUGIN);
}

TEST_F(HostRun, HelpForEveryCommand) {
    for (const char* command : {"info", "capture", "spectrum", "calibrate"}) {
        Outcome o = vqrhost({command, "--help"});
        EXPECT_EQ(o.exitCode, 0) << command;
        // The usage text goes to standard output with exit code 0, since help that was asked for
        // is a result and not an error.
        EXPECT_NE(o.out.find(std::string("vqrhost ") + command), std::string::npos) << o.out;
    }
}

TEST_F(HostRun, WavCaptureHoldsTheSamplesAskedForWithTheCarrierAtTenKilohertz) {
    // A block is 12288 samples, so the 100000 asked for lie between 8 blocks (98304) and 9
    // (110592), and the file must stop inside a block.
    std::string path = dir.file("cap.wav");
    // Not a whole number of blocks: the last block is cut.
    Outcome o = vqrhost({"capture", "-f", "7000000", "-n", "100000", "--lossless", "-o", path});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto b = readFile(path);
    RiffFile f = walkRiff(b);
    ASSERT_EQ(f.form, "RIFF");
    // The size field of a RIFF file leaves out the first 8 bytes, which are the form's name and
    // the size field itself. A header that was not brought up to date when the capture ended would
    // differ here.
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_TRUE(f.walkedToEnd);
    EXPECT_EQ(le16(b, f.chunks["fmt "].offset), 3);
    EXPECT_EQ(le16(b, f.chunks["fmt "].offset + 2), 2);
    EXPECT_EQ(le32(b, f.chunks["fmt "].offset + 4), 6'144'000u);
    EXPECT_EQ(le32(b, f.chunks["auxi"].offset + 32), 7'000'000u);
    ASSERT_EQ(f.chunks["data"].size, 100'000u * 8);
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), 100'000u);
    EXPECT_NE(o.err.find("captured 100000 samples"), std::string::npos) << o.err;

    // Past the marker at the start; 1500 Hz per bin, the carrier 6.67 bins up.
    EXPECT_NEAR(strongestOffsetHz(samplesAt(b, f.chunks["data"].offset + 8 * 4096, 4096), 6'144'000), 10'000, 1500);
}

TEST_F(HostRun, SigmfCaptureInBandAHasItsMetadataAndMarker) {
    std::string base = dir.file("rec");
    // One output name ending in .sigmf stands for two files, with .sigmf-meta and .sigmf-data in
    // its place. --keep-marker-samples is needed for the annotations checked below, as marker
    // samples are left out by default.
    Outcome o = vqrhost({"capture", "-f", "7M", "--band", "A", "--blocks", "4", "--lossless", "--keep-marker-samples",
                         "-o", base + ".sigmf"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    std::ifstream in(base + ".sigmf-meta");
    json meta = json::parse(in);
    EXPECT_EQ(meta["global"]["core:datatype"], "cf32_le");
    EXPECT_EQ(meta["global"]["core:sample_rate"], 192'000);
    EXPECT_EQ(meta["captures"][0]["core:frequency"], 7'000'000);
    std::string when = meta["captures"][0]["core:datetime"];
    // Twenty-four characters is the length of a date and time with milliseconds and a final Z,
    // such as 2000-01-01T00:00:00.000Z.
    EXPECT_EQ(when.size(), 24u);
    EXPECT_EQ(when.back(), 'Z');
    // The stream starts with a marker pair: in band A two samples, not
    // signal, then the marked one.
    ASSERT_GE(meta["annotations"].size(), 2u);
    EXPECT_EQ(meta["annotations"][0]["core:sample_start"], 0);
    EXPECT_EQ(meta["annotations"][0]["core:sample_count"], 2);
    EXPECT_EQ(meta["annotations"][0]["core:label"], "not signal");
    EXPECT_EQ(meta["annotations"][1]["core:sample_start"], 2);
    EXPECT_EQ(meta["annotations"][1]["core:label"], "marker");
    auto data = readFile(base + ".sigmf-data");
    // Four blocks of 12288 samples at 8 bytes, or 393216 bytes: the kept marker samples count
    // towards the blocks. The spectrum check then starts 16 samples in, past the full-scale
    // markers that would otherwise spread over every bin.
    ASSERT_EQ(data.size(), 4u * 12'288 * 8);
    // 46.875 Hz per bin: the carrier lies between bins 213 and 214.
    EXPECT_NEAR(strongestOffsetHz(samplesAt(data, 8 * 16, 4096), 192'000), 10'000, 47);
}

// Decimated, the stream still opens with its marker run as the receiver
// sent it: four samples of band B, undecimated, then the marked one.
TEST_F(HostRun, SigmfCaptureAtADecimatedRateKeepsTheMarkerRun) {
    std::string base = dir.file("dec");
    Outcome o = vqrhost({"capture", "-f", "7M", "-s", "384k", "--blocks", "2", "--lossless", "--keep-marker-samples",
                         "-o", base + ".sigmf"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    std::ifstream in(base + ".sigmf-meta");
    json meta = json::parse(in);
    EXPECT_EQ(meta["global"]["core:sample_rate"], 384'000);
    EXPECT_EQ(meta["global"]["vqr:decimation"], 16);
    EXPECT_EQ(meta["global"]["vqr:bandwidth_hz"], 307'200.0);
    ASSERT_GE(meta["annotations"].size(), 2u);
    EXPECT_EQ(meta["annotations"][0]["core:sample_start"], 0);
    EXPECT_EQ(meta["annotations"][0]["core:sample_count"], 4);
    EXPECT_EQ(meta["annotations"][0]["core:label"], "not signal");
    EXPECT_EQ(meta["annotations"][1]["core:sample_start"], 4);
    EXPECT_EQ(meta["annotations"][1]["core:label"], "marker");
    EXPECT_EQ(readFile(base + ".sigmf-data").size(), 2u * 12'288 * 8);
}

TEST_F(HostRun, BandBlockGivenWholeSelectsByItsBitThree) {
    std::string path = dir.file("a.wav");
    // The first byte is 0f and not the usual 08: bits 0 to 2 are set as well, and the band must
    // still follow bit 3 alone. The block is also reported back exactly as it was given.
    Outcome o = vqrhost({"capture", "-f", "7M", "--band-block", "0f 00 10 00 00 01 00", "--blocks", "1", "-o", path});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto b = readFile(path);
    EXPECT_EQ(le32(b, walkRiff(b).chunks["fmt "].offset + 4), 192'000u);
    EXPECT_NE(o.err.find("band A (block 0f 00 10 00 00 01 00)"), std::string::npos) << o.err;
}

// -s names the rate, and with it the band and its decimation, as other
// receivers' tools take a sample rate.
TEST_F(HostRun, SampleRateChoosesTheBand) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::uint32_t rate;   // in the WAV, when it succeeds
        std::string message;  // on standard error
    } cases[] = {
        {{"-s", "192000"}, EXIT_OK, 192'000, "band A (block 08 00 10 00 00 01 00), 192.0 kS/s"},
        {{"-s", "192k"}, EXIT_OK, 192'000, "band A"},
        {{"--sample-rate", "6.144M"}, EXIT_OK, 6'144'000, "band B (block 00 00 10 00 00 01 00), 6.144 MS/s"},
        {{"-s", "6144000", "-b", "B"}, EXIT_OK, 6'144'000, "band B"},
        {{"-s", "48k"}, EXIT_OK, 48'000, "band A (block 08 00 10 00 00 01 00), 48.0 kS/s"},
        {{"-s", "96000", "-b", "a"}, EXIT_OK, 96'000, "band A"},
        {{"-s", "384k"}, EXIT_OK, 384'000, "band B (block 00 00 10 00 00 01 00), 384.0 kS/s"},
        {{"-s", "768000"}, EXIT_OK, 768'000, "band B"},
        {{"-s", "1.536M"}, EXIT_OK, 1'536'000, "band B"},
        {{"-s", "3.072M"}, EXIT_OK, 3'072'000, "band B"},
        {{"-s", "2.4M"}, EXIT_USAGE, 0,
         "sample rate '2.4M' is not offered: 48000, 96000, 192000 (band A), 384000, 768000, 1536000, 3072000, "
         "6144000 (band B)"},
        {{"-s", "48001"}, EXIT_USAGE, 0, "sample rate '48001' is not offered"},
        {{"-s", "384000", "-b", "A"}, EXIT_USAGE, 0, "-s 384000 is band B, --band A"},
        {{"-s", "192000", "-b", "B"}, EXIT_USAGE, 0, "-s 192000 is band A, --band B"},
        {{"-s", "192000", "--band-block", "00 00 10 00 00 01 00"}, EXIT_USAGE, 0,
         "-s 192000 is band A, the band block selects band B"},
    };
    int n = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.args[1]);
        const std::string wav = dir.file("rate-" + std::to_string(n++) + ".wav");
        std::vector<std::string> args = {"capture", "-f", "7M", "-n", "1000", "-q", "-o", wav};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = vqrhost(args);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        if (c.exitCode == EXIT_OK) {
            auto b = readFile(wav);
            EXPECT_EQ(le32(b, walkRiff(b).chunks["fmt "].offset + 4), c.rate);
        }
    }
}

TEST_F(HostRun, RawGoesToStandardOutput) {
    Outcome o = vqrhost({"capture", "-f", "7M", "-n", "12288", "-q", "--lossless", "-o", "-"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    // Exactly one block of 12288 samples at 8 bytes. A single character of progress or summary
    // text on standard output would change this size and shift every sample after it, so text
    // belongs on standard error.
    EXPECT_EQ(o.out.size(), 12'288u * 8);
    EXPECT_EQ(o.err.find("elapsed"), std::string::npos);  // quiet
}

// A pipe whose reader has gone (`vqrhost capture -o - | head -c 1000000`,
// or a FIFO whose reader stops) ends the capture as the reader's choice:
// the other outputs finished, exit 0, no error and no advice.
TEST_F(HostRun, APipeWhoseReaderHasGoneEndsTheCaptureQuietly) {
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "standard output");
        const std::string wav = dir.file(fifo ? "beside-fifo.wav" : "beside-stdout.wav");
        const std::string pipePath = dir.file("reader.cf32");
        std::thread reader;
        Invocation inv;
        inv.env["VQR_SIM_SCENARIO"] = scenario();
        // No sample count, block count or duration is given, so the closing of the pipe is the one
        // thing in the test that ends the capture before the time limit. The WAV is listed as
        // well, to show that an output which is still good gets completed.
        inv.args = {"capture", "-f", "7M", "--lossless", "-o", wav, "-o", fifo ? pipePath : "-"};
        inv.timeoutSeconds = 20;  // a capture that goes on after the pipe closed would run until stopped
        if (fifo) {
            // The FIFO must exist before either side opens it. Opening one end of a FIFO blocks
            // until the other end is opened, so the reader needs its own thread: on the test's
            // thread it would wait for a program that has not been started.
            ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
            reader = std::thread([&] {
                int fd = ::open(pipePath.c_str(), O_RDONLY);
                if (fd < 0) return;
                char buffer[4096];
                std::size_t got = 0;
                // Reads about a million bytes and then closes, which is well short of an endless
                // capture. A read may return less than the buffer, so the bytes are counted and
                // not the calls.
                while (got < 1'000'000) {
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                ::close(fd);
            });
        } else {
            inv.stdoutBytes = 1'000'000;
        }
        Outcome o = run(VQRHOST_EXE, inv);
        // Joined before the checks, because an ASSERT that leaves the function while the thread is
        // still joinable would end the whole test program. In the standard output case no thread
        // was started, hence the question.
        if (reader.joinable()) reader.join();
        EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
        EXPECT_EQ(o.err.find("vqrhost: "), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("free space"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("FAILED"), std::string::npos) << o.err;
        std::smatch m;
        // The count is taken from the summary and compared with the WAV below, so the number told
        // to the user and the number of samples in the file must agree.
        ASSERT_TRUE(std::regex_search(o.err, m, std::regex(R"(\npipe closed: (\d+) samples)"))) << o.err;
        EXPECT_NE(o.err.find("until its reader closed it"), std::string::npos) << o.err;
        // The WAV beside it is complete, with every sample written.
        auto b = readFile(wav);
        RiffFile f = walkRiff(b);
        EXPECT_EQ(f.formSize, b.size() - 8);
        EXPECT_TRUE(f.walkedToEnd);
        EXPECT_EQ(f.chunks["data"].size, std::stoull(m[1]) * 8);
        EXPECT_GE(f.chunks["data"].size, 1'000'000u);
    }
}

TEST_F(HostRun, InterruptStopsCleanlyAndLeavesValidFiles) {
    // Real-time pacing in band A: slow enough to interrupt mid-way.
    std::string scenarioPath = scenario({{"pacing", "realTime"}});
    std::string wav = dir.file("cut.wav"), base = dir.file("cut");
    Invocation inv;
    // No limit is given, so the capture runs until the interrupt. Both outputs receive the same
    // stream, which lets the test compare their sizes afterwards.
    inv.args = {"capture", "-f", "7M", "--band", "A", "-o", wav, "-o", base + ".sigmf"};
    inv.env["VQR_SIM_SCENARIO"] = scenarioPath;
    // At the first progress line: a second or more into the capture.
    inv.interruptWhen = [](const std::string& err) { return err.find("\nelapsed ") != std::string::npos; };
    Outcome o = run(VQRHOST_EXE, inv);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_NE(o.err.find("interrupted: "), std::string::npos) << o.err;

    auto b = readFile(wav);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.form, "RIFF");
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_TRUE(f.walkedToEnd);
    const std::uint32_t dataBytes = f.chunks["data"].size;
    // An interrupt can come at any moment, but the file must end on a whole frame of 8 bytes, and
    // the fact chunk must count those same frames.
    EXPECT_EQ(dataBytes % 8, 0u);
    EXPECT_GT(dataBytes, 192'000u * 8 / 2);  // more than half a second
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), dataBytes / 8);

    std::ifstream in(base + ".sigmf-meta");
    json meta = json::parse(in);
    EXPECT_EQ(meta["global"]["core:sample_rate"], 192'000);
    EXPECT_EQ(std::filesystem::file_size(base + ".sigmf-data"), dataBytes);
    // The summary counts what was written.
    EXPECT_NE(o.err.find("interrupted: " + std::to_string(dataBytes / 8) + " samples"), std::string::npos) << o.err;
}

// The level readout. In band A at 7 MHz the default scene shows two
// carriers, -20 and -30 dBFS: their amplitudes add at the peak (-17.6 dBFS)
// and their powers in the mean (-19.6 dBFS). Two carriers at -1 dBFS add
// beyond full scale and clip: the peak is where both rails are at full
// scale (+3.0 dBFS).
TEST_F(HostRun, ProgressLineCarriesLevelsStatusAndMarkers) {
    // peak and mean are in dBFS and are compared within 0.5 dB. An empty signal leaves the default
    // scene in place; its third carrier, at 7150000 Hz, is beyond the 96 kHz that band A reaches
    // on either side of 7 MHz and so adds nothing to the levels.
    struct Case {
        json signal;
        double peak, mean;
        bool clips;
    } cases[] = {
        {json::object(), -17.6, -19.6, false},
        {{{"carriers", {{{"frequencyHz", 7'010'000}, {"levelDbfs", -1}}, {{"frequencyHz", 7'020'000}, {"levelDbfs", -1}}}}},
         3.0, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clips ? "clipping" : "default scene");
        json s = {{"pacing", "realTime"}};
        if (!c.signal.empty()) s["signal"] = c.signal;
        // The marker samples, at full scale, are written but not measured.
        Outcome o = vqrhost({"capture", "-f", "7M", "--band", "A", "-d", "1.2", "--keep-marker-samples", "-o",
                             dir.file("p.cf32"), "--force"},
                            scenario(s));
        ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
        std::smatch m;
        // The pattern fixes the whole progress line, with its order and spacing, and captures
        // peak, mean and the clipped count. It also requires a good status, one marker and no
        // dropped block. The duration of 1.2 s with real-time pacing leaves room for a line
        // printed after the first second.
        const std::regex line(R"(\nelapsed \d+\.\d s  blocks \d+  \d+\.\d kS/s  peak (-?\d+\.\d) dBFS  mean (-?\d+\.\d) dBFS  )"
                              R"(clipped (\d+)  status STATUS_OK \(0\)  markers 1  dropped 0\n)");
        ASSERT_TRUE(std::regex_search(o.err, m, line)) << o.err;
        EXPECT_NEAR(std::stod(m[1]), c.peak, 0.5);
        EXPECT_NEAR(std::stod(m[2]), c.mean, 0.5);
        if (c.clips) {
            EXPECT_GT(std::stoull(m[3]), 10'000u) << "their sum is at full scale much of the time";
        } else {
            EXPECT_EQ(m[3], "0") << "the marker samples are not signal";
        }
        // 1.2 s at 192000 samples per second is 230400 samples.
        EXPECT_NE(o.err.find("captured 230400 samples (1.200 s at 192.0 kS/s)"), std::string::npos) << o.err;
    }
}

TEST_F(HostRun, StalledStreamEndsWithAnErrorAndAValidFile) {
    // The simulated reads stall, so no sample arrives and the capture can end only through its
    // stall timeout, set to half a second to keep the test short.
    json s = {{"platformFaults", {{{"kind", "readStalled"}}}}};
    std::string path = dir.file("stall.wav");
    Outcome o = vqrhost({"capture", "-f", "7M", "-n", "1000", "--stall-timeout", "0.5", "-o", path}, scenario(s));
    EXPECT_EQ(o.exitCode, EXIT_STEP_FAILED) << o.err;
    EXPECT_NE(o.err.find("no block arrived"), std::string::npos) << o.err;
    auto b = readFile(path);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.formSize, b.size() - 8);
    // A capture without a single sample still leaves a WAV with a correct header and an empty data
    // chunk, not a file that readers reject.
    EXPECT_EQ(f.chunks["data"].size, 0u);
}

// A full disk for one output: /dev/full behind a name. The others are
// completed, the summary printed, and the exit code and message name the
// one that failed.
TEST_F(HostRun, OneOutputFailingLeavesTheOthersComplete) {
    const std::string wav = dir.file("good.wav"), base = dir.file("good"), full = dir.file("full.cf32");
    // Every write to /dev/full fails with "No space left on device", so this output fails without
    // a real disk being filled. The link gives it a name ending in .cf32, from which its format is
    // taken.
    std::filesystem::create_symlink("/dev/full", full);
    Outcome o = vqrhost({"capture", "-f", "7M", "--blocks", "20", "--lossless", "-q", "-o", wav, "-o",
                         base + ".sigmf", "-o", full});
    EXPECT_EQ(o.exitCode, EXIT_OUTPUT) << o.err;
    // Twenty blocks of 12288 samples: the capture goes on to its full length for the remaining
    // outputs, although one of them has failed.
    EXPECT_NE(o.err.find("captured 245760 samples"), std::string::npos) << o.err;
    // Takes the text from the last "vqrhost: " to the end, so the file and the reason must be in
    // the closing error message itself and not merely somewhere in the summary.
    const std::string last = o.err.substr(o.err.rfind("vqrhost: "));
    EXPECT_NE(last.find(full), std::string::npos) << o.err;
    EXPECT_NE(last.find("No space left on device"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("FAILED cf32 " + full), std::string::npos) << o.err;

    auto b = readFile(wav);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_TRUE(f.walkedToEnd);
    EXPECT_EQ(f.chunks["data"].size, 245'760u * 8);
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), 245'760u);
    EXPECT_EQ(std::filesystem::file_size(base + ".sigmf-data"), 245'760u * 8);
    std::ifstream in(base + ".sigmf-meta");
    json meta = json::parse(in);
    // The metadata must have been completed as well: it has at least one annotation and is not
    // just a skeleton written at the start.
    EXPECT_FALSE(meta["annotations"].empty());
}

// A disk that fills mid-capture: the failing WAV still says how many
// frames it holds, and they are whole frames.
TEST_F(HostRun, AWavOnAFullDiskKeepsAHeaderThatMatchesItsData) {
    const std::string wav = dir.file("cut.wav");
    Invocation inv;
    // 100 blocks would take 9830400 bytes, almost ten times the limit, so the capture is certain
    // to meet it on the way.
    inv.args = {"capture", "-f", "7M", "--blocks", "100", "--lossless", "-q", "-o", wav};
    inv.env["VQR_SIM_SCENARIO"] = scenario();
    inv.fileSizeLimit = 1'000'003;  // not a whole frame past the header
    Outcome o = run(VQRHOST_EXE, inv);
    EXPECT_EQ(o.exitCode, EXIT_OUTPUT) << o.err;
    EXPECT_NE(o.err.find("File too large"), std::string::npos) << o.err;
    auto b = readFile(wav);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_TRUE(f.walkedToEnd);
    const std::uint32_t frames = f.chunks["data"].size / 8;
    EXPECT_GT(frames, 100'000u);
    EXPECT_EQ(f.chunks["data"].size % 8, 0u);
    // The data chunk must end exactly where the file ends. The limit falls inside a frame, so the
    // bytes of the frame that did not fit may not be left behind the chunk, nor may the header
    // count them.
    EXPECT_EQ(f.chunks["data"].offset + f.chunks["data"].size, b.size());
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), frames);
}

TEST_F(HostRun, AnOutputThatCannotBeCreatedLeavesNoOtherFileBehind) {
    const std::string first = dir.file("first.wav"), base = dir.file("second");
    // The output that cannot be created is listed last on purpose: the two before it could be
    // created without trouble, and both must be gone, including the two files of the SigMF
    // recording.
    Outcome o = vqrhost({"capture", "-f", "7M", "-n", "100", "-o", first, "-o", base + ".sigmf", "-o",
                         dir.file("no/such/dir/third.wav")});
    EXPECT_EQ(o.exitCode, EXIT_OUTPUT) << o.err;
    EXPECT_NE(o.err.find("third.wav"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(base + ".sigmf-meta"));
    EXPECT_FALSE(std::filesystem::exists(base + ".sigmf-data"));
}

TEST_F(HostRun, ExistingFilesAreReplacedOnlyWithForce) {
    const std::string wav = dir.file("kept.wav");
    std::ofstream(wav) << "an earlier recording";
    Outcome refused = vqrhost({"capture", "-f", "7M", "-n", "100", "-o", wav});
    EXPECT_EQ(refused.exitCode, EXIT_OUTPUT) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    // The 20 bytes are the text written above, so the refused run has neither emptied nor replaced
    // the file.
    EXPECT_EQ(std::filesystem::file_size(wav), 20u);
    Outcome forced = vqrhost({"capture", "-f", "7M", "-n", "100", "--force", "-o", wav});
    EXPECT_EQ(forced.exitCode, EXIT_OK) << forced.err;
    // 100 samples take 800 bytes, and the WAV header comes on top.
    EXPECT_GT(std::filesystem::file_size(wav), 800u);
}

// A reader that does not keep up: a FIFO that is not read for a while,
// beside a SigMF recording, with a short queue.
TEST_F(HostRun, DroppedBlocksAreRecordedWarnedAndFailTheCapture) {
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "--allow-drops" : "drops not allowed");
        const std::string fifo = dir.file(allow ? "slow-a.cf32" : "slow-b.cf32");
        const std::string base = dir.file(allow ? "rec-a" : "rec-b");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Started before the program, as opening the FIFO blocks until both ends are there. The
        // reader then holds it open without reading for 1.5 s: the pipe fills, the writer blocks,
        // the queue of two blocks fills behind it, and with free pacing further blocks keep coming
        // and have to be dropped.
        std::thread reader([&] {
            int fd = ::open(fifo.c_str(), O_RDONLY);
            if (fd < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            char buffer[65536];
            // Reads on until the program closes its end, so that the capture can finish once the
            // pause is over.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
        std::vector<std::string> args = {"capture", "-f", "7M", "--blocks", "300", "--queue", "2", "-q",
                                         "-o", fifo, "-o", base + ".sigmf"};
        if (allow) args.push_back("--allow-drops");
        Outcome o = vqrhost(args);
        reader.join();
        // --allow-drops changes the exit code alone: the warning and the gaps in the metadata are
        // required in both rounds.
        EXPECT_EQ(o.exitCode, allow ? EXIT_OK : EXIT_DROPPED) << o.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.err, m, std::regex(R"(warning: (\d+) blocks \((\d+) samples\) were dropped)")))
            << o.err;
        const std::uint64_t droppedSamples = std::stoull(m[2]);
        EXPECT_GT(droppedSamples, 0u);

        std::ifstream in(base + ".sigmf-meta");
        json meta = json::parse(in);
        ASSERT_GE(meta["captures"].size(), 2u) << meta.dump(2);
        // Each segment's global index runs ahead of its file position by
        // the samples dropped before it (and the four marker samples left
        // out at the start); the last by all of them, unless some were
        // dropped after the last block written.
        const std::uint64_t markersLeftOut = meta["captures"][0]["core:global_index"].get<std::uint64_t>();
        EXPECT_EQ(markersLeftOut, 4u);
        std::uint64_t previousJump = 0;
        for (const auto& c : meta["captures"]) {
            // With one block written and then two dropped, the next segment has sample_start 12288
            // and global_index 12288 + 24576 + 4 = 36868, so the jump is 24576. The subtraction is
            // unsigned: an index behind the file position would come out as a huge number and fail
            // the upper limit below.
            const std::uint64_t jump = c["core:global_index"].get<std::uint64_t>() -
                                       c["core:sample_start"].get<std::uint64_t>() - markersLeftOut;
            EXPECT_GE(jump, previousJump);
            previousJump = jump;
        }
        EXPECT_GT(previousJump, 0u);
        EXPECT_LE(previousJump, droppedSamples);
        // Blocks are dropped whole, so every loss is a multiple of 12288 samples.
        EXPECT_EQ(previousJump % 12'288, 0u);
        int gaps = 0;
        // The comparison gives a bool, which adds 1 for each annotation labelled "dropped". Every
        // segment after the first must have one, since a new segment begins where something was
        // lost.
        for (const auto& a : meta["annotations"]) gaps += a["core:label"] == "dropped";
        EXPECT_EQ(gaps, static_cast<int>(meta["captures"].size()) - 1);
        // --blocks counts the blocks written, not those that arrived: the recording is full length
        // in spite of the drops.
        EXPECT_EQ(std::filesystem::file_size(base + ".sigmf-data"), 300u * 12'288 * 8);
    }
}

// Band B starts with two marker groups, four full-scale samples, before
// the marked sample. They are left out of every output unless asked for,
// as the SoapySDR module never delivers them.
TEST_F(HostRun, MarkerSamplesAreLeftOutUnlessKept) {
    // Three captures of the same simulated scene are compared sample by sample. That works because
    // the scene repeats exactly from run to run; a scene with a random start would break these
    // checks.
    const std::string kept = dir.file("kept"), out = dir.file("out"), old = dir.file("old");
    ASSERT_EQ(vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "--keep-marker-samples", "-o",
                       kept + ".sigmf"})
                  .exitCode,
              EXIT_OK);
    Outcome o = vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-o", out + ".sigmf", "-o",
                         out + ".wav", "-o", out + ".cf32"});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    // The old flag still says what is now the default.
    Outcome same = vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "--no-marker-samples", "-o",
                            old + ".cf32"});
    ASSERT_EQ(same.exitCode, EXIT_OK) << same.err;
    EXPECT_EQ(readFile(old + ".cf32"), readFile(out + ".cf32"));
    EXPECT_EQ(vqrhost({"capture", "-f", "7M", "-n", "10", "--keep-marker-samples", "--no-marker-samples", "-o",
                       dir.file("x.cf32")})
                  .exitCode,
              EXIT_USAGE);

    json keptMeta = json::parse(std::ifstream(kept + ".sigmf-meta"));
    ASSERT_GE(keptMeta["annotations"].size(), 2u);
    EXPECT_EQ(keptMeta["annotations"][0]["core:label"], "not signal");
    EXPECT_EQ(keptMeta["annotations"][0]["core:sample_start"], 0);
    EXPECT_EQ(keptMeta["annotations"][0]["core:sample_count"], 4);
    auto keptData = readFile(kept + ".sigmf-data");
    // The first marker sample in floating point: 32767 / 32768 and -32768 / 32768, the two ends of
    // the 16-bit range. Both values are exact in a float, so they can be compared with ==.
    EXPECT_EQ(samplesAt(keptData, 0, 1)[0], std::complex<float>(0.999969482421875f, -1.0f));

    // Left out: the same count of samples, all signal, and the first
    // segment's global index says that four stream samples came first.
    json outMeta = json::parse(std::ifstream(out + ".sigmf-meta"));
    EXPECT_EQ(outMeta["captures"][0]["core:global_index"], 4);
    for (const auto& a : outMeta["annotations"]) EXPECT_NE(a["core:label"], "not signal");
    auto outData = readFile(out + ".sigmf-data");
    // Leaving samples out does not make the recording shorter: the same number is written, taken
    // from four samples further on in the stream. The first sample here is thus the fifth of the
    // kept recording, at byte 4 * 8.
    ASSERT_EQ(outData.size(), keptData.size());
    EXPECT_EQ(samplesAt(outData, 0, 1)[0], samplesAt(keptData, 4 * 8, 1)[0]);
    auto wav = readFile(out + ".wav");
    EXPECT_EQ(samplesAt(wav, walkRiff(wav).chunks["data"].offset, 1)[0], samplesAt(keptData, 4 * 8, 1)[0]);
    EXPECT_EQ(samplesAt(readFile(out + ".cf32"), 0, 1)[0], samplesAt(keptData, 4 * 8, 1)[0]);
    EXPECT_NE(o.err.find("left out 4 marker samples"), std::string::npos) << o.err;
}

// cs16 holds band B exactly: every float is k / 32768.
TEST_F(HostRun, Cs16OutputsHoldTheSameSamplesInHalfTheBytes) {
    const std::string cf32 = dir.file("a.cf32"), cs16 = dir.file("b.cs16"), base = dir.file("c");
    // This refused run also names b.cs16 and c.sigmf. The next runs use those names and a.cf32
    // without --force, so they succeed only if the refusal came before any file was created.
    Outcome o = vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-t", "cs16", "-o", cf32, "-o",
                         cs16, "-o", base + ".sigmf"});
    ASSERT_EQ(o.exitCode, EXIT_USAGE) << o.err;  // a.cf32 names another type than -t
    o = vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-t", "cs16", "-o", cs16, "-o",
                 base + ".sigmf", "-o", dir.file("d.raw")});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    ASSERT_EQ(vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-o", cf32}).exitCode, EXIT_OK);

    auto floats = readFile(cf32), shorts = readFile(cs16);
    ASSERT_EQ(shorts.size() * 2, floats.size());
    // The simulated scene repeats run to run: compare value by value.
    for (std::size_t k = 0; k < shorts.size() / 2; ++k) {
        const float f = std::bit_cast<float>(le32(floats, 4 * k));
        const auto i = static_cast<std::int16_t>(le16(shorts, 2 * k));
        ASSERT_EQ(f * 32768.0f, static_cast<float>(i)) << k;
    }
    EXPECT_EQ(readFile(base + ".sigmf-data"), shorts);
    // The name d.raw says nothing about the sample type, so it follows -t.
    EXPECT_EQ(readFile(dir.file("d.raw")), shorts);
    json meta = json::parse(std::ifstream(base + ".sigmf-meta"));
    EXPECT_EQ(meta["global"]["core:datatype"], "ci16_le");
}

// cs8 keeps the top 8 bits of each value (SigMF ci8), a quarter of the
// bytes, and the spectrum reads it back.
TEST_F(HostRun, Cs8OutputsHoldTheTopEightBits) {
    const std::string cf32 = dir.file("a.cf32"), cs8 = dir.file("b.cs8"), base = dir.file("c");
    ASSERT_EQ(vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-o", cf32}).exitCode, EXIT_OK);
    Outcome o = vqrhost({"capture", "-f", "7M", "--blocks", "2", "--lossless", "-q", "-t", "cs8", "-o", cs8, "-o",
                         base + ".sigmf", "-o", dir.file("d.raw")});
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    auto floats = readFile(cf32), bytes = readFile(cs8);
    ASSERT_EQ(bytes.size() * 4, floats.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const float f = std::bit_cast<float>(le32(floats, 4 * k));
        // The expected value is rounded to nearest, not cut off. Full scale needs the clamp: 32767
        // / 32768 * 128 is 127.996, which rounds to 128 and does not fit in 8 bits, so it becomes
        // 127. The negative end, -128, fits as it is.
        const float expected = std::clamp(std::nearbyint(f * 128.0f), -128.0f, 127.0f);
        ASSERT_EQ(static_cast<float>(static_cast<std::int8_t>(bytes[k])), expected) << k;
    }
    EXPECT_EQ(readFile(base + ".sigmf-data"), bytes);
    EXPECT_EQ(readFile(dir.file("d.raw")), bytes);
    json meta = json::parse(std::ifstream(base + ".sigmf-meta"));
    // No _le suffix here, unlike ci16_le: single bytes have no byte order.
    EXPECT_EQ(meta["global"]["core:datatype"], "ci8");
#if VQRHOST_SPECTRUM
    Outcome s = vqrhost({"spectrum", base + ".sigmf-meta", "-o", dir.file("c.png")});
    ASSERT_EQ(s.exitCode, EXIT_OK) << s.err;
    std::smatch m;
    // Kept in a named string because the match results point into the text that was searched; a
    // temporary would be gone before m[1] is read.
    const std::string peak = fields(s.out)["peak 1"];
    ASSERT_TRUE(std::regex_match(peak, m, std::regex(R"(\+(\d+) Hz .*)"))) << s.out;
    // Half a bin of 1500 Hz, so the reported peak may be in the nearest bin but no further away.
    EXPECT_NEAR(std::stod(m[1]), 10'000, 750);
#endif
}

// When no block arrives, the host finds out which step failed.
TEST_F(HostRun, AStalledStreamNamesTheFailedStep) {
    // faults goes into the scenario as controlFaults, and every string in expected must appear on
    // standard error. The first two rows differ in occurrence: without it the start request keeps
    // failing, with 1 just the first one does, and the two situations call for different messages.
    struct Case {
        const char* name;
        json faults;
        std::vector<std::string> expected;
    } cases[] = {
        {"start never acknowledged", {{{"kind", "fail"}, {"request", "REQ_START"}}},
         {"does not acknowledge the start request"}},
        {"start failed once", {{{"kind", "fail"}, {"request", "REQ_START"}, {"occurrence", 1}}},
         {"the start at StartHW failed", "STATUS_CONTROL_ERROR (5)"}},
        {"FPGA download short", {{{"kind", "shortCount"}, {"request", "REQ_FPGA_DATA"}, {"occurrence", 3}, {"argument", 10}}},
         {"FPGA is probably not configured"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = vqrhost({"capture", "-f", "7M", "-n", "1000", "--stall-timeout", "0.5", "-o",
                             dir.file(std::string(c.name) + ".cf32")},
                            scenario({{"controlFaults", c.faults}}));
        EXPECT_EQ(o.exitCode, EXIT_STEP_FAILED) << o.err;
        for (const auto& e : c.expected) EXPECT_NE(o.err.find(e), std::string::npos) << o.err;
        // The general advice, which reports a last status of OK and tells the user what to check,
        // must not appear when a particular step is known to have failed.
        EXPECT_EQ(o.err.find("last status STATUS_OK (0)): check"), std::string::npos) << o.err;
    }
}

TEST_F(HostRun, InfoSaysWhenTheFirmwareVersionIsNotKnown) {
    Outcome o = vqrhost({"info"}, scenario({{"controlFaults", {{{"kind", "fail"}, {"request", "REQ_VERSION"}}}}}));
    EXPECT_EQ(o.exitCode, EXIT_STEP_FAILED) << o.err;
    // The line is still printed, with words in place of a number, so that a version that could not
    // be read is not mistaken for a real one.
    EXPECT_NE(fields(o.out)["firmware version"].find("not known"), std::string::npos) << o.out;
}

// The default scene, as the README's main command draws it: three carriers
// at their frequencies and levels.
TEST_F(HostRun, SpectrumOfTheDefaultSceneFindsTheCarriersAtTheirLevels) {
    std::string wav = dir.file("s.wav"), png = dir.file("s.png");
    // The sample count takes a suffix too: 500k is 500000 samples. At 6144000 samples per second
    // band B reaches 3072 kHz either side of the LO, so all three carriers are inside it.
    ASSERT_EQ(vqrhost({"capture", "-f", "7M", "-n", "500k", "--lossless", "-q", "-o", wav}).exitCode, EXIT_OK);
    Outcome o = vqrhost({"spectrum", wav, "-o", png});
#if VQRHOST_SPECTRUM
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    auto f = fields(o.out);
    // Peaks are expected strongest first; in this scene that is also the order of their
    // frequencies.
    const double hz[] = {7'010'000, 7'074'000, 7'150'000}, dbfs[] = {-20, -30, -40};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::smatch m;
        const std::string line = f["peak " + std::to_string(i + 1)];
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"([+-]\d+ Hz \((\d+) Hz\) (-?\d+\.\d) dBFS)"))) << o.out;
        EXPECT_NEAR(std::stod(m[1]), hz[i], 750);  // 1500 Hz per bin
        // Much narrower than the 2 dB allowed for a single row of the CSV in the next test: the
        // peak report must give the level of the tone itself, even when it lies between two bins.
        EXPECT_NEAR(std::stod(m[2]), dbfs[i], 0.2);
    }
    EXPECT_EQ(f.count("peak 4"), 0u) << o.out;  // nothing else stands out
#else
    // A build without the spectrum command still accepts the command line, but must answer with
    // this exit code and not as if it had drawn something.
    EXPECT_EQ(o.exitCode, EXIT_UNAVAILABLE);
#endif
}

// The averaged spectrum as numbers, as power-survey tools write it: the
// default scene's carrier is the loudest row, in CSV and JSON alike, and
// with '-' the table is standard output, the report beside it.
TEST_F(HostRun, SpectrumWritesTheAveragedSpectrumAsCsvAndJson) {
    const std::string wav = dir.file("t.wav"), csv = dir.file("t.csv"), js = dir.file("t.json");
    ASSERT_EQ(vqrhost({"capture", "-f", "7M", "-n", "500k", "--lossless", "-q", "-o", wav}).exitCode, EXIT_OK);
    Outcome o = vqrhost({"spectrum", wav, "-o", dir.file("t.png"), "--csv", csv, "--json", js});
#if VQRHOST_SPECTRUM
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    std::ifstream in(csv);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "frequency_hz,dbfs");
    // Each row holds a frequency and a level. std::stod stops at the first character that is not
    // part of a number, so given the whole line it reads the part before the comma.
    std::vector<std::pair<double, double>> rows;
    while (std::getline(in, line)) rows.emplace_back(std::stod(line), std::stod(line.substr(line.find(',') + 1)));
    ASSERT_EQ(rows.size(), 4096u);
    auto loudest = std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_NEAR(loudest->first, 7'010'000, 1500);
    EXPECT_NEAR(loudest->second, -20.0, 2.0);  // a tone between bins reads a little low in one bin
    json doc = json::parse(std::ifstream(js));
    ASSERT_EQ(doc["dbfs"].size(), 4096u);
    // The position of the loudest CSV row is used as the index into the JSON arrays, so both must
    // list the same bins in the same order. The frequencies are compared exactly, which also
    // requires both files to give them with the same digits.
    const auto k = static_cast<std::size_t>(loudest - rows.begin());
    EXPECT_EQ(doc["frequencyHz"][k].get<double>(), loudest->first);
    EXPECT_EQ(doc["sampleRate"], 6'144'000);

    // t.png exists from the run before and no --force is given: spectrum replaces its picture,
    // unlike capture, which refuses an existing file.
    Outcome piped = vqrhost({"spectrum", wav, "-o", dir.file("t.png"), "--csv", "-"});
    ASSERT_EQ(piped.exitCode, EXIT_OK) << piped.err;
    const auto bytes = readFile(csv);
    // Standard output must match the CSV file byte for byte, so the peak report has to move to
    // standard error when the table takes its place.
    EXPECT_EQ(piped.out, std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(piped.err.find("peak 1: +"), std::string::npos) << piped.err;
#else
    EXPECT_EQ(o.exitCode, EXIT_UNAVAILABLE);
#endif
}

// Tuned to the carrier in band A: its offset is a hair below zero, and
// reads 0 Hz, not -0 Hz.
TEST_F(HostRun, ACarrierAtTheLoReadsZeroHertz) {
    const std::string wav = dir.file("at-lo.wav");
    ASSERT_EQ(vqrhost({"capture", "-f", "7.01M", "-b", "A", "-n", "200k", "--lossless", "-q", "-o", wav}).exitCode,
              EXIT_OK);
    Outcome o = vqrhost({"spectrum", wav, "-o", dir.file("at-lo.png")});
#if VQRHOST_SPECTRUM
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    // An offset other than zero is printed with its sign, + or -; zero has neither. The whole
    // value is compared so that a "-0 Hz" cannot pass.
    EXPECT_EQ(fields(o.out)["peak 1"], "0 Hz (7010000 Hz) -20.0 dBFS") << o.out;
#else
    EXPECT_EQ(o.exitCode, EXIT_UNAVAILABLE);
#endif
}

TEST_F(HostRun, CalibrateWritesAndReadsBack) {
    json s = {{"memory", {{"clockCorrection", -1000}, {"gainCalibration", 0.0}}}};
    // One scenario serves all the rows, and each run starts again from its memory values: the last
    // row still finds the correction of -1000 Hz although an earlier one wrote a new offset. The
    // rows can therefore be reordered.
    std::string path = scenario(s);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"read only", {"calibrate"}, {{"measured offset", "12 Hz"}, {"corrected clock", "122879000 Hz"}, {"gain calibration", "0 dB"}}},
        {"gain", {"calibrate", "--gain", "3.5"}, {{"gain read back", "3.5 dB"}, {"gain calibration", "3.5 dB"}}},
        // At 7 MHz an offset of +50 Hz gives a correction of +872 Hz.
        {"offset", {"calibrate", "-f", "7000000", "--offset", "50"},
         {{"offset read back", "50 Hz"}, {"measured offset", "50 Hz"}, {"corrected clock", "122880872 Hz"}}},
        {"negative offset", {"calibrate", "-f", "7M", "--offset=-30"}, {{"offset read back", "-30 Hz"}}},
        {"correction off", {"calibrate", "--clock-correction", "off"},
         {{"clock correction", "off, retuned"}, {"corrected clock", "122880000 Hz"}}},
        {"correction on", {"calibrate", "--clock-correction", "on"},
         {{"clock correction", "on, retuned"}, {"corrected clock", "122879000 Hz"}}},
    };
    // Each run gets a backup name of its own, since an existing backup is never replaced and a
    // second run with the same name would fail.
    int backups = 0;
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // --yes answers the question that comes before a write; without it, and with nothing on
        // standard input, the rows that write would stop there.
        c.args.insert(c.args.end(), {"--yes", "--backup", dir.file("backup-" + std::to_string(backups++) + ".json")});
        Outcome o = vqrhost(c.args, path);
        EXPECT_EQ(o.exitCode, EXIT_OK) << o.err << o.out;
        auto f = fields(o.out);
        for (const auto& [k, v] : c.expected) EXPECT_EQ(f[k], v) << k << "\n" << o.out;
    }
}

TEST_F(HostRun, CalibrateReportsAWriteThatFails) {
    // The gain calibration's address: read at open (1), read to be saved
    // (2), written (3).
    auto fault = [](int occurrence) {
        // The fault counts the requests that carry this one address, so 2 and 3 depend on how
        // often the program reads the gain before writing it. If another read of that address is
        // added to the open, both numbers move up by one.
        return json{{"controlFaults",
                     {{{"kind", "fail"}, {"request", "REQ_EEPROM"}, {"value", 0x4028}, {"occurrence", occurrence}}}}};
    };
    Outcome o = vqrhost({"calibrate", "--gain", "1.0", "--yes", "--backup", dir.file("b.json")}, scenario(fault(3)));
    EXPECT_EQ(o.exitCode, EXIT_STEP_FAILED);
    auto f = fields(o.out);
    EXPECT_EQ(f["gain written"], "failed (result 0, length 0; the plug-in records STATUS_EEPROM_ERROR (14))");
    // The backup is there although the write failed: it is saved first, so the old values can be
    // recovered whatever becomes of the write.
    EXPECT_TRUE(std::filesystem::exists(dir.file("b.json")));

    // A value that cannot be saved first is not written.
    Outcome unsaved = vqrhost({"calibrate", "--gain", "1.0", "--yes", "--backup", dir.file("c.json")}, scenario(fault(2)));
    EXPECT_EQ(unsaved.exitCode, EXIT_STEP_FAILED);
    EXPECT_NE(unsaved.err.find("cannot be saved before the write"), std::string::npos) << unsaved.err;
    // No line at all for the write, as distinct from a line that says it failed: the step was
    // never attempted.
    EXPECT_EQ(fields(unsaved.out).count("gain written"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.json")));
}

// Writes to the receiver's memory that the simulated receiver's log shows
// (REQ_EEPROM OUT: bmRequestType 0x40, request 0xA2).
int memoryWrites(const std::string& logPath) {
    // Counts the log lines that hold such a request, at most one per line. A log that does not
    // exist cannot be read and gives 0, which is also the right answer for a run that ended before
    // it reached the receiver.
    std::ifstream in(logPath);
    int writes = 0;
    for (std::string line; std::getline(in, line);) writes += line.find(R"("setup":"40a2)") != std::string::npos;
    return writes;
}

TEST_F(HostRun, CalibrateRefusesImplausibleValuesBeforeTouchingTheReceiver) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--gain", "1e9"}, "outside the plausible range of -30 to +30 dB"},
        {{"--gain=-inf"}, "not a finite number"},
        {{"--gain", "nan"}, "not a finite number"},
        {{"--gain", "3 dB"}, "not a number"},
        {{"--gain", "30.5"}, "outside the plausible range"},
        // 5 MHz at 7 MHz would move the clock by 71 %; 701 Hz is 100.1 ppm.
        {{"-f", "7M", "--offset", "5000000"}, "outside the plausible +-100 ppm (at this LO at most 700 Hz)"},
        {{"-f", "7M", "--offset=-701"}, "-100.1 ppm"},
        {{"-f", "7M", "--offset", "1.5"}, "not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The name is the same for each row, as a run starts its log anew. The Invocation is
        // filled by hand because vqrhost() has no way to set the log variable.
        const std::string log = dir.file("refused.log");
        // Refused before any question would be asked: no --yes needed.
        std::vector<std::string> args = {"calibrate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Invocation inv;
        inv.args = args;
        inv.env = {{"VQR_SIM_SCENARIO", scenario()}, {"VQR_SIM_LOG", log}};
        Outcome o = run(VQRHOST_EXE, inv);
        // Without --yes a command that got as far as the question would end with
        // EXIT_NOT_CONFIRMED. EXIT_USAGE therefore shows that the value was refused first.
        EXPECT_EQ(o.exitCode, EXIT_USAGE) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(memoryWrites(log), 0);
    }
}

TEST_F(HostRun, CalibrateAsksFirstAndSavesTheCurrentValuesBeforeWriting) {
    const std::string log = dir.file("cal.log"), backup = dir.file("before.json");
    Invocation inv;
    inv.env = {{"VQR_SIM_SCENARIO", scenario()}, {"VQR_SIM_LOG", log}};
    // No answer (standard input is empty): nothing is written or saved.
    inv.args = {"calibrate", "--gain", "2.5", "--backup", backup};
    Outcome declined = run(VQRHOST_EXE, inv);
    EXPECT_EQ(declined.exitCode, EXIT_NOT_CONFIRMED) << declined.err;
    // The question shows the old value beside the new one; -1.5 dB is what the default memory
    // holds.
    EXPECT_NE(declined.err.find("gain calibration -1.5 dB -> 2.5 dB"), std::string::npos) << declined.err;
    EXPECT_EQ(memoryWrites(log), 0);
    EXPECT_FALSE(std::filesystem::exists(backup));

    inv.args = {"calibrate", "--gain", "2.5", "-f", "7M", "--offset", "40", "--backup", backup, "--yes"};
    Outcome o = run(VQRHOST_EXE, inv);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    EXPECT_EQ(fields(o.out)["gain calibration"], "2.5 dB");
    EXPECT_EQ(memoryWrites(log), 3);  // offset, its correction, gain
    // The default memory's values, with their bytes.
    json saved = json::parse(std::ifstream(backup));
    // The backup lists its entries in an array, so they are put in a map by name here and the
    // checks do not depend on their order.
    std::map<std::string, json> byName;
    for (const auto& m : saved["memory"]) byName[m["name"]] = m;
    // The raw bytes as they lie in the memory, a little-endian float32: 00 00 c0 bf is 0xbfc00000,
    // which is -1.5.
    EXPECT_EQ(byName["gain calibration"]["hex"], "00 00 c0 bf");
    EXPECT_EQ(byName["measured offset"]["hz"], 12);
    EXPECT_EQ(byName["clock correction"]["hz"], 208);
    EXPECT_EQ(byName["identity"]["text"], "VQR2710 SN 27100001");

    // A backup is never replaced (the log is written anew by each run).
    Outcome again = run(VQRHOST_EXE, inv);
    EXPECT_EQ(again.exitCode, EXIT_OUTPUT) << again.err;
    // A backup that cannot be saved stops the whole command, so no value is overwritten without a
    // copy.
    EXPECT_EQ(memoryWrites(log), 0);
}

// The frequency of the strongest tone between lo and hi Hz, to `step` Hz,
// from the DTFT of the samples (no window: the tone stands alone).
double toneHz(const std::vector<std::complex<float>>& iq, double rate, double lo, double hi, double step) {
    double best = 0, bestPower = -1;
    // Tries each frequency in turn, both ends included. The DFT above would not do for this test:
    // it can give nothing finer than a bin, while here a shift of 70 Hz must be measured to 1 Hz.
    for (double f = lo; f <= hi; f += step) {
        // turn is the rotation for one sample at frequency f, and phase builds up by repeated
        // multiplication, so cos and sin are computed once per candidate. Over the 150 Hz searched
        // in steps of 0.5 Hz that makes 301 candidates, each over all the samples.
        std::complex<double> sum = 0, turn = std::polar(1.0, -2 * std::numbers::pi * f / rate), phase = 1;
        for (const auto& x : iq) {
            sum += std::complex<double>(x) * phase;
            phase *= turn;
        }
        if (std::norm(sum) > bestPower) {
            bestPower = std::norm(sum);
            best = f;
        }
    }
    return best;
}

// The documented sign of --offset: with the clock 10 ppm fast a tone at
// 7,010,000 Hz is seen 70 Hz low at 7 MHz, and --offset +70 (kept in the
// memory file) brings it back.
TEST_F(HostRun, AnOffsetOfPlusSeventyMovesAToneSeenSeventyHertzLowBack) {
    const std::string memory = dir.file("memory.bin");
    // The clock runs 10 ppm fast while the correction and the offset stored in the memory are
    // zero, so the first capture shows the full error.
    json s = {{"signal", {{"clockPpm", 10.0}, {"carriers", {{{"frequencyHz", 7'010'000}, {"levelDbfs", -20}}}}}},
              {"memory", {{"clockCorrection", 0}, {"measuredOffset", 0}}}};
    const std::string path = scenario(s);
    // Captures half a second of band A and returns where the tone is, as an offset from the LO.
    // The first 16 samples are skipped, and the search from 9900 to 10050 Hz covers both places
    // where the tone is expected, 9930 before and 10000 after.
    auto seenAt = [&](const std::string& name) {
        Invocation inv;
        inv.args = {"capture", "-f", "7M", "--band", "A", "-n", "96000", "--lossless", "-q", "-o", dir.file(name)};
        // All three runs name the same memory file. It carries the offset written by calibrate
        // over to the second capture, which runs in a new process and would otherwise start from
        // the scenario's zeros.
        inv.env = {{"VQR_SIM_SCENARIO", path}, {"VQR_SIM_MEMORY_FILE", memory}};
        Outcome o = run(VQRHOST_EXE, inv);
        EXPECT_EQ(o.exitCode, EXIT_OK) << o.err;
        auto iq = samplesAt(readFile(dir.file(name)), 8 * 16, 96'000 - 16);
        return toneHz(iq, 192'000, 9'900, 10'050, 0.5);
    };
    EXPECT_NEAR(seenAt("before.cf32"), 10'000 - 70, 1.0);

    Invocation cal;
    cal.args = {"calibrate", "-f", "7M", "--offset", "70", "--yes", "--backup", dir.file("b.json")};
    cal.env = {{"VQR_SIM_SCENARIO", path}, {"VQR_SIM_MEMORY_FILE", memory}};
    Outcome o = run(VQRHOST_EXE, cal);
    ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
    // The file holds the whole memory of 64 KiB, not just the values that were changed.
    EXPECT_EQ(std::filesystem::file_size(memory), 65'536u);

    EXPECT_NEAR(seenAt("after.cf32"), 10'000, 1.0);
}

// -p, the session's frequency correction: with the clock 10 ppm fast and
// nothing stored, a tone at 7,010,000 Hz is seen 70 Hz low at 7 MHz, and
// -p 10 tunes it back (the rest is the sample rate's own 10 ppm of the
// 10 kHz, 0.1 Hz); the outputs record the correction. Out of range: a
// usage error.
TEST_F(HostRun, PpmCorrectsTheTuningAndIsRecorded) {
    json s = {{"signal", {{"clockPpm", 10.0}, {"carriers", {{{"frequencyHz", 7'010'000}, {"levelDbfs", -20}}}}}},
              {"memory", {{"clockCorrection", 0}}}};
    const std::string path = scenario(s);
    struct Case {
        std::vector<std::string> ppm;
        double expectedHz;
        const char* recorded;   // in the WAV's comment
    } cases[] = {
        {{}, (10'000 - 70) / 1.00001, "frequency_correction_ppm=0"},
        {{"-p", "10"}, 10'000 / 1.00001, "frequency_correction_ppm=+10"},
        {{"--ppm", "-10"}, (10'000 - 7e6 * (1.00001 / 0.99999 - 1)) / 1.00001, "frequency_correction_ppm=-10"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::string base = dir.file("ppm-" + std::to_string(n++));
        std::vector<std::string> args = {"capture", "-f", "7M", "--band", "A", "-n", "96000", "--lossless", "-q",
                                         "-o", base + ".cf32", "-o", base + ".wav", "-o", base + ".sigmf"};
        args.insert(args.end(), c.ppm.begin(), c.ppm.end());
        Outcome o = vqrhost(args, path);
        ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
        auto iq = samplesAt(readFile(base + ".cf32"), 8 * 16, 96'000 - 16);
        EXPECT_NEAR(toneHz(iq, 192'000, 9'800, 10'050, 0.5), c.expectedHz, 1.0);
        const auto wav = readFile(base + ".wav");
        EXPECT_NE(std::string(wav.begin(), wav.begin() + 1024).find(c.recorded), std::string::npos);
        std::ifstream in(base + ".sigmf-meta");
        json meta = json::parse(in);
        EXPECT_EQ(meta["global"]["vqr:frequency_correction_ppm"], c.ppm.empty() ? 0.0 : std::stod(c.ppm[1]));
        EXPECT_EQ(meta["global"]["core:extensions"][0]["name"], "vqr");
        EXPECT_EQ(meta["captures"][0]["core:frequency"], 7'000'000) << "the frequency tuned to";
    }
    for (const char* wrong : {"101", "-150", "nan"}) {
        Outcome o = vqrhost({"capture", "-f", "7M", "-n", "1000", "-p", wrong, "-o", dir.file("no.wav")}, path);
        EXPECT_EQ(o.exitCode, EXIT_USAGE) << wrong << ": " << o.err;
    }
}

// Every rate, from the simulator's scene: a carrier in the band (0.15 of
// the rate above the LO, -20 dBFS) where it belongs at its level, and one
// 0.7 of the rate below the LO (-10 dBFS), which decimation would fold to
// 0.3 of the rate above it, rejected; read from vqrhost's own spectrum of
// the WAV, whose rate the file records. The two undecimated rates have
// nothing to fold: the receiver's band holds no carrier beyond it.
TEST_F(HostRun, EveryRateHasTheCarrierInItsBandAndRejectsWhatWouldFold) {
#if VQRHOST_SPECTRUM
    const double rates[] = {48'000, 96'000, 192'000, 384'000, 768'000, 1'536'000, 3'072'000, 6'144'000};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        const bool decimated = rate != 192'000 && rate != 6'144'000;
        json carriers = {{{"frequencyHz", 7e6 + 0.15 * rate}, {"levelDbfs", -20}}};
        if (decimated) carriers.push_back({{"frequencyHz", 7e6 - 0.7 * rate}, {"levelDbfs", -10}});
        const std::string path = scenario({{"signal", {{"carriers", carriers}, {"noiseDbfs", -110}}}});
        const std::string wav = dir.file("r.wav"), js = dir.file("r.json");
        const std::string rateText = std::to_string(static_cast<long>(rate));
        Outcome c = vqrhost({"capture", "-f", "7M", "-s", rateText, "-n", "65536", "--lossless", "-q", "--force",
                             "-o", wav}, path);
        ASSERT_EQ(c.exitCode, EXIT_OK) << c.err;
        Outcome o = vqrhost({"spectrum", wav, "-o", dir.file("r.png"), "--json", js, "--peaks", "1"});
        ASSERT_EQ(o.exitCode, EXIT_OK) << o.err;
        std::smatch m;
        const std::string line = fields(o.out)["peak 1"];
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(([+-]\d+) Hz \((\d+) Hz\) (-?\d+\.\d) dBFS)"))) << o.out;
        std::ifstream in(js);
        const json spectrum = json::parse(in);
        ASSERT_EQ(spectrum["sampleRate"], rate) << "the rate that the WAV records";
        const double binHz = spectrum["binHz"];
        EXPECT_NEAR(std::stod(m[1]), 0.15 * rate, binHz);
        EXPECT_NEAR(std::stod(m[3]), -20.0, 0.2);
        if (!decimated) continue;
        // The strongest bin where the folded carrier would be, against its level.
        double folded = -300;
        for (std::size_t k = 0; k < spectrum["frequencyHz"].size(); ++k) {
            const double offset = spectrum["frequencyHz"][k].get<double>() - 7e6;
            if (std::abs(offset - 0.3 * rate) <= 4 * binHz) folded = std::max(folded, spectrum["dbfs"][k].get<double>());
        }
        std::printf("%.0f S/s: the carrier %s dBFS at %s Hz, the folded one %.1f dB below its level\n", rate,
                    m[3].str().c_str(), m[1].str().c_str(), -10.0 - folded);
        EXPECT_LE(folded, -10.0 - 90.0) << "rejected by at least 90 dB";
    }
#else
    GTEST_SKIP() << "this build of vqrhost has no spectrum command";
#endif
}

}  // namespace
}  // namespace vqrhost::testing
