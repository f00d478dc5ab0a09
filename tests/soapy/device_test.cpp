// SPDX-License-Identifier: MIT
// The device against the simulated plug-in library, one fresh copy of the
// library per test (the simulated receiver reads its scenario once per
// loaded library): the faults that must surface as errors rather than
// hangs, a band switch while streaming, overflow (read and through direct
// buffer access), pieces lent and released in any order, and the
// one-receiver rule.
#include <gtest/gtest.h>

#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <SoapySDR/Logger.hpp>

#include "extio_client/default_plugin.h"
#include "soapy/plugin_choice.h"
#include "soapy/receiver_device.h"
#include "soapy/receiver_find.h"
#include "sim_library_fixture.h"

namespace vqrsoapy {
namespace {

namespace fs = std::filesystem;
using Sample = std::complex<float>;

// The counter pattern's sequence number of a decoded sample.
std::int64_t sequence(Sample s, bool bandA) {
    if (bandA) {
        return std::llround(s.real() * 16777216.0) + (std::llround(s.imag() * 16777216.0) << 24);
    }
    return (std::llround(s.real() * 32768.0) & 0xFFFF) | (std::llround(s.imag() * 32768.0) << 16);
}

class DeviceTest : public SimLibraryTest {
protected:
    // How the tests take samples: readStream, or direct buffer access with
    // each piece copied and released.
    enum class Method { ReadStream, DirectAccess };
    static const char* methodName(Method m) { return m == Method::ReadStream ? "readStream" : "direct access"; }

    // Reads `count` samples (direct access: at least, whole pieces), the
    // result codes other than data on the side.
    std::vector<Sample> read(ReceiverDevice& d, SoapySDR::Stream* s, std::size_t count, std::vector<int>* codes,
                             std::vector<std::size_t>* burstEnds = nullptr, Method method = Method::ReadStream) {
        std::vector<Sample> out;
        int attempts = 0;
        while (out.size() < count && ++attempts < 10'000) {
            int flags = 0;
            long long timeNs = 0;
            int r = 0;
            if (method == Method::ReadStream) {
                const std::size_t got = out.size();
                out.resize(got + std::min<std::size_t>(count - got, 12'288));
                void* buffs[] = {out.data() + got};
                r = d.readStream(s, buffs, out.size() - got, flags, timeNs, 500'000);
                out.resize(got + static_cast<std::size_t>(std::max(r, 0)));
            } else {
                std::size_t handle = 0;
                const void* buffs[] = {nullptr};
                r = d.acquireReadBuffer(s, handle, buffs, flags, timeNs, 500'000);
                if (r > 0) {
                    const auto* piece = static_cast<const Sample*>(buffs[0]);
                    out.insert(out.end(), piece, piece + r);
                    d.releaseReadBuffer(s, handle);
                }
            }
            if (r < 0) {
                if (codes) codes->push_back(r);
                if (r == SOAPY_SDR_TIMEOUT) break;
                continue;
            }
            if ((flags & SOAPY_SDR_END_BURST) && burstEnds) burstEnds->push_back(out.size());
        }
        return out;
    }
};

TEST_F(DeviceTest, OpenFailuresAreErrors) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* message;
    };
    const Case cases[] = {
        {"no receiver", R"({"devices": []})", "no receiver"},
        {"failed open", R"({"devices": [{"vendorId": "0x1721", "productId": "0x061B", "serial": 1, "openable": false}]})",
         "no receiver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoapySDR::Kwargs args = withScenario(c.scenario);
        try {
            ReceiverDevice device(args);
            ADD_FAILURE() << "the device opened";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        TearDown();
    }
    try {
        ReceiverDevice device(SoapySDR::Kwargs{{"plugin", "/nonexistent/libvqr2710_sim.so"}});
        ADD_FAILURE() << "the device opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load"), std::string::npos) << e.what();
    }
}

// No receiver behind a library that is not the simulated one: what a user
// can do first (connect, udev, group, plugin= for the simulated receiver),
// the plug-in's codes after it.
TEST_F(DeviceTest, NoReceiverSaysWhatToDoBeforeThePluginsCodes) {
    SoapySDR::Kwargs args = withScenario(R"({"devices": []})");
    const fs::path notSimulated = dir_ / "libvqr2710.so";
    fs::rename(args["plugin"], notSimulated);
    args["plugin"] = notSimulated.string();
    try {
        ReceiverDevice device(args);
        ADD_FAILURE() << "the device opened";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("vqr2710: no receiver: connect the receiver", 0), 0u) << what;
        for (const char* part : {"udev rule", "group plugdev", "give the device argument plugin="}) {
            EXPECT_NE(what.find(part), std::string::npos) << part << " in " << what;
        }
        const std::string codes = " (OpenHW returned false, open result OPEN_NOT_FOUND (-2))";
        ASSERT_GE(what.size(), codes.size());
        EXPECT_EQ(what.substr(what.size() - codes.size()), codes) << what;
    }
}

TEST_F(DeviceTest, RefusedReadsEndInATimeoutNotAHang) {
    ReceiverDevice device(withScenario(R"({"pacing": "free", "platformFaults": [{"kind": "readRefused"}]})"));
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
    std::vector<int> codes;
    EXPECT_TRUE(read(device, s, 1000, &codes).empty());
    EXPECT_EQ(codes, std::vector<int>{SOAPY_SDR_TIMEOUT});
    device.deactivateStream(s, 0, 0);
    device.closeStream(s);
}

// In free pacing the simulated receiver waits for its reader, so a lossless
// device sees every sample: the counter shows what the module lost.
void expectInOrder(const std::vector<Sample>& samples, bool bandA, std::size_t from = 0) {
    for (std::size_t k = from + 1; k < samples.size(); ++k) {
        if (sequence(samples[k], bandA) != sequence(samples[k - 1], bandA) + 1) {
            ADD_FAILURE() << "sample " << k << ": " << sequence(samples[k], bandA) << " after "
                          << sequence(samples[k - 1], bandA);
            return;
        }
    }
}

TEST_F(DeviceTest, ShortReadsKeepTheCounterInOrder) {
    SoapySDR::Kwargs args = withScenario(
        R"({"pacing": "free", "signal": {"source": "counter"}, "platformFaults": [{"kind": "readShort", "argument": 4096}]})");
    args["lossless"] = "true";
    ReceiverDevice device(args);
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
    std::vector<int> codes;
    const std::vector<Sample> got = read(device, s, 100'000, &codes);
    EXPECT_EQ(got.size(), 100'000u);
    EXPECT_TRUE(codes.empty());
    expectInOrder(got, false);
    device.closeStream(s);
}

TEST_F(DeviceTest, BandSwitchWhileStreamingEndsABurst) {
    for (Method method : {Method::ReadStream, Method::DirectAccess}) {
        SCOPED_TRACE(methodName(method));
        SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})");
        args["lossless"] = "true";
        args["buffers"] = "4";  // what was queued before the switch is read before it
        ReceiverDevice device(args);
        SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
        ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
        std::vector<std::size_t> ends;
        const std::vector<Sample> before = read(device, s, 50'000, nullptr, &ends, method);
        EXPECT_TRUE(ends.empty());
        expectInOrder(before, false);
        device.setSampleRate(SOAPY_SDR_RX, 0, 192'000);
        EXPECT_EQ(device.getSampleRate(SOAPY_SDR_RX, 0), 192'000);
        const std::vector<Sample> across = read(device, s, 400'000, nullptr, &ends, method);
        ASSERT_EQ(ends.size(), 1u) << "one burst end, at the switch";
        const std::vector<Sample> bandB(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(ends[0]));
        const std::vector<Sample> bandA(across.begin() + static_cast<std::ptrdiff_t>(ends[0]), across.end());
        ASSERT_FALSE(bandA.empty());
        expectInOrder(bandB, false);
        expectInOrder(bandA, true);
        // No marker sample between: the counter goes on across the switch.
        EXPECT_EQ(sequence(bandA.front(), true), sequence(bandB.back(), false) + 1);
        device.closeStream(s);
        TearDown();
    }
}

TEST_F(DeviceTest, ASlowReaderGetsOneOverflowThenTheStream) {
    for (Method method : {Method::ReadStream, Method::DirectAccess}) {
        SCOPED_TRACE(methodName(method));
        ReceiverDevice device(withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})"));
        const SoapySDR::ArgInfoList streamArgs = device.getStreamArgsInfo(SOAPY_SDR_RX, 0);
        ASSERT_EQ(streamArgs.size(), 1u);
        EXPECT_EQ(streamArgs[0].key, "buffers");
        EXPECT_EQ(streamArgs[0].value, "128");
        // The queue's depth is the stream's own argument.
        SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "4"}});
        ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
        // The callback goes on while nobody reads; the queue fills and drops.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<int> codes;
        const std::vector<Sample> queued = read(device, s, 4 * 12'288 - 4, &codes, nullptr, method);
        ASSERT_TRUE(codes.empty());
        EXPECT_EQ(queued.size(), 4 * 12'288 - 4u) << "the queued blocks but their marker samples, the last to its end";
        const std::vector<Sample> after = read(device, s, 12'288, &codes, nullptr, method);
        ASSERT_EQ(codes, std::vector<int>{SOAPY_SDR_OVERFLOW});
        ASSERT_FALSE(queued.empty());
        ASSERT_FALSE(after.empty());
        expectInOrder(queued, false);
        expectInOrder(after, false);
        // Only whole blocks are missing: those that found no buffer.
        const std::int64_t missing = sequence(after.front(), false) - sequence(queued.back(), false) - 1;
        EXPECT_GT(missing, 0);
        EXPECT_EQ(missing % 12'288, 0) << missing << " samples missing";
        EXPECT_LE(static_cast<std::uint64_t>(missing / 12'288), std::stoull(device.readSensor("blocks_dropped")));
        EXPECT_EQ(device.deactivateStream(s, 0, 0), 0);
        device.closeStream(s);
        TearDown();
    }
}

// Direct access lends the very stream that readStream copies: the two
// taken in turn from one stream give the counter without a gap.
TEST_F(DeviceTest, DirectAccessAndReadStreamTakeTheSameStream) {
    SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})");
    args["lossless"] = "true";
    ReceiverDevice device(args);
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "16"}});
    EXPECT_EQ(device.getNumDirectAccessBuffers(s), 16u);
    void* addrs[] = {nullptr};
    EXPECT_EQ(device.getDirectAccessBufferAddrs(s, 0, addrs), SOAPY_SDR_NOT_SUPPORTED);
    ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
    std::vector<int> codes;
    std::vector<Sample> all;
    for (int turn = 0; turn < 6; ++turn) {
        const std::vector<Sample> got =
            read(device, s, 30'001, &codes, nullptr, turn % 2 ? Method::DirectAccess : Method::ReadStream);
        ASSERT_GE(got.size(), 30'001u);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_TRUE(codes.empty());
    expectInOrder(all, false);
    EXPECT_EQ(sequence(all.front(), false), 0) << "opened at the first sample after the marker";
    device.closeStream(s);

    // Other formats are converted: no direct access.
    SoapySDR::Stream* cs16 = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CS16, {0}, {});
    EXPECT_EQ(device.getNumDirectAccessBuffers(cs16), 0u);
    std::size_t handle = 0;
    const void* buffs[] = {nullptr};
    int flags = 0;
    long long timeNs = 0;
    EXPECT_EQ(device.acquireReadBuffer(cs16, handle, buffs, flags, timeNs, 1000), SOAPY_SDR_NOT_SUPPORTED);
    device.closeStream(cs16);
}

// Pieces may be held while the stream goes on (the queue reuses every
// other buffer meanwhile), released in any order, after the stream is
// deactivated, or never: what they show stays as it was, and the close
// takes back the rest.
TEST_F(DeviceTest, DirectAccessPiecesHeldAndReleasedInAnyOrder) {
    SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})");
    args["lossless"] = "true";
    ReceiverDevice device(args);
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "24"}});
    ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
    struct Held {
        std::size_t handle;
        const Sample* at;
        std::vector<Sample> was;
    };
    std::vector<Held> held;
    for (int k = 0; k < 16; ++k) {
        std::size_t handle = 0;
        const void* buffs[] = {nullptr};
        int flags = 0;
        long long timeNs = 0;
        const int r = device.acquireReadBuffer(s, handle, buffs, flags, timeNs, 500'000);
        ASSERT_GT(r, 0);
        const auto* at = static_cast<const Sample*>(buffs[0]);
        held.push_back({handle, at, std::vector<Sample>(at, at + r)});
    }
    std::vector<int> codes;
    const std::vector<Sample> meanwhile = read(device, s, 300'000, &codes);  // through the other eight buffers
    EXPECT_TRUE(codes.empty());
    expectInOrder(meanwhile, false);
    for (const Held& h : held) EXPECT_EQ(std::vector<Sample>(h.at, h.at + h.was.size()), h.was);

    std::mt19937 random(5);
    std::shuffle(held.begin(), held.end(), random);
    for (std::size_t k = 0; k < 6; ++k) device.releaseReadBuffer(s, held[k].handle);
    EXPECT_EQ(device.deactivateStream(s, 0, 0), 0);
    for (std::size_t k = 6; k < 11; ++k) device.releaseReadBuffer(s, held[k].handle);
    for (std::size_t k = 11; k < held.size(); ++k) {
        EXPECT_EQ(std::vector<Sample>(held[k].at, held[k].at + held[k].was.size()), held[k].was);
    }
    device.closeStream(s);  // five never released
}
// SoapySDR's filters: a key of the find result that the arguments name
// must match, in find and in make, and while a device holds the receiver.
TEST_F(DeviceTest, FindAndMakeFilterByTheKeysFindReturns) {
    const SoapySDR::Kwargs args = withScenario("{}");
    auto with = [&](const char* key, const std::string& value) {
        SoapySDR::Kwargs a = args;
        a[key] = value;
        return a;
    };
    const SoapySDR::KwargsList all = findReceivers(args);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].at("serial"), "27100001");
    EXPECT_EQ(findReceivers(with("serial", "27100001")).size(), 1u);
    EXPECT_EQ(findReceivers(with("label", all[0].at("label"))).size(), 1u);
    EXPECT_EQ(findReceivers(with("lossless", "true")).size(), 1u) << "keys find does not return filter nothing";
    for (const auto& [key, value] : {std::pair{"serial", "1"}, {"label", "another"}, {"identity", "VQR2710 SN 1"}}) {
        EXPECT_TRUE(findReceivers(with(key, value)).empty()) << key;
    }
    try {
        std::unique_ptr<SoapySDR::Device> made(makeReceiver(with("serial", "1")));
        ADD_FAILURE() << "a receiver of another serial was made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no receiver with serial=1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("serial=27100001"), std::string::npos) << e.what();
    }
    std::unique_ptr<SoapySDR::Device> held(makeReceiver(with("serial", "27100001")));
    EXPECT_EQ(findReceivers(with("serial", "27100001")).size(), 1u);
    EXPECT_TRUE(findReceivers(with("serial", "1")).empty());
}

// find asks the library's probe, which reads the identity alone: a handful
// of requests in the simulator's log where an open makes tens of thousands
// (the FPGA image), and no bulk read. It lists what an open would; a library
// without the probe is opened instead; a receiver open in this process is
// listed from its open.
TEST_F(DeviceTest, FindReadsTheIdentityAloneAndListsAnOpenReceiver) {
    struct Case {
        const char* name;
        const char* library;
        bool probed;
    };
    const Case cases[] = {{"probe", VQR_SIM_PLUGIN, true},
                          {"library without the probe", VQR_SIM_PLUGIN_WITHOUT_PROBE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoapySDR::Kwargs args = withScenario("{}", 0, c.library);
        const fs::path logPath = dir_ / "find.jsonl";
        setenv("VQR_SIM_LOG", logPath.c_str(), 1);
        const SoapySDR::KwargsList found = findReceivers(args);
        unsetenv("VQR_SIM_LOG");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].at("serial"), "27100001");
        EXPECT_EQ(found[0].at("identity"), "VQR2710 SN 27100001");
        EXPECT_EQ(found[0].at("label"), "VQR2710 SN 27100001 via libvqr2710_sim.so");

        std::ifstream log(logPath);
        std::size_t events = 0, reads = 0;
        for (std::string line; std::getline(log, line);) {
            ++events;
            if (line.find(R"("event":"read")") != std::string::npos) ++reads;
        }
        if (c.probed) {
            EXPECT_LE(events, 10u);
            EXPECT_EQ(reads, 0u);
        } else {
            EXPECT_GT(events, 10'000u) << "the fall-back is a whole open, the FPGA image among it";
        }

        std::unique_ptr<SoapySDR::Device> held(makeReceiver(args));
        EXPECT_EQ(static_cast<ReceiverDevice&>(*held).findResult(), found[0]) << "find lists what the open reads";
        EXPECT_EQ(findReceivers(args), found) << "the open receiver is listed";
        held.reset();
        TearDown();
    }
    for (const char* scenario : {R"({"devices": []})",
                                 R"({"devices": [{"vendorId": "0x1721", "productId": "0x061B", "openable": false}]})"}) {
        SCOPED_TRACE(scenario);
        EXPECT_TRUE(findReceivers(withScenario(scenario)).empty());
        TearDown();
    }
}

// A library that does not load is a reason worth a warning; no receiver is
// the usual answer of find and stays a debug message.
TEST_F(DeviceTest, FindSaysInTheLogWhyThePluginDoesNotLoad) {
    static std::vector<std::pair<SoapySDRLogLevel, std::string>> logged;
    logged.clear();
    SoapySDR::registerLogHandler([](const SoapySDRLogLevel level, const char* message) {
        logged.emplace_back(level, message);
    });
    SoapySDR::setLogLevel(SOAPY_SDR_INFO);
    EXPECT_TRUE(findReceivers({{"plugin", "/nonexistent/libvqr2710.so"}}).empty());
    EXPECT_TRUE(findReceivers(withScenario(R"({"devices": []})")).empty());
    SoapySDR::registerLogHandler(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, SOAPY_SDR_WARNING);
    EXPECT_NE(logged[0].second.find("cannot load the plug-in library '/nonexistent/libvqr2710.so'"),
              std::string::npos)
        << logged[0].second;
    EXPECT_NE(logged[0].second.find("VQR_SOAPY_PLUGIN"), std::string::npos) << logged[0].second;
}

TEST_F(DeviceTest, OneReceiverPerProcess) {
    ReceiverDevice device(withScenario("{}"));
    EXPECT_EQ(device.findResult().at("serial"), "27100001");
    // The stored correction is the receiver's; the session's starts at 0.
    EXPECT_EQ(device.getHardwareInfo().at("clock_correction_ppm"), "1.693");
    EXPECT_EQ(device.getFrequencyCorrection(SOAPY_SDR_RX, 0), 0.0);
    try {
        ReceiverDevice second(device.findResult());
        ADD_FAILURE() << "a second device opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("one receiver per process"), std::string::npos) << e.what();
    }
    // The settings go through to the plug-in and read back.
    device.writeSetting("clock_correction", "false");
    EXPECT_EQ(device.readSetting("clock_correction"), "false");
    EXPECT_EQ(device.getFrequencyCorrection(SOAPY_SDR_RX, 0), 0.0);
}

// Clients ask about every direction and channel unprompted (CubicSDR asks
// for the TX antennas at start): what the receiver lacks answers empty, as
// SoapySDR's defaults do, while settings and streams for it are refused.
TEST_F(DeviceTest, AMissingDirectionOrChannelAnswersEmpty) {
    ReceiverDevice d(withScenario("{}"));
    struct Place {
        int direction;
        size_t channel;
    };
    for (const Place p : {Place{SOAPY_SDR_TX, 0}, Place{SOAPY_SDR_RX, 1}, Place{SOAPY_SDR_TX, 1}}) {
        SCOPED_TRACE(std::to_string(p.direction) + "/" + std::to_string(p.channel));
        const int dir = p.direction;
        const size_t ch = p.channel;
        EXPECT_TRUE(d.listAntennas(dir, ch).empty());
        EXPECT_EQ(d.getAntenna(dir, ch), "");
        EXPECT_TRUE(d.listGains(dir, ch).empty());
        EXPECT_TRUE(d.listFrequencies(dir, ch).empty());
        EXPECT_TRUE(d.getFrequencyRange(dir, ch).empty());
        EXPECT_TRUE(d.getFrequencyRange(dir, ch, "RF").empty());
        EXPECT_EQ(d.getFrequency(dir, ch), 0.0);
        EXPECT_EQ(d.getFrequencyCorrection(dir, ch), 0.0);
        EXPECT_TRUE(d.listSampleRates(dir, ch).empty());
        EXPECT_TRUE(d.getSampleRateRange(dir, ch).empty());
        EXPECT_EQ(d.getSampleRate(dir, ch), 0.0);
        EXPECT_TRUE(d.listBandwidths(dir, ch).empty());
        EXPECT_TRUE(d.getBandwidthRange(dir, ch).empty());
        EXPECT_EQ(d.getBandwidth(dir, ch), 0.0);
        EXPECT_TRUE(d.getStreamFormats(dir, ch).empty());
        EXPECT_TRUE(d.getStreamArgsInfo(dir, ch).empty());
        double fullScale = 0;
        EXPECT_EQ(d.getNativeStreamFormat(dir, ch, fullScale), SOAPY_SDR_CF32);
        EXPECT_THROW(d.setFrequency(dir, ch, 7e6, {}), std::runtime_error);
        EXPECT_THROW(d.setSampleRate(dir, ch, 192e3), std::runtime_error);
        EXPECT_THROW(d.setBandwidth(dir, ch, 192e3), std::runtime_error);
        EXPECT_THROW(d.setupStream(dir, SOAPY_SDR_CF32, {ch}, {}), std::runtime_error);
    }
    EXPECT_EQ(d.getNumChannels(SOAPY_SDR_TX), 0u);
    // The one RX channel is unchanged by the questions above.
    EXPECT_EQ(d.listAntennas(SOAPY_SDR_RX, 0), std::vector<std::string>{"RX"});
    EXPECT_EQ(d.listSampleRates(SOAPY_SDR_RX, 0).size(), vqrdsp::offeredRates().size());
    EXPECT_EQ(d.getFrequencyRange(SOAPY_SDR_RX, 0).size(), 1u);
    EXPECT_EQ(d.getStreamFormats(SOAPY_SDR_RX, 0).size(), 3u);
    EXPECT_EQ(d.getSampleRate(SOAPY_SDR_RX, 0), 6'144'000.0);
}

// A frequency out of range is tuned to the nearest one in range, with a
// warning, and getFrequency tells what was tuned; clients set their own
// default (100 MHz) before anything else and end on a throw.
TEST_F(DeviceTest, AFrequencyOutOfRangeTunesTheNearestInRange) {
    static std::vector<std::pair<SoapySDRLogLevel, std::string>> logged;
    ReceiverDevice d(withScenario("{}"));
    struct Case {
        double asked;
        double tuned;
        bool warned;
    };
    const Case cases[] = {
        {100e6, 61'440'000, true}, {7e6, 7e6, false}, {-1.0, 0, true}, {1e300, 61'440'000, true},
        {61'440'000, 61'440'000, false}, {0, 0, false}, {61'440'001, 61'440'000, true},
    };
    SoapySDR::registerLogHandler([](const SoapySDRLogLevel level, const char* message) {
        logged.emplace_back(level, message);
    });
    SoapySDR::setLogLevel(SOAPY_SDR_INFO);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        logged.clear();
        EXPECT_NO_THROW(d.setFrequency(SOAPY_SDR_RX, 0, c.asked, {}));
        EXPECT_EQ(d.getFrequency(SOAPY_SDR_RX, 0), c.tuned);
        ASSERT_EQ(logged.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(logged[0].first, SOAPY_SDR_WARNING);
            EXPECT_NE(logged[0].second.find("outside the tuning range"), std::string::npos) << logged[0].second;
        }
    }
    SoapySDR::registerLogHandler(nullptr);
    EXPECT_THROW(d.setFrequency(SOAPY_SDR_RX, 0, std::nan(""), {}), std::runtime_error);
}

// The hardware info tells the versions and which FPGA image the library
// sends, from the library file's build record.
TEST_F(DeviceTest, HardwareInfoTellsTheVersionsAndTheFpgaImage) {
    ReceiverDevice device(withScenario("{}"));
    const SoapySDR::Kwargs info = device.getHardwareInfo();
    EXPECT_EQ(info.at("module_version"), VQR_VERSION);
    EXPECT_EQ(info.at("plugin_version"), VQR_VERSION);
    EXPECT_EQ(info.at("fpga_image"), VQR_FPGA_IMAGE_KIND);
    EXPECT_EQ(info.at("fpga_image_placeholder"), std::string(VQR_FPGA_IMAGE_KIND) == "placeholder" ? "true" : "false");
}

// The device argument, then the module's own variable, then every host's.
TEST_F(DeviceTest, PluginChoiceHonoursTheArgumentAndBothVariables) {
    struct Case {
        const char* argument;
        const char* soapyVariable;
        const char* hostVariable;
        const char* chosen;
    };
    const Case cases[] = {
        {"/a/arg.so", "/a/soapy.so", "/a/host.so", "/a/arg.so"},
        {nullptr, "/a/soapy.so", "/a/host.so", "/a/soapy.so"},
        {nullptr, nullptr, "/a/host.so", "/a/host.so"},
        {"", "", "/a/host.so", "/a/host.so"},
    };
    for (const Case& c : cases) {
        SoapySDR::Kwargs args;
        if (c.argument) args["plugin"] = c.argument;
        c.soapyVariable ? setenv(PLUGIN_ENV, c.soapyVariable, 1) : unsetenv(PLUGIN_ENV);
        setenv(extio_client::PLUGIN_ENV, c.hostVariable, 1);
        EXPECT_EQ(choosePlugin(args), c.chosen);
    }
    unsetenv(PLUGIN_ENV);
    unsetenv(extio_client::PLUGIN_ENV);
    // Neither: the installed plug-in directory's library when it exists,
    // else the bare name for the loader's search.
    const std::string chosen = choosePlugin({});
    EXPECT_TRUE(chosen == DEFAULT_PLUGIN || chosen.ends_with(std::string("/vqr2710/") + DEFAULT_PLUGIN)) << chosen;
}


// The frequency of the one tone in `x`, from its phase's advance: far
// finer than an FFT's bins, for a clean tone.
double toneHz(const std::vector<Sample>& x, double rate) {
    double turned = 0.0;
    for (std::size_t k = 1; k < x.size(); ++k) turned += std::arg(x[k] * std::conj(x[k - 1]));
    return turned / (2.0 * M_PI * static_cast<double>(x.size() - 1)) * rate;
}

// A receiver whose clock runs 25 ppm fast and has no stored correction:
// the session's correction, set either way, moves the carrier at
// 7,010,000 Hz back to 10 kHz above the 7,000,000 Hz tuned. What stays is
// the sample rate's own error, 25 ppm of the 10 kHz (0.25 Hz), and the
// LO's whole hertz and the word's single precision: within 1 Hz.
TEST_F(DeviceTest, FrequencyCorrectionPutsTheCarrierWhereTuningSays) {
    SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "memory": {"clockCorrection": 0},
        "signal": {"source": "scene", "carriers": [{"frequencyHz": 7010000, "levelDbfs": -20}],
                   "noiseDbfs": null, "clockPpm": 25}})");
    args["lossless"] = "true";
    ReceiverDevice device(args);
    EXPECT_TRUE(device.hasFrequencyCorrection(SOAPY_SDR_RX, 0));
    EXPECT_EQ(device.listFrequencies(SOAPY_SDR_RX, 0), (std::vector<std::string>{"RF", "CORR"}));
    const SoapySDR::RangeList range = device.getFrequencyRange(SOAPY_SDR_RX, 0, "CORR");
    ASSERT_EQ(range.size(), 1u);
    EXPECT_EQ(range[0].minimum(), -100.0);
    EXPECT_EQ(range[0].maximum(), 100.0);
    device.setFrequency(SOAPY_SDR_RX, 0, 7e6, {});
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});

    struct Case {
        const char* name;
        double ppm;
        bool asComponent;   // through the CORR component rather than setFrequencyCorrection
        double expectedHz;  // (10 kHz - the LO's error) / (1 + 25 ppm)
    };
    const double slow = 1.0 + 25e-6;
    const Case cases[] = {
        {"no correction", 0.0, false, (10'000.0 - 175.0) / slow},
        {"the clock's error", 25.0, false, 10'000.0 / slow},
        {"the clock's error as CORR", 25.0, true, 10'000.0 / slow},
        {"the wrong sign", -25.0, false, (10'000.0 - 7e6 * (slow / (1.0 - 25e-6) - 1.0)) / slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set while tuned: the receiver is retuned at once.
        if (c.asComponent) {
            device.setFrequency(SOAPY_SDR_RX, 0, "CORR", c.ppm, {});
        } else {
            device.setFrequencyCorrection(SOAPY_SDR_RX, 0, c.ppm);
        }
        EXPECT_EQ(device.getFrequencyCorrection(SOAPY_SDR_RX, 0), c.ppm);
        EXPECT_EQ(device.getFrequency(SOAPY_SDR_RX, 0, "CORR"), c.ppm);
        EXPECT_EQ(device.getFrequency(SOAPY_SDR_RX, 0), 7e6) << "the frequency tuned to, not the LO asked";
        ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
        const std::vector<Sample> x = read(device, s, 200'000, nullptr);
        device.deactivateStream(s, 0, 0);
        ASSERT_EQ(x.size(), 200'000u);
        const double measured = toneHz(x, 6.144e6);
        std::printf("%s: the carrier at %+.3f Hz, expected %+.3f Hz\n", c.name, measured, c.expectedHz);
        EXPECT_NEAR(measured, c.expectedHz, 1.0);
    }
    // Beyond what a working clock can be off: refused, the correction kept.
    EXPECT_THROW(device.setFrequencyCorrection(SOAPY_SDR_RX, 0, 150.0), std::runtime_error);
    EXPECT_THROW(device.setFrequency(SOAPY_SDR_RX, 0, "CORR", -101.0, {}), std::runtime_error);
    EXPECT_EQ(device.getFrequencyCorrection(SOAPY_SDR_RX, 0), -25.0);
    device.closeStream(s);
}

// The level in dBFS of the samples at `hz` (a tone of amplitude 1 reads 0),
// through a 4-term Blackman-Harris window: its sidelobes stay 92 dB down,
// so a strong tone elsewhere does not hide a weak one.
double levelDbfs(const std::vector<Sample>& x, double rate, double hz) {
    const std::size_t n = x.size();
    std::complex<double> sum = 0;
    double weights = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        sum += w * std::complex<double>(x[k]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(k) / rate);
        weights += w;
    }
    return 10.0 * std::log10(std::norm(sum) / (weights * weights));
}

// Every rate through the module, from the simulator's scene: a carrier in
// the band (0.15 of the rate above the LO, -20 dBFS) at its level and at
// its frequency, and one 0.7 of the rate below the LO (-10 dBFS), which
// the decimation would fold to 0.3 of the rate above it, rejected by at
// least 90 dB. The bandwidth is the passband, 80 % of the rate; a rate not
// offered is refused with the list.
TEST_F(DeviceTest, EveryRateHasTheCarrierInItsBandAndRejectsWhatWouldFold) {
    const double rates[] = {48'000, 96'000, 192'000, 384'000, 768'000, 1'536'000, 3'072'000, 6'144'000};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        const bool decimated = rate != 192'000 && rate != 6'144'000;
        auto carrier = [](double hz, int dbfs) {
            return R"({"frequencyHz": )" + std::to_string(hz) + R"(, "levelDbfs": )" + std::to_string(dbfs) + "}";
        };
        std::string carriers = carrier(7e6 + 0.15 * rate, -20);
        if (decimated) carriers += ", " + carrier(7e6 - 0.7 * rate, -10);
        SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "scene", "noiseDbfs": -110,
            "carriers": [)" + carriers + "]}}");
        args["lossless"] = "true";
        ReceiverDevice device(args);
        device.setSampleRate(SOAPY_SDR_RX, 0, rate);
        device.setFrequency(SOAPY_SDR_RX, 0, 7e6, {});
        EXPECT_EQ(device.getSampleRate(SOAPY_SDR_RX, 0), rate);
        EXPECT_EQ(device.getBandwidth(SOAPY_SDR_RX, 0), 0.8 * rate);
        SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
        ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
        std::vector<int> codes;
        std::vector<Sample> x = read(device, s, 2048 + 8192, &codes);
        device.deactivateStream(s, 0, 0);
        device.closeStream(s);
        EXPECT_TRUE(codes.empty());
        ASSERT_EQ(x.size(), 2048u + 8192);
        x.erase(x.begin(), x.begin() + 2048);  // the chain's start after the opening marker
        const double bin = rate / 8192;
        const double inBand = levelDbfs(x, rate, 0.15 * rate);
        EXPECT_NEAR(inBand, -20.0, 0.2);
        for (double away : {-12.0, 12.0}) EXPECT_LT(levelDbfs(x, rate, 0.15 * rate + away * bin), -100.0) << away;
        if (decimated) {
            const double folded = levelDbfs(x, rate, 0.3 * rate);
            std::printf("%.0f S/s: the carrier at %.2f dBFS, the folded one %.1f dB below its level\n", rate, inBand,
                        -10.0 - folded);
            EXPECT_LT(folded, -10.0 - 90.0);
        }
        TearDown();
    }
    ReceiverDevice device(withScenario("{}"));
    try {
        device.setSampleRate(SOAPY_SDR_RX, 0, 2.4e6);
        ADD_FAILURE() << "2.4 MS/s taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("sample rate 2400000 is not offered (48000, 96000, 192000 (band A), "
                                             "384000, 768000, 1536000, 3072000, 6144000 (band B))"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(device.getSampleRate(SOAPY_SDR_RX, 0), 6'144'000) << "the rate kept";
}

// A switch from a decimated rate of band B to one of band A while
// streaming: one end of burst, the carrier where it belongs at each rate
// on its side, and no marker sample in between (the run passed the
// decimation undecimated, and the reader took it out).
TEST_F(DeviceTest, ASwitchBetweenDecimatedRatesEndsOneBurst) {
    SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "scene", "noiseDbfs": -110,
        "carriers": [{"frequencyHz": 7007200, "levelDbfs": -20}]}})");
    args["lossless"] = "true";
    args["buffers"] = "4";  // what was queued before the switch is read before it
    ReceiverDevice device(args);
    device.setSampleRate(SOAPY_SDR_RX, 0, 384'000);
    device.setFrequency(SOAPY_SDR_RX, 0, 7e6, {});
    SoapySDR::Stream* s = device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(device.activateStream(s, 0, 0, 0), 0);
    std::vector<std::size_t> ends;
    const std::vector<Sample> before = read(device, s, 20'000, nullptr, &ends);
    EXPECT_TRUE(ends.empty());
    device.setSampleRate(SOAPY_SDR_RX, 0, 48'000);
    EXPECT_EQ(device.getSampleRate(SOAPY_SDR_RX, 0), 48'000);
    const std::vector<Sample> across = read(device, s, 200'000, nullptr, &ends);
    device.closeStream(s);
    ASSERT_EQ(ends.size(), 1u) << "one burst end, at the switch";
    std::vector<Sample> tail384 = before;  // the stream at 384,000 up to the switch
    tail384.insert(tail384.end(), across.begin(), across.begin() + static_cast<std::ptrdiff_t>(ends[0]));
    const std::vector<Sample> after(across.begin() + static_cast<std::ptrdiff_t>(ends[0]) + 2048, across.end());
    ASSERT_GE(tail384.size(), 8192u);
    ASSERT_GE(after.size(), 8192u);
    const std::vector<Sample> last384(tail384.end() - 8192, tail384.end());
    const std::vector<Sample> first48(after.begin(), after.begin() + 8192);
    EXPECT_NEAR(levelDbfs(last384, 384'000, 7'200), -20.0, 0.2);
    EXPECT_NEAR(levelDbfs(first48, 48'000, 7'200), -20.0, 0.2);
    float largest = 0;
    for (const auto* part : {&before, &across}) {
        for (const Sample& x : *part) largest = std::max({largest, std::abs(x.real()), std::abs(x.imag())});
    }
    EXPECT_LT(largest, 0.5f) << "a marker sample (full scale) reached the reader";
}

}  // namespace
}  // namespace vqrsoapy
