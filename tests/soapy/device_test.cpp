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
    EXPECT_NEAR(device.getFrequencyCorrection(SOAPY_SDR_RX, 0), 208.0 / 122.88, 1e-9);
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
    EXPECT_THROW(device.setFrequency(SOAPY_SDR_RX, 0, 70e6, {}), std::runtime_error);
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

}  // namespace
}  // namespace vqrsoapy
