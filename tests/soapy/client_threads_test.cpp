// SPDX-License-Identifier: MIT
// The module as SDR clients drive it: through SoapySDR's Device interface
// only, a reader thread inside readStream or holding pieces from
// acquireReadBuffer, and control threads that restart, close, unmake,
// switch the band and write settings meanwhile. The counter pattern is
// checked sample by sample: nothing out of order or repeated, every jump
// explained by a restart or a reported overflow (and each overflow logged
// as "O"); a reader blocked at a deactivation, a close or an unmake comes
// back at once. A receiver unplugged mid-stream is a stream error, said
// once in the log, and a receiver plugged in again opens. Also under
// ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim_library_fixture.h"
#include "soapy/receiver_find.h"

namespace vqrsoapy {
namespace {

using Sample = std::complex<float>;
using Clock = std::chrono::steady_clock;

// The counter pattern's sequence number of a decoded sample, modulo 2^32.
std::uint32_t sequence(Sample s, bool bandA) {
    if (bandA) {
        return static_cast<std::uint32_t>(std::llround(s.real() * 16777216.0) +
                                          (std::llround(s.imag() * 16777216.0) << 24));
    }
    return static_cast<std::uint32_t>((std::llround(s.real() * 32768.0) & 0xFFFF) |
                                      (std::llround(s.imag() * 32768.0) << 16));
}

// What a reader saw of the counter, call by call. Within one call every
// sample follows the one before; between calls the counter goes on or
// jumps forward (a restart, an overflow), never back.
struct CounterCheck {
    bool bandA = false;
    bool started = false;
    std::uint32_t last = 0;
    std::atomic<std::uint64_t> samples{0};     // also watched by the test's thread
    std::uint64_t jumps = 0;
    std::uint64_t overflows = 0;
    std::atomic<std::uint64_t> burstEnds{0};   // also watched by the test's thread
    std::uint64_t faults = 0;
    std::string firstFault;

    void fault(const std::string& what) {
        if (faults++ == 0) firstFault = what;
    }
    void take(const Sample* s, std::size_t n, bool endsBurst) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t v = sequence(s[k], bandA);
            if (started) {
                const std::uint32_t step = v - last;
                if (step != 1) {
                    if (k > 0 || step == 0 || step >= 0x80000000u) {
                        fault("sample " + std::to_string(samples + k) + " of a call's " + std::to_string(n) +
                              " at " + std::to_string(k) + ": " + std::to_string(v) + " after " + std::to_string(last));
                    } else {
                        ++jumps;
                    }
                }
            }
            started = true;
            last = v;
        }
        samples += n;
        if (endsBurst) {
            ++burstEnds;
            bandA = !bandA;  // the control thread alternates the bands
        }
    }
};

// The SSI messages in SoapySDR's log, counted.
std::atomic<int> overflowMarks{0};
std::mutex loggedMutex;
std::vector<std::pair<SoapySDRLogLevel, std::string>> logged;

class LogCapture {
public:
    LogCapture() {
        overflowMarks = 0;
        {
            std::lock_guard lock(loggedMutex);
            logged.clear();
        }
        SoapySDR::setLogLevel(SOAPY_SDR_SSI);
        SoapySDR::registerLogHandler([](const SoapySDRLogLevel level, const char* message) {
            if (level == SOAPY_SDR_SSI) {
                if (std::string(message) == "O") ++overflowMarks;
                return;
            }
            std::lock_guard lock(loggedMutex);
            logged.emplace_back(level, message);
        });
    }
    ~LogCapture() {
        SoapySDR::registerLogHandler(nullptr);
        SoapySDR::setLogLevel(SOAPY_SDR_INFO);
    }
    static std::vector<std::string> at(SoapySDRLogLevel level) {
        std::lock_guard lock(loggedMutex);
        std::vector<std::string> out;
        for (const auto& [l, m] : logged) {
            if (l == level) out.push_back(m);
        }
        return out;
    }
};

enum class Method { ReadStream, PacketReads, DirectAccess };

const char* methodName(Method m) {
    switch (m) {
        case Method::ReadStream: return "readStream";
        case Method::PacketReads: return "packet-sized readStream";
        case Method::DirectAccess: return "direct access";
    }
    return "";
}

// The reader thread's loop: reads until `stop`, the codes counted into
// `check`. Direct access holds up to three pieces and releases them in a
// shuffled order, each checked when it is taken and again before it goes
// back.
void readUntil(SoapySDR::Device& d, SoapySDR::Stream* s, Method method, const std::atomic<bool>& stop,
               CounterCheck& check, std::vector<int>& otherCodes) {
    std::vector<Sample> buffer(method == Method::PacketReads ? 1'024 : 30'000);
    struct Held {
        std::size_t handle;
        const Sample* at;
        std::vector<Sample> was;
    };
    std::deque<Held> held;
    std::mt19937 random(7);
    while (!stop.load()) {
        int flags = 0;
        long long timeNs = 0;
        int r = 0;
        if (method == Method::DirectAccess) {
            std::size_t handle = 0;
            const void* buffs[] = {nullptr};
            r = d.acquireReadBuffer(s, handle, buffs, flags, timeNs, 100'000);
            if (r > 0) {
                const auto* at = static_cast<const Sample*>(buffs[0]);
                check.take(at, static_cast<std::size_t>(r), (flags & SOAPY_SDR_END_BURST) != 0);
                held.push_back({handle, at, std::vector<Sample>(at, at + r)});
                if (held.size() > 3) {
                    std::swap(held[random() % held.size()], held.front());
                    const Held& h = held.front();
                    if (!std::equal(h.was.begin(), h.was.end(), h.at)) check.fault("a held piece changed");
                    d.releaseReadBuffer(s, h.handle);
                    held.pop_front();
                }
            }
        } else {
            void* buffs[] = {buffer.data()};
            if (method == Method::PacketReads) flags = SOAPY_SDR_ONE_PACKET;
            r = d.readStream(s, buffs, buffer.size(), flags, timeNs, 100'000);
            if (r > 0) check.take(buffer.data(), static_cast<std::size_t>(r), (flags & SOAPY_SDR_END_BURST) != 0);
        }
        if (r == SOAPY_SDR_OVERFLOW) {
            ++check.overflows;
        } else if (r < 0 && r != SOAPY_SDR_TIMEOUT) {
            otherCodes.push_back(r);
        }
    }
    for (const Held& h : held) d.releaseReadBuffer(s, h.handle);
}

class ClientThreadsTest : public SimLibraryTest {};

// SoapyRemote's server reads on its worker thread from setupStream on and
// activates and deactivates on its request thread.
TEST_F(ClientThreadsTest, RestartsFromAControlThreadKeepTheCounter) {
    for (Method method : {Method::ReadStream, Method::PacketReads, Method::DirectAccess}) {
        SCOPED_TRACE(methodName(method));
        LogCapture log;
        SoapySDR::Device* d = makeReceiver(withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})"));
        SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "16"}});
        std::atomic<bool> stop{false};
        CounterCheck check;
        std::vector<int> otherCodes;
        std::thread reader([&] { readUntil(*d, s, method, stop, check, otherCodes); });
        constexpr int RESTARTS = 60;
        ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
        for (int k = 0; k < RESTARTS; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(k % 3));
            EXPECT_EQ(d->deactivateStream(s, 0, 0), 0);
            if (k % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(d->activateStream(s, 0, 0, 0), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        reader.join();
        d->deactivateStream(s, 0, 0);
        d->closeStream(s);
        delete d;
        EXPECT_EQ(check.faults, 0u) << check.firstFault;
        EXPECT_GT(check.samples.load(), 100'000u);
        EXPECT_LE(check.jumps, RESTARTS + check.overflows);
        EXPECT_EQ(check.burstEnds, 0u) << "no band switch was asked for";
        EXPECT_TRUE(otherCodes.empty());
        EXPECT_EQ(overflowMarks.load(), static_cast<int>(check.overflows));
        TearDown();
    }
}

// Tuning, settings and sensors from one thread, band switches from
// another, while the reader reads: every switch ends a burst, and the
// counter goes on across it in the new band's format.
TEST_F(ClientThreadsTest, BandSwitchesAndSettingsFromOtherThreads) {
    for (Method method : {Method::ReadStream, Method::DirectAccess}) {
        SCOPED_TRACE(methodName(method));
        SoapySDR::Kwargs args = withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})");
        args["lossless"] = "true";
        SoapySDR::Device* d = makeReceiver(args);
        SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "8"}});
        ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
        std::atomic<bool> stop{false};
        CounterCheck check;
        std::vector<int> otherCodes;
        std::thread reader([&] { readUntil(*d, s, method, stop, check, otherCodes); });
        std::atomic<bool> switching{true};
        std::thread settings([&] {
            for (int k = 0; switching.load(); ++k) {
                d->setFrequency(SOAPY_SDR_RX, 0, 1e6 + 1e5 * (k % 50), {});
                d->writeSetting("clock_correction", k % 2 ? "true" : "false");
                d->readSensor("blocks_delivered");
                d->readSensor("device_status");
                d->getFrequency(SOAPY_SDR_RX, 0);
            }
        });
        // Each switch once the reader has seen the one before, the first
        // once it has seen the opening: the plug-in decodes each marker run
        // in the band last asked for, so a run that it decodes only after
        // the next switch was asked for opens that band instead.
        const auto opened = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < opened && check.samples.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        constexpr int SWITCHES = 12;
        for (int k = 0; k < SWITCHES; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            d->setSampleRate(SOAPY_SDR_RX, 0, k % 2 ? 6'144'000 : 192'000);
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < until && check.burstEnds.load() < static_cast<std::uint64_t>(k + 1)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        switching = false;
        settings.join();
        stop = true;
        reader.join();
        d->closeStream(s);
        delete d;
        EXPECT_EQ(check.faults, 0u) << check.firstFault;
        EXPECT_EQ(check.burstEnds, static_cast<std::uint64_t>(SWITCHES));
        EXPECT_EQ(check.jumps, 0u);
        EXPECT_EQ(check.overflows, 0u);
        EXPECT_TRUE(otherCodes.empty());
        TearDown();
    }
}

// A reader blocked inside readStream or acquireReadBuffer, with its
// timeout far ahead, while another thread deactivates the stream, closes
// it or unmakes the device: it comes back at once, with the samples it
// had, a timeout or an error, and nothing it touches has gone.
TEST_F(ClientThreadsTest, AReaderInsideComesBackAtADeactivationCloseOrUnmake) {
    enum class Call { Deactivate, Close, Unmake };
    struct Case {
        const char* name;
        const char* scenario;
        Call call;
        Method method;
        std::vector<int> allowed;  // what the blocked call may return, besides samples
    };
    const char* stalled = R"({"pacing": "free", "platformFaults": [{"kind": "readStalled"}]})";
    const char* streaming = R"({"pacing": "realTime", "signal": {"source": "counter"}})";  // made lossless
    const Case cases[] = {
        {"stalled, deactivate", stalled, Call::Deactivate, Method::ReadStream, {SOAPY_SDR_TIMEOUT}},
        {"stalled, close", stalled, Call::Close, Method::ReadStream, {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
        {"stalled, unmake", stalled, Call::Unmake, Method::ReadStream, {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
        {"stalled, acquire, close", stalled, Call::Close, Method::DirectAccess,
         {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
        {"stalled, acquire, unmake", stalled, Call::Unmake, Method::DirectAccess,
         {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
        {"streaming, deactivate", streaming, Call::Deactivate, Method::ReadStream, {SOAPY_SDR_TIMEOUT}},
        {"streaming, close", streaming, Call::Close, Method::ReadStream, {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
        {"streaming, unmake", streaming, Call::Unmake, Method::ReadStream,
         {SOAPY_SDR_TIMEOUT, SOAPY_SDR_STREAM_ERROR}},
    };
    constexpr long FAR_TIMEOUT_US = 20'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoapySDR::Kwargs args = withScenario(c.scenario);
        // A slow reader (a sanitizer's) sees no overflow, which would end
        // its read early.
        args["lossless"] = "true";
        SoapySDR::Device* d = makeReceiver(args);
        SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
        ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
        // Band B in real time: the read wants seconds of samples.
        std::vector<Sample> buffer(c.method == Method::ReadStream ? 20'000'000 : 0);
        std::atomic<bool> back{false};
        int result = 0;
        Clock::time_point returned;
        std::thread reader([&] {
            int flags = 0;
            long long timeNs = 0;
            if (c.method == Method::DirectAccess) {
                std::size_t handle = 0;
                const void* buffs[] = {nullptr};
                result = d->acquireReadBuffer(s, handle, buffs, flags, timeNs, FAR_TIMEOUT_US);
            } else {
                void* buffs[] = {buffer.data()};
                result = d->readStream(s, buffs, buffer.size(), flags, timeNs, FAR_TIMEOUT_US);
            }
            returned = Clock::now();
            back = true;
        });
        // Inside and waiting by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(back.load());
        const auto called = Clock::now();
        switch (c.call) {
            case Call::Deactivate: EXPECT_EQ(d->deactivateStream(s, 0, 0), 0); break;
            case Call::Close: d->closeStream(s); break;
            case Call::Unmake: delete d; break;
        }
        reader.join();
        EXPECT_LT(returned - called, std::chrono::seconds(2));
        if (result <= 0) {
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), result), c.allowed.end()) << result;
        }
        if (c.call == Call::Deactivate) d->closeStream(s);
        if (c.call != Call::Unmake) delete d;
        TearDown();
    }
}

// A stream of this device after closeStream, and a device made again at
// once: repeated closes and unmakes while the reader runs leave nothing
// behind.
TEST_F(ClientThreadsTest, ClosesAndUnmakesWhileTheReaderRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SoapySDR::Device* d = makeReceiver(withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})"));
        for (int turn = 0; turn < 4; ++turn) {
            SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {{"buffers", "8"}});
            ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
            std::atomic<bool> stop{false};
            CounterCheck check;
            std::vector<int> otherCodes;
            std::thread reader([&] { readUntil(*d, s, turn % 2 ? Method::DirectAccess : Method::ReadStream, stop,
                                               check, otherCodes); });
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < until && check.samples.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The reader still calls, with a stream that is gone, and
            // checks the pieces it holds: they stay as they were.
            d->closeStream(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop = true;
            reader.join();
            EXPECT_EQ(check.faults, 0u) << check.firstFault;
            EXPECT_GT(check.samples.load(), 0u);
            for (int code : otherCodes) EXPECT_EQ(code, SOAPY_SDR_STREAM_ERROR);
        }
        delete d;
        TearDown();
    }
}

// A receiver unplugged mid-stream: the reader gets a stream error, not
// timeouts for ever; the log says once why; a receiver plugged in again
// opens and streams.
TEST_F(ClientThreadsTest, AnUnpluggedReceiverIsAStreamErrorAndAReturnedOneOpens) {
    LogCapture log;
    SoapySDR::Device* d = makeReceiver(withScenario(
        R"({"pacing": "realTime", "signal": {"source": "counter"}, "platformFaults": [{"kind": "removal", "occurrence": 200}]})"));
    SoapySDR::Stream* s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
    std::vector<Sample> buffer(12'288);
    std::vector<int> codes;
    std::uint64_t samples = 0;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        int flags = 0;
        long long timeNs = 0;
        void* buffs[] = {buffer.data()};
        const int r = d->readStream(s, buffs, buffer.size(), flags, timeNs, 100'000);
        if (r > 0) {
            samples += static_cast<std::uint64_t>(r);
            continue;
        }
        codes.push_back(r);
        if (r != SOAPY_SDR_TIMEOUT) break;
    }
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), SOAPY_SDR_STREAM_ERROR);
    EXPECT_GT(samples, 0u);
    // It stays an error.
    int flags = 0;
    long long timeNs = 0;
    void* buffs[] = {buffer.data()};
    EXPECT_EQ(d->readStream(s, buffs, buffer.size(), flags, timeNs, 100'000), SOAPY_SDR_STREAM_ERROR);
    const std::vector<std::string> errors = LogCapture::at(SOAPY_SDR_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no longer answers"), std::string::npos) << errors[0];
    d->closeStream(s);
    delete d;

    // Plugged in again.
    d = makeReceiver(withScenario(R"({"pacing": "free", "signal": {"source": "counter"}})", 1));
    s = d->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0}, {});
    ASSERT_EQ(d->activateStream(s, 0, 0, 0), 0);
    EXPECT_GT(d->readStream(s, buffs, buffer.size(), flags, timeNs, 1'000'000), 0);
    d->closeStream(s);
    delete d;
}

}  // namespace
}  // namespace vqrsoapy
