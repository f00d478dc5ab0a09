// SPDX-License-Identifier: MIT
// Whole sessions of a common-interface host against the simulated
// receiver, through the library's exports only: the call sequence that the
// common hosts follow (the settings handshake, InitHW, VersionInfo,
// SetCallback, OpenHW, the rate list, SetHWLO, StartHW, rate changes,
// StopHW, ExtIoGetSetting, CloseHW, unload), the call orders a host may get
// wrong, and several host threads with a slow callback. Each test loads the
// library afresh and unloads it at its end. The library is named with
// --library=<path>; the simulated receiver's scenario comes from
// VQR_SIM_SCENARIO (the default scene without it).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "common_library.h"
#include "core/protocol.h"
#include "stream_record.h"
#include "tone_level.h"

namespace vqr::common_host {

namespace {

std::string libraryPath;

constexpr std::int32_t LO_HZ = 7'000'000;
constexpr auto SETTLE = std::chrono::milliseconds(300);
constexpr auto PATIENCE = std::chrono::seconds(20);
// Full scale: the marker samples decode to magnitudes of about 1.0, while
// the default scene's carriers add up to about 0.15.
constexpr float CLICK_MAGNITUDE = 0.5f;

class CommonSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        std::optional<CommonExports> loaded = loadCommonLibrary(libraryPath, &error);
        ASSERT_TRUE(loaded) << error;
        e = *loaded;
    }

    void TearDown() override {
        stopRecording();
        unloadCommonLibrary();
    }

    RecordSetup recordSetup(bool counterPattern) {
        RecordSetup s;
        s.counterPattern = counterPattern;
        s.rate = e.GetHWSR;
        return s;
    }

    // Waits until `segments` segments are captured whole.
    static bool waitForSegments(std::size_t segments, std::size_t samples = 16'384) {
        return waitFor(
            [&](const StreamRecord& r) { return r.segments.size() >= segments && r.segments[segments - 1].iq.size() >= 2 * samples; },
            PATIENCE);
    }

    // No data call reaches the host once CloseHW has returned.
    static void expectSilenceAfterClose() {
        const std::size_t blocks = recorded().blocks;
        std::this_thread::sleep_for(SETTLE);
        EXPECT_EQ(recorded().blocks, blocks) << "blocks after CloseHW";
    }

    CommonExports e;
};

// The default scene's carriers (7,010,000 Hz at -20 dBFS, 7,074,000 at
// -30, 7,150,000 at -40), as offsets from the LO.
struct Carrier {
    double offsetHz;
    double levelDbfs;
};
constexpr Carrier SCENE_CARRIERS[] = {{10'000, -20}, {74'000, -30}, {150'000, -40}};

// Each carrier inside the segment's passband (0.4 of its rate) at its
// level and frequency; each outside it, where the decimation folds it, and
// a quiet offset, hold nothing.
void expectCarriers(const Segment& segment) {
    const double rate = segment.rate;
    for (const Carrier& c : SCENE_CARRIERS) {
        if (c.offsetHz < 0.4 * rate) {
            const double level = toneLevelDbfs(segment.iq, rate, c.offsetHz);
            EXPECT_NEAR(level, c.levelDbfs, 1.5) << "carrier at +" << c.offsetHz << " Hz, rate " << rate;
            // At its frequency, not beside it: 2 kHz off, the window leaves nothing of it.
            EXPECT_LT(toneLevelDbfs(segment.iq, rate, c.offsetHz + 2'000), c.levelDbfs - 25)
                << "carrier at +" << c.offsetHz << " Hz spreads, rate " << rate;
        } else {
            const double folded = std::remainder(c.offsetHz, rate);
            EXPECT_LT(toneLevelDbfs(segment.iq, rate, folded), -70.0)
                << "carrier at +" << c.offsetHz << " Hz folded to " << folded << " Hz, rate " << rate;
        }
    }
    EXPECT_LT(toneLevelDbfs(segment.iq, rate, -0.2 * rate), -70.0) << "a tone where the scene has none, rate " << rate;
}

// The index of `rate` in the library's list, -1 when it is not there.
std::int32_t rateIndex(const CommonExports& e, double rate) {
    double r = 0;
    for (std::int32_t k = 0; e.ExtIoGetSrates(k, &r) == 0 && k < 40; ++k)
        if (r == rate) return k;
    return -1;
}

// The segment opens with copies of its first true sample where the marker
// samples were: `copies` + 1 equal samples.
void expectHeldOpening(const Segment& segment, int copies) {
    ASSERT_GE(segment.iq.size(), 2u * (copies + 2));
    for (int k = 0; k < copies; ++k) {
        EXPECT_EQ(segment.iq[2 * k], segment.iq[2 * copies]) << "sample " << k;
        EXPECT_EQ(segment.iq[2 * k + 1], segment.iq[2 * copies + 1]) << "sample " << k;
    }
    EXPECT_NE(segment.iq[2 * copies], segment.iq[2 * copies + 2]) << "the scene's samples differ from one to the next";
}

std::string setting(const CommonExports& e, std::int32_t index, std::string* description = nullptr) {
    char d[1024] = {};
    char v[1024] = {};
    if (e.ExtIoGetSetting(index, d, v) != 0) return "<end>";
    if (description != nullptr) *description = d;
    return v;
}

TEST_F(CommonSession, HostSequenceAgainstTheScene) {
    // The settings the host kept from an earlier session, before InitHW.
    e.ExtIoSetSetting(-1, nullptr);
    e.ExtIoSetSetting(0, "VQR2710 settings 1");
    e.ExtIoSetSetting(1, "192000");
    e.ExtIoSetSetting(2, "7000000");

    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    ASSERT_TRUE(e.InitHW(name, model, &type));
    EXPECT_STREQ(name, "VQR2710");
    EXPECT_STREQ(model, "1");
    EXPECT_EQ(type, 7);  // float32 I/Q through the callback
    e.VersionInfo("common_host", 2, 80);

    startRecording(recordSetup(false));
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    // The kept LO was tuned, and the host told.
    StreamRecord r = recorded();
    ASSERT_EQ(r.notifications.size(), 1u);
    EXPECT_EQ(r.notifications[0].status, COMMON_STATUS_LO_CHANGED);
    EXPECT_EQ(e.GetHWLO(), LO_HZ);

    std::vector<double> rates;
    double rate = 0;
    for (std::int32_t k = 0; e.ExtIoGetSrates(k, &rate) == 0 && k < 40; ++k) rates.push_back(rate);
    EXPECT_EQ(rates, (std::vector<double>{48'000, 96'000, 192'000, 384'000, 768'000, 1'536'000, 3'072'000, 6'144'000}));
    EXPECT_EQ(e.ExtIoGetActualSrateIdx(), rateIndex(e, BAND_A_SAMPLE_RATE));
    EXPECT_EQ(e.GetHWSR(), BAND_A_SAMPLE_RATE);

    // In range it tunes; outside it answers the limit and keeps the LO.
    EXPECT_EQ(e.SetHWLO(LO_HZ), 0);
    EXPECT_EQ(e.SetHWLO(-5), -1);
    EXPECT_EQ(e.SetHWLO(70'000'000), TUNING_MAX_HZ);
    EXPECT_EQ(e.SetHWLO64(5'000'000'000LL), TUNING_MAX_HZ);
    EXPECT_EQ(e.GetHWLO64(), LO_HZ);

    markSegmentStart();
    const std::int32_t blockSamples = e.StartHW64(LO_HZ);
    ASSERT_GT(blockSamples, 0);
    EXPECT_EQ(blockSamples % 512, 0);
    ASSERT_TRUE(waitForSegments(1));

    // Through the list while streaming, to the other band, to a factor of
    // the other band, and to another factor of the same band: each time
    // the notification comes before the first block at the new rate, and
    // GetHWSR then says it.
    const std::int32_t changes[] = {BAND_B_SAMPLE_RATE, 48'000, 768'000, 3'072'000};
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        ASSERT_EQ(e.ExtIoSetSrate(rateIndex(e, changes[k])), 0);
        ASSERT_TRUE(waitForSegments(k + 2)) << "no segment at " << changes[k];
    }
    e.StopHW();

    r = recorded();
    ASSERT_EQ(r.notifications.size(), 1 + std::size(changes));
    ASSERT_EQ(r.segments.size(), 1 + std::size(changes));
    EXPECT_EQ(r.segments[0].rate, BAND_A_SAMPLE_RATE);
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        EXPECT_EQ(r.notifications[k + 1].status, COMMON_STATUS_SAMPLE_RATE_CHANGED);
        EXPECT_EQ(r.notifications[k + 1].rateReported, changes[k]);
        EXPECT_EQ(r.segments[k + 1].rate, changes[k]);
    }
    for (const Segment& segment : r.segments) expectCarriers(segment);
    expectHeldOpening(r.segments[0], 2);
    expectHeldOpening(r.segments[1], 4);
    EXPECT_EQ(r.counts, std::vector<std::int32_t>{blockSamples});
    EXPECT_LT(r.largestMagnitude, CLICK_MAGNITUDE) << "a marker sample reached the host";

    // What the host keeps for the next session, before CloseHW.
    std::string description;
    EXPECT_EQ(setting(e, 0, &description), "VQR2710 settings 1");
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(setting(e, 1), "3072000");
    EXPECT_EQ(setting(e, 2), "7000000");
    EXPECT_EQ(setting(e, 3), "1");
    EXPECT_EQ(setting(e, 4), "0");
    // The stored correction, +208 Hz of 122.88 MHz.
    EXPECT_NEAR(std::strtod(setting(e, 5).c_str(), nullptr), 208.0 / 122.88, 0.001);
    EXPECT_EQ(setting(e, 6), "<end>");

    e.CloseHW();
    expectSilenceAfterClose();
    EXPECT_TRUE(unloadCommonLibrary());
}

TEST_F(CommonSession, CounterStreamStaysInOrderAcrossRestartsAndRates) {
    startRecording(recordSetup(true));
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    markSegmentStart();
    const std::int32_t blockSamples = e.StartHW(LO_HZ);
    ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.blocks >= 10; }, PATIENCE));
    e.StopHW();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    markSegmentStart();
    EXPECT_EQ(e.StartHW(LO_HZ), blockSamples);
    ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.segments.size() >= 2 && r.blocks >= 20; }, PATIENCE));
    ASSERT_EQ(e.ExtIoSetSrate(rateIndex(e, BAND_B_SAMPLE_RATE)), 0);
    ASSERT_TRUE(waitForSegments(3));
    ASSERT_EQ(e.ExtIoSetSrate(rateIndex(e, BAND_A_SAMPLE_RATE)), 0);
    ASSERT_TRUE(waitForSegments(4, 8'192));
    e.StopHW();
    e.CloseHW();
    expectSilenceAfterClose();

    const StreamRecord r = recorded();
    EXPECT_EQ(r.sequenceBreaks, 0u);
    EXPECT_EQ(r.unreadableSamples, 0u);
    EXPECT_EQ(r.counts, std::vector<std::int32_t>{blockSamples});
    ASSERT_EQ(r.notifications.size(), 2u);
    EXPECT_EQ(r.notifications[0].rateReported, BAND_B_SAMPLE_RATE);
    EXPECT_EQ(r.notifications[1].rateReported, BAND_A_SAMPLE_RATE);
    for (const Notification& n : r.notifications) EXPECT_EQ(n.status, COMMON_STATUS_SAMPLE_RATE_CHANGED);
}

TEST_F(CommonSession, CallOrdersAHostCanMake) {
    startRecording(recordSetup(false));
    // Before OpenHW: nothing starts, the LO is kept for the start, bad
    // indexes and missing buffers are refused.
    EXPECT_LT(e.StartHW(LO_HZ), 0);
    e.StopHW();
    e.CloseHW();
    EXPECT_EQ(e.SetHWLO(7'010'000), 0);
    EXPECT_EQ(e.GetHWLO(), 7'010'000);
    double rate = 0;
    EXPECT_NE(e.ExtIoGetSrates(0, nullptr), 0);
    EXPECT_NE(e.ExtIoGetSrates(-1, &rate), 0);
    EXPECT_NE(e.ExtIoGetSrates(8, &rate), 0);
    EXPECT_NE(e.ExtIoSetSrate(8), 0);
    EXPECT_NE(e.ExtIoSetSrate(-1), 0);
    EXPECT_EQ(e.ExtIoGetActualSrateIdx(), rateIndex(e, BAND_A_SAMPLE_RATE));
    EXPECT_NE(e.ExtIoGetSetting(0, nullptr, nullptr), 0);
    e.ExtIoSetSetting(1, nullptr);
    e.ExtIoSetSetting(1, "fast");
    e.ExtIoSetSetting(2, "-7");
    e.ExtIoSetSetting(999, "1");
    // Values kept for another library are skipped whole.
    e.ExtIoSetSetting(0, "another receiver");
    e.ExtIoSetSetting(1, "6144000");
    EXPECT_EQ(e.GetHWSR(), BAND_A_SAMPLE_RATE);
    char name[16];
    char model[16];
    std::int32_t type;
    EXPECT_FALSE(e.InitHW(nullptr, model, &type));
    e.ShowGUI();
    e.HideGUI();
    e.SwitchGUI();
    EXPECT_EQ(recorded().notifications.size(), 0u);

    // Opened twice, started twice, identified while streaming.
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    ASSERT_TRUE(e.OpenHW());
    const std::int32_t blockSamples = e.StartHW(LO_HZ);
    EXPECT_EQ(e.StartHW(LO_HZ), blockSamples);
    EXPECT_TRUE(e.InitHW(name, model, &type));
    ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.blocks >= 5; }, PATIENCE));

    // No callback: nothing is delivered, and nothing fails.
    e.SetCallback(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t blocks = recorded().blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorded().blocks, blocks);
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(waitFor([&](const StreamRecord& r) { return r.blocks >= blocks + 5; }, PATIENCE));

    // Closed while streaming, twice, then started: nothing more arrives.
    e.CloseHW();
    e.CloseHW();
    EXPECT_LT(e.StartHW(LO_HZ), 0);
    expectSilenceAfterClose();

    // And a whole session again on the same load.
    ASSERT_TRUE(e.OpenHW());
    const std::size_t before = recorded().blocks;
    EXPECT_EQ(e.StartHW(LO_HZ), blockSamples);
    ASSERT_TRUE(waitFor([&](const StreamRecord& r) { return r.blocks >= before + 5; }, PATIENCE));
    e.StopHW();
    e.CloseHW();
    expectSilenceAfterClose();
    const StreamRecord r = recorded();
    EXPECT_EQ(r.counts, std::vector<std::int32_t>{blockSamples});
    EXPECT_LT(r.largestMagnitude, CLICK_MAGNITUDE);
}

TEST_F(CommonSession, SeveralHostThreadsAndASlowCallback) {
    RecordSetup s = recordSetup(true);
    s.callbackDelay = std::chrono::milliseconds(5);
    startRecording(s);
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    markSegmentStart();
    const std::int32_t blockSamples = e.StartHW(LO_HZ);
    ASSERT_GT(blockSamples, 0);

    std::atomic<bool> running{true};
    std::thread tuner([&] {
        for (int k = 0; running; ++k) {
            e.SetHWLO(k % 2 == 0 ? 7'010'000 : LO_HZ);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread reader([&] {
        char d[1024];
        char v[1024];
        while (running) {
            for (std::int32_t k = 0; e.ExtIoGetSetting(k, d, v) == 0; ++k) {
            }
            (void)e.GetHWSR();
            (void)e.GetHWLO64();
            (void)e.ExtIoGetActualSrateIdx();
        }
    });
    std::thread rates([&] {
        for (std::int32_t index : {rateIndex(e, BAND_B_SAMPLE_RATE), rateIndex(e, BAND_A_SAMPLE_RATE)}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            e.ExtIoSetSrate(index);
        }
    });
    rates.join();
    ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.notifications.size() >= 2 && r.segments.size() >= 3; },
                        PATIENCE));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running = false;
    tuner.join();
    reader.join();
    e.StopHW();
    e.CloseHW();
    expectSilenceAfterClose();

    const StreamRecord r = recorded();
    EXPECT_EQ(r.sequenceBreaks, 0u);
    EXPECT_EQ(r.unreadableSamples, 0u);
    EXPECT_EQ(r.counts, std::vector<std::int32_t>{blockSamples});
}

TEST_F(CommonSession, NoCallbackOnceStopHWHasReturned) {
    // A slow callback, so that StopHW mostly meets one under way.
    RecordSetup s = recordSetup(false);
    s.callbackDelay = std::chrono::milliseconds(20);
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    for (int round = 0; round < 4; ++round) {
        startRecording(s);
        ASSERT_GT(e.StartHW(LO_HZ), 0);
        ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.blocks >= 2; }, PATIENCE));
        e.StopHW();
        EXPECT_EQ(callbacksRunning(), 0) << "a callback still under way once StopHW returned, round " << round;
        stopRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(callsAfterStop(), 0u) << "a callback began after StopHW returned, round " << round;
    }
    e.CloseHW();
}

// What a host does from inside its callback, on the third block: tuning,
// reading, changing the rate go on streaming; a stop or a close from there
// ends the stream at once, and the host's own calls afterwards end the
// session as usual.
TEST_F(CommonSession, CallsFromInsideTheCallback) {
    struct Reentry {
        const char* name;
        std::function<void(const CommonExports&)> call;
        bool streamGoesOn;
    };
    const std::int32_t bandB = rateIndex(e, BAND_B_SAMPLE_RATE);
    const Reentry reentries[] = {
        {"SetHWLO", [](const CommonExports& x) { x.SetHWLO(7'010'000); }, true},
        {"ExtIoGetSetting", [](const CommonExports& x) {
             char d[1024];
             char v[1024];
             for (std::int32_t k = 0; x.ExtIoGetSetting(k, d, v) == 0; ++k) {
             }
         }, true},
        {"ExtIoSetSrate", [bandB](const CommonExports& x) { x.ExtIoSetSrate(bandB); }, true},
        {"OpenHW", [](const CommonExports& x) { x.OpenHW(); }, true},
        {"StopHW", [](const CommonExports& x) { x.StopHW(); }, false},
        {"CloseHW", [](const CommonExports& x) { x.CloseHW(); }, false},
    };
    for (const Reentry& reentry : reentries) {
        SCOPED_TRACE(reentry.name);
        e.ExtIoSetSrate(rateIndex(e, BAND_A_SAMPLE_RATE));
        std::atomic<std::size_t> blocksAtCall{0};
        RecordSetup s = recordSetup(false);
        s.afterBlock = [&](std::size_t blocks) {
            if (blocks != 3) return;
            reentry.call(e);
            blocksAtCall = blocks;
        };
        startRecording(s);
        e.SetCallback(onHostCallback);
        ASSERT_TRUE(e.OpenHW());
        ASSERT_GT(e.StartHW(LO_HZ), 0);
        ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.blocks >= 3; }, PATIENCE));
        std::this_thread::sleep_for(SETTLE);
        ASSERT_EQ(blocksAtCall, 3u);
        const std::size_t blocks = recorded().blocks;
        if (reentry.streamGoesOn) {
            EXPECT_TRUE(waitFor([&](const StreamRecord& r) { return r.blocks >= blocks + 3; }, PATIENCE));
        } else {
            EXPECT_EQ(blocks, 3u) << "blocks after the call inside the callback";
        }
        e.StopHW();
        e.CloseHW();
        expectSilenceAfterClose();
    }
}

// The receiver unplugged mid-stream: the host is asked to stop, after the
// blocks that came before, and the session then ends as the host ends it.
TEST_F(CommonSession, ReceiverLostMidStreamAsksTheHostToStop) {
    startRecording(recordSetup(true));
    e.SetCallback(onHostCallback);
    ASSERT_TRUE(e.OpenHW());
    markSegmentStart();
    ASSERT_GT(e.StartHW(LO_HZ), 0);
    ASSERT_TRUE(waitFor([](const StreamRecord& r) { return !r.notifications.empty(); }, PATIENCE));
    std::this_thread::sleep_for(SETTLE);
    e.StopHW();
    e.CloseHW();
    expectSilenceAfterClose();

    const StreamRecord r = recorded();
    ASSERT_EQ(r.notifications.size(), 1u);
    EXPECT_EQ(r.notifications[0].status, COMMON_STATUS_STOP_REQUESTED);
    EXPECT_GT(r.notifications[0].blocksBefore, 0u);
    EXPECT_EQ(r.sequenceBreaks, 0u);
}

// A host that unloads the library right after StopHW, without CloseHW, as
// one common host does in every session: the unload closes the receiver,
// and no code of the library runs after it (a thread left running in
// unmapped code would end the process).
TEST_F(CommonSession, UnloadRightAfterStopHW) {
    for (int round = 0; round < 3; ++round) {
        startRecording(recordSetup(false));
        e.SetCallback(onHostCallback);
        ASSERT_TRUE(e.OpenHW());
        ASSERT_GT(e.StartHW(LO_HZ), 0);
        ASSERT_TRUE(waitFor([](const StreamRecord& r) { return r.blocks >= 3; }, PATIENCE));
        e.StopHW();
        stopRecording();
        ASSERT_TRUE(unloadCommonLibrary());
        std::this_thread::sleep_for(SETTLE);
        EXPECT_EQ(callsAfterStop(), 0u) << "round " << round;
        // Loaded again, the library finds the receiver free.
        std::string error;
        std::optional<CommonExports> loaded = loadCommonLibrary(libraryPath, &error);
        ASSERT_TRUE(loaded) << error;
        e = *loaded;
    }
}

}  // namespace

}  // namespace vqr::common_host

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.rfind("--library=", 0) == 0) vqr::common_host::libraryPath = argument.substr(10);
    }
    if (vqr::common_host::libraryPath.empty()) {
        std::fprintf(stderr, "usage: %s --library=<path of the common-interface library>\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
