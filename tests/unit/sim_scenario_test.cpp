// SPDX-License-Identifier: MIT
// Scenario files and the log file of the simulated plug-in libraries: a
// file's settings take effect, a bad file is refused with file:line and
// what is wrong (and then no receiver is presented), and the log names
// what the receiver saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/receiver_state.h"
#include "sim/sim.h"
#include "stream/decoder.h"
#include "tests/support/fixture.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Writes scenario files into a temporary directory, loads them and checks the resulting settings,
// either in the returned scenario or through the transport calls of a simulated device. Refused
// files are checked for the position and text of the complaint. Two tests take the route of a
// library instead: they set environment variables, call configureFromEnvironment, and then look at
// the device list, the error output or the log file. Those variables and the log setting outlast a
// test, so the fixture's TearDown has to put them back.
constexpr InterfaceClass RECEIVER_CLASS = {
    0xF1EB5354, 0xB8CC, 0x4606, {0xBB, 0x7A, 0x19, 0xA0, 0x72, 0xF0, 0x3E, 0xF3}};

// An empty value removes the variable on either platform: _putenv_s does so by itself, while
// setenv would leave an empty variable behind and so needs the separate unsetenv branch.
void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
}

class SimScenarioTest : public testing::ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        // The directory carries the test's name, so different tests do not share files. A
        // parameterised test has a slash in its name, which adds a directory level;
        // create_directories makes the missing parents too.
        directory =
            fs::temp_directory_path() /
            ("vqr_sim_scenario_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(directory);
    }
    void TearDown() override {
        setEnvironment("VQR_SIM_SCENARIO", "");
        setEnvironment("VQR_SIM_LOG", "");
        // The log setting is undone before the directory that holds the log file is removed.
        sim::setLogFile("");
        // With an error code given, a failed removal does not throw, so clean-up trouble cannot
        // fail a test.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        ReceiverTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path p = directory / name;
        // Binary mode keeps the line ends as given. The temporary stream is closed at the end of
        // this statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    fs::path directory;
};

// Two tests depend on these values: serial 4 must match the device paths they open, and firmware
// 2.5 appears both in the version reply and in the logged data.
const char* GOOD_SCENARIO = R"({
  // A receiver at serial 4 with its own memory and firmware, sending the
  // counting pattern at once, whose stop echo is wrong and whose first
  // read comes back short.
  "devices": [{"vendorId": "0x1721", "productId": "0x061B", "serial": 4}],
  "memory": {
    "identity": "TEST UNIT 7",
    "clockCorrection": -1000,
    "gainCalibration": 2.5,
    "bytes": [{"address": "0x4100", "hex": "de ad be ef"}]
  },
  "firmware": {"major": 2, "minor": 5},
  "fpgaLoaded": true,
  "pacing": "free",
  "signal": {"source": "counter"},
  "controlFaults": [{"kind": "replyByte", "request": "REQ_STOP", "argument": 0}],
  "platformFaults": [{"kind": "readShort", "occurrence": 1, "argument": 512}]
}
)";

TEST_F(SimScenarioTest, ScenarioFileSetsMemorySignalAndFaults) {
    std::string error;
    const std::optional<sim::Scenario> scenario = sim::loadScenarioFile(write("good.json", GOOD_SCENARIO), &error);
    ASSERT_TRUE(scenario) << error;
    prepare(*scenario);
    const std::u16string path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID, 4);
    const UsbHandle usb = transport::usbInitialize(transport::deviceOpen(path.c_str()));
    ASSERT_NE(usb, NO_HANDLE);
    state.usbHandle = usb;

    // Each buffer is exactly as long as the read that fills it; readEeprom gets only a pointer and
    // a length, so the two must change together.
    Bytes identity(32), correction(4), gain(4), extra(4), rest(2);
    ASSERT_TRUE(readEeprom(0x4000, 32, identity.data()).ok);
    EXPECT_EQ(std::string(identity.begin(), identity.begin() + 11), "TEST UNIT 7");
    // The identity has 11 characters, so the byte after it must be the terminating zero.
    EXPECT_EQ(identity[11], 0);
    ASSERT_TRUE(readEeprom(0x4024, 4, correction.data()).ok);
    // Stored low byte first: -1000 is 0xFFFFFC18 in two's complement.
    EXPECT_EQ(correction, (Bytes{0x18, 0xFC, 0xFF, 0xFF}));  // -1000
    ASSERT_TRUE(readEeprom(0x4028, 4, gain.data()).ok);
    // As a 32-bit float 2.5 is 0x40200000, again low byte first.
    EXPECT_EQ(gain, (Bytes{0x00, 0x00, 0x20, 0x40}));  // 2.5f
    ASSERT_TRUE(readEeprom(0x4100, 4, extra.data()).ok);
    EXPECT_EQ(extra, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(readEeprom(0x404C, 2, rest.data()).ok);
    EXPECT_EQ(rest, (Bytes{1, 2}));  // untouched fields keep the default contents
    std::uint8_t version[2] = {};
    ASSERT_TRUE(vendorRequest(inRequest(REQ_VERSION, 0, 2), version).ok);
    EXPECT_EQ(Bytes(version, version + 2), (Bytes{2, 5}));

    // Starts at a value other than the fault's, so the zero seen below must come from the injected
    // reply. The echo fails because that reply is not what a stop request should return.
    std::uint8_t reply = 0xFF;
    EXPECT_FALSE(echoRequest(REQ_STOP, 0, &reply));
    EXPECT_EQ(reply, 0x00);

    ASSERT_TRUE(echoRequest(REQ_START, 0));
    ASSERT_TRUE(transport::slotCreate(0));
    Bytes buffer(4096);
    ASSERT_EQ(transport::slotQueueRead(usb, 0x81, 0, buffer.data(), 4096), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    // Free pacing lets the first poll find the read complete, with no waiting. The fault cuts this
    // first read from 4096 bytes to 512.
    ASSERT_TRUE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_EQ(transferred, 512u);
    EXPECT_EQ(std::memcmp(buffer.data(), MARKER_GROUP, 8), 0);
    // Groups 2 and 3 carry counter samples 0 and 1 in band A (I = n << 7).
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.begin() + 32),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    // 512 bytes are 64 groups of 8; the first two carry no samples, which leaves 62.
    EXPECT_EQ(sim::log().reads.at(0).samples, 512u / 8 - 2);
}

struct BadFile {
    const char* name;
    const char* text;
    // Counted from 1, comment lines included.
    int line;
    const char* message;  // part of what the complaint says
};

class BadScenarioTest : public SimScenarioTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadScenarioTest, IsRefusedWithFileLineAndReason) {
    const BadFile& c = GetParam();
    const std::string path = write("bad.json", c.text);
    std::string error;
    EXPECT_FALSE(sim::loadScenarioFile(path, &error));
    // The complaint must begin with exactly this path and line; the message itself may stand
    // anywhere after it.
    const std::string prefix = path + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadScenarioTest,
    ::testing::Values(
        BadFile{"MissingComma", "{\n  \"pacing\": \"free\"\n  \"statusByte\": 1\n}\n", 3, "syntax error"},
        BadFile{"UnknownKey", "{\n  \"pacing\": \"free\",\n  \"signals\": {}\n}\n", 3, "signals: unknown key"},
        BadFile{"WrongType", "{\n  // comment lines count too\n  \"fpgaLoaded\": 1\n}\n", 3,
                "fpgaLoaded: expected true or false, found a number"},
        BadFile{"OutOfRange", "{\n  \"devices\": [\n    {\"vendorId\": 70000}\n  ]\n}\n", 3,
                "devices[0].vendorId: expected an integer from 0 to 65535"},
        BadFile{"UnknownChoice", "{\n  \"signal\": {\n    \"source\":\n      \"noise\"\n  }\n}\n", 4,
                "signal.source: expected one of \"scene\", \"counter\", \"replay\""},
        BadFile{"IncompleteCarrier",
                "{\"signal\": {\"carriers\": [\n  {\"levelDbfs\": -10},\n  {\"frequencyHz\": 7e6}\n]}}\n", 2,
                "signal.carriers[0]: a carrier needs frequencyHz and levelDbfs"},
        BadFile{"MissingReplay", "{\n  \"signal\": {\"source\": \"replay\",\n    \"replayFile\": \"absent.bin\"}\n}\n",
                3, "signal.replayFile: cannot read"},
        BadFile{"BadHex", "{\"memory\": {\"bytes\": [\n  {\"address\": 16, \"hex\": \"0g\"}]}}\n", 2,
                "memory.bytes[0].hex: expected hexadecimal digit pairs"},
        BadFile{"NotAnObject", "[1, 2]\n", 1, "expected an object, found an array"}),
    [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

TEST_F(SimScenarioTest, DocumentedExampleLoadsAsDescribed) {
    std::ifstream doc(std::string(VQR_SOURCE_DIR) + "/docs/simulator.md");
    ASSERT_TRUE(doc);
    std::stringstream text;
    text << doc.rdbuf();
    const std::string all = text.str();
    // Only the first json block of the document is tried; another one placed before it would be
    // tested instead.
    const std::size_t begin = all.find("```json\n");
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = all.find("```", begin + 8);
    std::string error;
    // The opening fence with its language name and line end is 8 characters long, so the text
    // starts 8 after begin and its length is reduced by the same 8.
    const auto s = sim::loadScenarioFile(write("example.json", all.substr(begin + 8, end - begin - 8)), &error);
    ASSERT_TRUE(s) << error;
    // Stops the test before the indexing below could reach past a shorter list.
    ASSERT_EQ(s->devices.size(), 2u);
    EXPECT_EQ(s->devices[0].path, sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID, 1));
    EXPECT_FALSE(s->devices[1].initialisable);
    // Low byte first this is 0xFFFFFEA0, a correction of -352.
    EXPECT_EQ(Bytes(s->memory.begin() + 0x4024, s->memory.begin() + 0x4028), (Bytes{0xA0, 0xFE, 0xFF, 0xFF}));
    // The default contents hold 2 at this address, so the 3 must come from the example.
    EXPECT_EQ(s->memory[0x404D], 3);
    EXPECT_EQ(s->signal.carriers.size(), 2u);
    EXPECT_EQ(s->controlFaults.size(), 2u);
    EXPECT_EQ(s->controlFaults[1].value, 0x4028);
    ASSERT_EQ(s->platformFaults.size(), 2u);
    EXPECT_EQ(s->platformFaults[0].kind, sim::PlatformFault::Kind::ReadShort);
}

// The file's named choices, walked through their tables: each name is its
// enumerator's with the first letter lowered, and a file that gives the
// name reads back as that enumerator, whatever the order of the list.
std::string lowerFirst(std::string identifier) {
    // Needs a non-empty identifier that starts with a capital from A to Z: ReadShort becomes
    // readShort.
    identifier[0] = static_cast<char>(identifier[0] - 'A' + 'a');
    return identifier;
}

TEST_F(SimScenarioTest, EveryNamedChoiceReadsAsItsOwnValue) {
// Each list macro applies this one to its entries. The identifier is turned into text for the
// comparison, and the semicolon is part of the definition, so the uses below have none.
#define VQR_EXPECT_SPELT(identifier, name) EXPECT_EQ(std::string(name), lowerFirst(#identifier));
    VQR_SIM_SIGNAL_SOURCES(VQR_EXPECT_SPELT)
    VQR_SIM_PACINGS(VQR_EXPECT_SPELT)
    VQR_SIM_CONTROL_FAULT_KINDS(VQR_EXPECT_SPELT)
    VQR_SIM_PLATFORM_FAULT_KINDS(VQR_EXPECT_SPELT)
#undef VQR_EXPECT_SPELT

    auto load = [&](const std::string& text) {
        std::string error;
        std::optional<sim::Scenario> s = sim::loadScenarioFile(write("choice.json", text), &error);
        EXPECT_TRUE(s) << text << ": " << error;
        // A refused file is recorded as a failure but yields a default scenario, so the remaining
        // names are still tried.
        return s.value_or(sim::Scenario{});
    };
    // Adds the JSON quotes without any escaping, which is enough for names spelt like identifiers.
    auto quoted = [](const char* name) {
        std::string text(1, '"');
        text += name;
        text += '"';
        return text;
    };
    for (const auto& e : sim::SIGNAL_SOURCES) {
        SCOPED_TRACE(e.name);
        // Replay data is supplied with each source, so one text serves for replay as well as for
        // the sources that do not need it.
        EXPECT_EQ(load(R"({"signal": {"replayHex": "00", "source": )" + quoted(e.name) + "}}").signal.source, e.code);
    }
    for (const auto& e : sim::PACINGS) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(load(R"({"pacing": )" + quoted(e.name) + "}").pacing, e.code);
    }
    for (const auto& e : sim::CONTROL_FAULT_KINDS) {
        SCOPED_TRACE(e.name);
        // Only the kind is given, so this also shows that a fault's other settings may be left
        // out.
        const sim::Scenario s = load(R"({"controlFaults": [{"kind": )" + quoted(e.name) + "}]}");
        // Guards the index below: after a refused file the list would not hold the entry.
        ASSERT_EQ(s.controlFaults.size(), 1u);
        EXPECT_EQ(s.controlFaults[0].kind, e.code);
    }
    for (const auto& e : sim::PLATFORM_FAULT_KINDS) {
        SCOPED_TRACE(e.name);
        const sim::Scenario s = load(R"({"platformFaults": [{"kind": )" + quoted(e.name) + "}]}");
        ASSERT_EQ(s.platformFaults.size(), 1u);
        EXPECT_EQ(s.platformFaults[0].kind, e.code);
    }

    // A few fixed points, and the endpoint types, which are the platform's
    // pipe type numbers.
    EXPECT_EQ(load(R"({"pacing": "manual"})").pacing, sim::Pacing::Manual);
    // Name and enumerator are both written out here rather than taken from a table, so a table
    // that pairs them wrongly cannot agree with itself.
    EXPECT_EQ(load(R"({"controlFaults": [{"kind": "shortCount"}]})").controlFaults.at(0).kind,
              sim::ControlFault::Kind::ShortCount);
    EXPECT_EQ(load(R"({"platformFaults": [{"kind": "readRefused"}]})").platformFaults.at(0).kind,
              sim::PlatformFault::Kind::ReadRefused);
    EXPECT_EQ(load(R"({"platformFaults": [{"kind": "nonzeroSuccess"}]})").platformFaults.at(0).kind,
              sim::PlatformFault::Kind::NonzeroSuccess);
    const std::pair<const char*, std::uint8_t> types[] = {
        {"control", PIPE_TYPE_CONTROL}, {"isochronous", PIPE_TYPE_ISOCHRONOUS}, {"bulk", PIPE_TYPE_BULK},
        {"interrupt", PIPE_TYPE_INTERRUPT}};
    for (const auto& [name, type] : types) {
        SCOPED_TRACE(name);
        // Address 129 is 0x81, the pipe that the reads in these tests use.
        const sim::Scenario s =
            load(R"({"devices": [{"endpoints": [{"address": 129, "type": )" + quoted(name) + "}]}]}");
        ASSERT_EQ(s.devices.size(), 1u);
        ASSERT_EQ(s.devices[0].endpoints.size(), 1u);
        EXPECT_EQ(s.devices[0].endpoints[0].type, type);
    }
}

TEST_F(SimScenarioTest, MissingFileIsRefusedToo) {
    std::string error;
    const std::string path = (directory / "none.json").string();
    EXPECT_FALSE(sim::loadScenarioFile(path, &error));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. No line number is asked for, as there is no text to point into.
    EXPECT_EQ(error.rfind(path + ":", 0), 0u) << error;
}

// Asking for index 0 is enough to tell whether anything is listed. The answer is kept in a
// variable so that the list can be closed before returning.
bool receiverListed() {
    const DeviceListHandle list = transport::listOpen(RECEIVER_CLASS);
    const bool listed = transport::listEnumerate(list, RECEIVER_CLASS, 0).ok;
    transport::listClose(list);
    return listed;
}

TEST_F(SimScenarioTest, LibraryWithABadScenarioSaysWhyAndPresentsNoReceiver) {
    const std::string path = write("bad.json", "{\n  \"pacing\": \"sometimes\"\n}\n");
    // The variable has to be set before configureFromEnvironment runs, and the capture has to
    // begin before it too, since the complaint is printed during that call.
    setEnvironment("VQR_SIM_SCENARIO", path);
    ::testing::internal::CaptureStderr();
    sim::configureFromEnvironment();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(path + ":2: pacing: expected one of"), std::string::npos) << said;
    EXPECT_FALSE(receiverListed());
}

TEST_F(SimScenarioTest, LibraryLogsWhatTheReceiverSawAsJsonLines) {
    const std::string logPath = (directory / "log.jsonl").string();
    setEnvironment("VQR_SIM_SCENARIO", write("good.json", GOOD_SCENARIO));
    setEnvironment("VQR_SIM_LOG", logPath);
    sim::configureFromEnvironment();
    // Listing leaves no entry in the log: the events expected below go straight from reset to
    // deviceOpen.
    EXPECT_TRUE(receiverListed());
    const std::u16string path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID, 4);
    const DeviceHandle device = transport::deviceOpen(path.c_str());
    const UsbHandle usb = transport::usbInitialize(device);
    state.usbHandle = usb;
    std::uint8_t version[2] = {};
    ASSERT_TRUE(vendorRequest(inRequest(REQ_VERSION, 0, 2), version).ok);
    ASSERT_TRUE(transport::usbFlushPipe(usb, 0x81));
    transport::usbFree(usb);
    transport::deviceClose(device);
    // The log is ended after the last call of interest and before the file is read back.
    sim::setLogFile("");

    std::ifstream in(logPath);
    std::vector<nlohmann::json> lines;
    // Each line must be a complete JSON value by itself; parse throws on one that is not, and the
    // test fails.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    std::vector<std::string> events;
    for (const auto& l : lines) events.push_back(l.at("event").get<std::string>());
    // The order is that of the calls above, with the reset made by configureFromEnvironment in
    // front. An extra, missing or reordered event fails the comparison.
    EXPECT_EQ(events, (std::vector<std::string>{"reset", "deviceOpen", "usbInitialize", "control", "flush", "usbFree",
                                                "deviceClose"}));
    ASSERT_EQ(lines.size(), 7u);
    const nlohmann::json& control = lines[3];
    EXPECT_EQ(control.at("request"), "REQ_VERSION");
    // The 8 setup bytes in hexadecimal: request type c0, request ff, value 0000, index 0000, and
    // length 0200, which is 2 with the low byte first.
    EXPECT_EQ(control.at("setup"), "c0ff000000000200");
    // The two reply bytes are the scenario's firmware version, major 2 and then minor 5.
    EXPECT_EQ(control.at("data"), "0205");
    EXPECT_EQ(control.at("ok"), true);
    EXPECT_EQ(control.at("transferred"), 2);
    EXPECT_EQ(lines[4].at("pipe"), 0x81);
    // A library keeps its log in the file only.
    EXPECT_TRUE(sim::log().controls.empty());
}

}  // namespace
}  // namespace vqr
