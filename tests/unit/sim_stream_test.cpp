// SPDX-License-Identifier: MIT
// The simulated receiver's bulk stream, read raw through the transport:
// marker pairs at every start and band switch, the counting pattern, the
// scene's tones where tuning puts them, replay, and the pacing modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/receiver_state.h"
#include "sim/counter.h"
#include "sim/sim.h"
#include "stream/decoder.h"
#include "tests/support/fixture.h"
#include "usb/discovery.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Sample = std::complex<double>;

// A multiple of eight, so a full read is 12,288 whole groups: 12,288 samples in band A and 24,576
// in band B. The expected sample numbers below are all built from READ / 8.
constexpr std::uint32_t READ = 98'304;
constexpr std::uint8_t IN_PIPE = 0x81;

// Compares all eight bytes, so the caller must pass a pointer with a whole group behind it.
bool isMarker(const std::uint8_t* group) { return std::memcmp(group, MARKER_GROUP, 8) == 0; }

// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more shifted by
// 24 as a plain int would run into the sign bit. The cast at the end gives the sign back.
std::int32_t le32(const std::uint8_t* b) {
    return static_cast<std::int32_t>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                                     (std::uint32_t{b[3]} << 24));
}
// The bytes are joined as an int between 0 and 65535, and the cast folds the upper half to
// negative values: FF FF becomes -1.
std::int16_t le16(const std::uint8_t* b) { return static_cast<std::int16_t>(b[0] | (b[1] << 8)); }

// A group's complex samples as the plug-in's decoder makes them: values
// over 2^31 (band A) or 2^15 (band B) in single precision.
std::vector<std::pair<float, float>> decodeGroup(const std::uint8_t* g, bool bandA) {
    // A float keeps 24 significant bits, so a 32-bit value may be rounded here. The counting
    // pattern has to be readable after that loss, which is why the tests decode through this
    // function and do not compare raw integers.
    if (bandA) return {{static_cast<float>(le32(g)) / 2147483648.0f, static_cast<float>(le32(g + 4)) / 2147483648.0f}};
    // Two samples to a group in band B, in stream order. Sixteen-bit values fit a float exactly,
    // so nothing is rounded.
    return {{static_cast<float>(le16(g)) / 32768.0f, static_cast<float>(le16(g + 2)) / 32768.0f},
            {static_cast<float>(le16(g + 4)) / 32768.0f, static_cast<float>(le16(g + 6)) / 32768.0f}};
}

// The counter numbers carried by groups [from, to) of a buffer; a group
// that carries none (a marker among them) ends the list with a sentinel.
std::vector<std::uint64_t> sequenceOf(const Bytes& bytes, std::size_t from, std::size_t to, bool bandA) {
    // The bounds count groups, not bytes, and are not checked against the buffer: 8 * to must not
    // exceed its size. Band A yields one number per group, band B two.
    std::vector<std::uint64_t> numbers;
    for (std::size_t g = from; g < to; ++g) {
        for (const auto& [i, q] : decodeGroup(bytes.data() + 8 * g, bandA)) {
            const auto n = sim::counterSequence(i, q, bandA);
            // A sample without a number is entered as the all-ones value and the loop goes on, so
            // the list keeps one entry per sample. No sequence expected in these tests reaches
            // that value, so consecutiveFrom fails on it.
            numbers.push_back(n ? *n : ~std::uint64_t{0});
        }
    }
    return numbers;
}

// An empty list counts as consecutive, so the range given to sequenceOf must hold at least one
// group for the check to mean anything.
bool consecutiveFrom(const std::vector<std::uint64_t>& numbers, std::uint64_t first) {
    for (std::size_t k = 0; k < numbers.size(); ++k)
        if (numbers[k] != first + k) return false;
    return true;
}

// Looks only at offsets that are multiples of eight from the buffer's start, and ignores a tail
// shorter than a group. A buffer that begins inside a group must first be joined to the read
// before it.
std::size_t markerCount(const Bytes& bytes) {
    std::size_t n = 0;
    for (std::size_t g = 0; g + 8 <= bytes.size(); g += 8) n += isMarker(bytes.data() + g);
    return n;
}

// Free pacing is the default because readNext expects one poll to finish its read. The FPGA is
// marked as loaded because the tests go straight from opening the interface to REQ_START, with no
// loading step between.
sim::Scenario streamScenario(sim::SignalSource source, sim::Pacing pacing = sim::Pacing::Free) {
    sim::Scenario s = sim::defaultScenario();
    s.signal.source = source;
    s.pacing = pacing;
    s.fpgaLoaded = true;
    return s;
}

// Fixture for the tests that drive the transport directly. A test calls open() with its scenario,
// then usually start(), then queues reads itself or through readNext(). Settings that must hold
// from the first sample, such as band or tuning, are sent between open() and start(). The
// interface handle is kept twice: transport calls are given usb, while the request helpers take no
// handle, so a test that reopens the device must renew state.usbHandle as well.
class SimStreamTest : public testing::ReceiverTest {
protected:
    // A failed ASSERT in here only returns from this helper, and the test body carries on after
    // the call.
    void open(const sim::Scenario& scenario) {
        prepare(scenario);
        const std::u16string path = sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID);
        usb = transport::usbInitialize(transport::deviceOpen(path.c_str()));
        state.usbHandle = usb;
        ASSERT_NE(usb, NO_HANDLE);
        // Slots 0 to 3 are the ones that exist in these tests; the misuse test relies on slot 10
        // having no record.
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(transport::slotCreate(k));
    }
    // REQ_START followed by the flush, as StartHW sends them.
    void start() {
        ASSERT_TRUE(echoRequest(REQ_START, 0));
        ASSERT_TRUE(transport::usbFlushPipe(usb, IN_PIPE));
    }
    static void selectBand(bool bandA) {
        // The blocks for the two bands differ only in bit 0x08 of the first byte, set for band A.
        // The block's size must agree with the length of 7 given in the request below.
        std::uint8_t block[7] = {static_cast<std::uint8_t>(bandA ? 0x08 : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
        ASSERT_TRUE(vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, 7), block).ok);
    }
    // One read completed by a single poll (Free pacing).
    Bytes readNext(std::uint32_t length = READ, int slot = 0) {
        // Checks in this helper use EXPECT because ASSERT needs a function that returns void. The
        // fill value 0xEE marks bytes that no read has written, and the final resize cuts off
        // whatever lies beyond the transferred count.
        Bytes buffer(length, 0xEE);
        EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, slot, buffer.data(), length), PLATFORM_ERROR_IO_PENDING);
        std::uint32_t transferred = 0;
        EXPECT_TRUE(transport::slotPoll(usb, slot, &transferred));
        // The slot is reset before the buffer is handed back, so the next call can queue on the
        // same slot again.
        transport::slotReset(slot);
        buffer.resize(transferred);
        return buffer;
    }
    UsbHandle usb = NO_HANDLE;
};

// Follows the count over three reads. The first holds two markers and samples 0 to 12,285, the
// second starts at 12,286, and the third, after a stop and a new start, at 24,574. Neither the
// markers nor the stop uses up a number.
TEST_F(SimStreamTest, EveryStartOpensWithOneMarkerPair) {
    open(streamScenario(sim::SignalSource::Counter));
    start();
    const Bytes first = readNext();
    EXPECT_TRUE(isMarker(first.data()));
    EXPECT_TRUE(isMarker(first.data() + 8));
    EXPECT_EQ(markerCount(first), 2u);
    // Checking starts at group 2, behind the pair, and expects the very first sample to carry 0.
    EXPECT_TRUE(consecutiveFrom(sequenceOf(first, 2, READ / 8, true), 0));
    const Bytes second = readNext();
    EXPECT_EQ(markerCount(second), 0u);
    EXPECT_TRUE(consecutiveFrom(sequenceOf(second, 0, READ / 8, true), READ / 8 - 2));

    const sim::Log log = sim::log();
    ASSERT_EQ(log.reads.size(), 2u);
    EXPECT_EQ(log.reads[0].firstSample, 0u);
    // The log counts samples and leaves marker groups out, hence two fewer than the groups in the
    // read.
    EXPECT_EQ(log.reads[0].samples, READ / 8 - 2);
    EXPECT_EQ(log.reads[1].firstSample, READ / 8 - 2);
    EXPECT_EQ(log.reads[1].samples, READ / 8);

    // Stopped and started again: the sequence goes on after a new pair.
    ASSERT_TRUE(echoRequest(REQ_STOP, 0));
    start();
    const Bytes third = readNext();
    EXPECT_EQ(markerCount(third), 2u);
    EXPECT_TRUE(isMarker(third.data()) && isMarker(third.data() + 8));
    EXPECT_TRUE(consecutiveFrom(sequenceOf(third, 2, READ / 8, true), 2 * (READ / 8) - 2));
}

// The band is changed between two reads with none queued, so the pair must stand at the very front
// of the next buffer. The count carries over from one format to the other without a gap.
TEST_F(SimStreamTest, BandSwitchIsMarkedByExactlyTwoMarkerGroups) {
    open(streamScenario(sim::SignalSource::Counter));
    start();
    const Bytes a = readNext();
    const std::uint64_t next = READ / 8 - 2;

    selectBand(false);
    const Bytes b = readNext();
    EXPECT_TRUE(isMarker(b.data()) && isMarker(b.data() + 8));
    EXPECT_EQ(markerCount(b), 2u);
    EXPECT_TRUE(consecutiveFrom(sequenceOf(b, 2, READ / 8, false), next));
    // The same number of groups behind the pair now holds two samples each: 2 * 12,286 = 24,572.
    EXPECT_EQ(sim::log().reads.back().samples, 2 * (READ / 8 - 2));

    // Selecting the band it already has changes nothing in the stream.
    selectBand(false);
    EXPECT_EQ(markerCount(readNext()), 0u);

    selectBand(true);
    const Bytes back = readNext();
    EXPECT_TRUE(isMarker(back.data()) && isMarker(back.data() + 8));
    EXPECT_EQ(markerCount(back), 2u);
    // Only asks that the first group behind the pair reads as a band A number. It shows that the
    // format has changed back, without fixing which number the stream has reached.
    EXPECT_TRUE(sequenceOf(back, 2, 3, true)[0] != ~std::uint64_t{0});
}

// A switch made while the stream is stopped must not add a pair of its own. The first read
// therefore holds two markers and not four, and its samples are already in band B format and start
// at 0.
TEST_F(SimStreamTest, BandChosenBeforeTheStartTakesEffectAtTheStartPair) {
    open(streamScenario(sim::SignalSource::Counter));
    selectBand(false);
    start();
    const Bytes first = readNext();
    EXPECT_EQ(markerCount(first), 2u);
    EXPECT_TRUE(isMarker(first.data()) && isMarker(first.data() + 8));
    EXPECT_TRUE(consecutiveFrom(sequenceOf(first, 2, READ / 8, false), 0));
}

TEST_F(SimStreamTest, ShortReadsCutTheByteSequenceNotTheGroups) {
    open(streamScenario(sim::SignalSource::Counter));
    start();
    // 1003 bytes end inside a group; the next read carries its rest.
    Bytes joined = readNext(1003);
    // The exact size matters for the joining below: one byte more or less would shift every later
    // group off its eight-byte boundary.
    ASSERT_EQ(joined.size(), 1003u);
    const Bytes rest = readNext(READ - 1003);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(markerCount(joined), 2u);
    EXPECT_TRUE(consecutiveFrom(sequenceOf(joined, 2, READ / 8, true), 0));
    const sim::Log log = sim::log();
    ASSERT_EQ(log.reads.size(), 2u);
    // 1003 = 125 * 8 + 3, so the read holds 125 whole groups and three bytes of another. That
    // makes 126 groups begun, less two markers, or 124 samples, and the next read's first sample
    // is number 124.
    EXPECT_EQ(log.reads[0].samples, 1003u / 8 + 1 - 2);  // the cut group began in the first read
    EXPECT_EQ(log.reads[1].firstSample, log.reads[0].samples);
}

// Needs no receiver: groups are written straight into a local array and decoded again. This is the
// ground the stream tests stand on, since they judge every read by the numbers recovered this way.
TEST(SimCounterPattern, NumbersSurviveTheDecodersConversion) {
    // The values lie around the places where digits could be lost: the 16-bit limit of a band B
    // component and 2^24, above which a float no longer holds every integer. The last entry makes
    // band B's second sample 0x7FFFFFFF.
    const std::uint64_t numbers[] = {0, 1, 0x7FFF, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000, 0x1000001, 0x7FFFFFFE};
    for (const bool bandA : {true, false}) {
        for (const std::uint64_t n : numbers) {
            std::uint8_t group[8];
            sim::detail::writeCounterGroup(group, n, bandA);
            EXPECT_FALSE(isMarker(group));
            const auto samples = decodeGroup(group, bandA);
            for (std::size_t k = 0; k < samples.size(); ++k) {
                // An empty optional is unequal to any number, so a sample that decodes to nothing
                // fails here too.
                EXPECT_EQ(sim::counterSequence(samples[k].first, samples[k].second, bandA), n + k)
                    << (bandA ? "band A " : "band B ") << n;
            }
        }
    }
    // Band A carries 48 bits.
    std::uint8_t group[8];
    // The largest 48-bit number, all ones. Two floats with 24 significant bits each have just
    // enough room for it.
    sim::detail::writeCounterGroup(group, 0xFFFFFFFFFFFFull, true);
    const auto wide = decodeGroup(group, true)[0];
    EXPECT_EQ(sim::counterSequence(wide.first, wide.second, true), 0xFFFFFFFFFFFFull);
    // A marker group's samples carry no number in either format.
    for (const bool bandA : {true, false}) {
        for (const auto& [i, q] : decodeGroup(MARKER_GROUP, bandA)) EXPECT_FALSE(sim::counterSequence(i, q, bandA));
    }
}

TEST_F(SimStreamTest, ReplayRepeatsThePreparedBytesAfterTheStartPair) {
    sim::Scenario s = streamScenario(sim::SignalSource::Replay);
    // Gives 1, 8, 15 up to 162, all different and without wrapping at 256, so a replay that is
    // shifted or starts at the wrong byte cannot match by chance.
    for (int k = 0; k < 24; ++k) s.signal.replay.push_back(static_cast<std::uint8_t>(k * 7 + 1));
    open(s);
    start();
    // 88 bytes: the 16 of the marker pair and three full rounds of the 24 prepared bytes, so the
    // wrap back to the first byte is seen twice.
    const Bytes r = readNext(16 + 3 * 24);
    for (std::size_t k = 16; k < r.size(); ++k) EXPECT_EQ(r[k], s.signal.replay[(k - 16) % 24]) << "byte " << k;
}

// The scene: a carrier at RF appears at RF - LO, with the LO the NCO makes
// of the tuning word against the true clock.
struct ToneCase {
    const char* name;
    double rfHz;
    double loHz;
    // Deviation of the simulated clock in parts per million; positive means fast.
    double clockPpm;
    double wordClockHz;  // the clock the tuning word is computed against
    bool bandA;
    double expectedHz;  // as the nominal sample rate shows it
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
class SimToneTest : public SimStreamTest, public ::testing::WithParamInterface<ToneCase> {};

// Tunes, selects the band and only then starts, so every sample behind the marker pair belongs to
// the new settings. The tone's frequency is then taken from the phase step between neighbouring
// samples, and its level from their mean magnitude.
TEST_P(SimToneTest, ToneStandsAtRfMinusLo) {
    const ToneCase& c = GetParam();
    sim::Scenario s = streamScenario(sim::SignalSource::Scene);
    s.signal.carriers = {{c.rfHz, -20.0}};
    s.signal.noiseDbfs = -100.0;
    s.signal.clockPpm = c.clockPpm;
    open(s);
    // The word is the LO as a fraction of the clock, scaled by 2^32. For 7 MHz against 122.88 MHz
    // this is 0x0E955555. One step is about 0.03 Hz, so rounding stays far inside the tolerance of
    // 0.5 Hz.
    const auto word = static_cast<std::uint32_t>(std::llround(c.loHz / c.wordClockHz * 4294967296.0));
    // The word goes out with its most significant byte first, unlike the samples, which arrive
    // least significant byte first.
    std::uint8_t tune[10] = {0x00,
                             0x00,
                             0x20,
                             0x00,
                             0x00,
                             0x04,
                             static_cast<std::uint8_t>(word >> 24),
                             static_cast<std::uint8_t>(word >> 16),
                             static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word)};
    ASSERT_TRUE(vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, 10), tune).ok);
    if (!c.bandA) selectBand(false);
    start();
    const Bytes raw = readNext();
    std::vector<Sample> z;
    // Begins behind the two marker groups, whose values would otherwise enter the sums as samples.
    for (std::size_t g = 2; g < raw.size() / 8; ++g)
        for (const auto& [i, q] : decodeGroup(raw.data() + 8 * g, c.bandA)) z.emplace_back(i, q);

    Sample advance = 0.0;
    double magnitude = 0.0;
    for (std::size_t n = 0; n + 1 < z.size(); ++n) {
        // Each product has the phase step between two samples as its angle. Adding the products
        // before taking the angle averages out the noise and avoids any unwrapping of phases.
        advance += z[n + 1] * std::conj(z[n]);
        magnitude += std::abs(z[n]);
    }
    const double rate = c.bandA ? BAND_A_SAMPLE_RATE : BAND_B_SAMPLE_RATE;
    // The angle lies within half a turn, so only offsets below half the sample rate can be told
    // apart, and the sign shows the side of the LO. In band A, 10 kHz is a step of about 0.33
    // radians.
    const double measured = std::arg(advance) * rate / (2.0 * 3.14159265358979323846);
    EXPECT_NEAR(measured, c.expectedHz, 0.5);
    // The loop above adds one magnitude fewer than there are samples, hence the divisor. A level
    // of -20 dBFS is an amplitude of 10^(-20/20) = 0.1.
    EXPECT_NEAR(magnitude / static_cast<double>(z.size() - 1), 0.1, 0.001);  // -20 dBFS
}

constexpr double NOMINAL = NOMINAL_CLOCK_HZ;

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. For the fast clock, 10 ppm of 7 MHz is 70 Hz, which leaves 10,000 - 70 =
// 9,930 Hz.
INSTANTIATE_TEST_SUITE_P(Tuning, SimToneTest,
                         ::testing::Values(ToneCase{"Above", 7'010'000, 7'000'000, 0.0, NOMINAL, true, 10'000.0},
                                           ToneCase{"Below", 6'990'000, 7'000'000, 0.0, NOMINAL, true, -10'000.0},
                                           ToneCase{"BandB", 7'200'000, 7'000'000, 0.0, NOMINAL, false, 200'000.0},
                                           // A fast clock raises the LO by 70 Hz at 7 MHz...
                                           ToneCase{"FastClock", 7'010'000, 7'000'000, 10.0, NOMINAL, true, 9'930.0},
                                           // ...and a word computed against the corrected clock puts it back.
                                           ToneCase{"CorrectedClock", 7'010'000, 7'000'000, 10.0, NOMINAL*(1 + 10e-6),
                                                    true, 10'000.0},
                                           // The default world: its stored correction matches its clock.
                                           ToneCase{"DefaultWorld", 7'010'000, 7'000'000, sim::SIM_DEFAULT_CLOCK_PPM,
                                                    NOMINAL + sim::SIM_DEFAULT_CLOCK_CORRECTION, true, 10'000.0}),
                         [](const ::testing::TestParamInfo<ToneCase>& param) { return std::string(param.param.name); });

TEST_F(SimStreamTest, CarrierOutsideTheBandIsFilteredOut) {
    sim::Scenario s = streamScenario(sim::SignalSource::Scene);
    s.signal.carriers = {{7'150'000.0, -6.0}};  // 150 kHz off: outside band A's 192 kHz
    // An amplitude of 1e-10, about 0.2 of the smallest step of a 32-bit sample. The noise has to
    // be this low because the test asks for samples that are exactly zero.
    s.signal.noiseDbfs = -200.0;
    open(s);
    std::uint8_t tune[10] = {0x00, 0x00, 0x20, 0x00, 0x00, 0x04, 0x0E, 0x95, 0x55, 0x50};  // 7 MHz
    ASSERT_TRUE(vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, 10), tune).ok);
    start();
    const Bytes raw = readNext();
    for (std::size_t g = 2; g < raw.size() / 8; ++g) {
        // ASSERT ends the test at the first sample that is not zero, where EXPECT could report
        // thousands of groups.
        ASSERT_EQ(le32(raw.data() + 8 * g), 0) << "group " << g;
        ASSERT_EQ(le32(raw.data() + 8 * g + 4), 0) << "group " << g;
    }
}

// --- Pacing and the read slots -----------------------------------------------

TEST_F(SimStreamTest, ManualReadsCompleteWhenToldInCompletionOrder) {
    open(streamScenario(sim::SignalSource::Counter, sim::Pacing::Manual));
    start();
    Bytes first(READ), second(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, first.data(), READ), PLATFORM_ERROR_IO_PENDING);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 1, second.data(), READ), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    // With manual pacing a poll does not complete a read, however often it is called.
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    // The later read completes first: it takes the stream's first bytes.
    ASSERT_TRUE(sim::completeRead(1));
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_TRUE(transport::slotPoll(usb, 1, &transferred));
    EXPECT_EQ(transferred, READ);
    // No slot is named, and slot 0 is the only one still waiting. The read ends short, at 4096 of
    // its 98,304 bytes.
    ASSERT_TRUE(sim::completeRead(std::nullopt, 4096));
    EXPECT_TRUE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_EQ(transferred, 4096u);
    EXPECT_TRUE(isMarker(second.data()));
    // The 512 groups in the shortened read carry on at 12,286, directly behind what slot 1 took,
    // although slot 0 was queued first.
    EXPECT_TRUE(consecutiveFrom(sequenceOf(first, 0, 4096 / 8, true), READ / 8 - 2));
    EXPECT_FALSE(sim::completeRead());  // nothing outstanding
}

TEST_F(SimStreamTest, RealTimeReadsCompleteOnlyOnceTheirStreamTimeHasPassed) {
    open(streamScenario(sim::SignalSource::Counter, sim::Pacing::RealTime));
    start();
    Bytes buffer(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), READ), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    // A band A read holds 64 ms of stream.
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    bool done = false;
    // Up to 5000 rounds of at least 1 ms each, against 64 ms of stream. The wide limit keeps a
    // slow machine from failing the test, and the loop ends with the first successful poll.
    for (int k = 0; k < 5000 && !done; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = transport::slotPoll(usb, 0, &transferred);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(transferred, READ);
}

TEST_F(SimStreamTest, StoppedStreamLeavesReadsPendingUntilTheNextStart) {
    open(streamScenario(sim::SignalSource::Counter));
    start();
    // Uses up the marker pair of the first start, so the pair found at the end can only come from
    // the second.
    readNext();
    ASSERT_TRUE(echoRequest(REQ_STOP, 0));
    Bytes buffer(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), READ), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    // Not even an explicit completion gets through while the stream is stopped; the read simply
    // stays outstanding.
    EXPECT_FALSE(sim::completeRead());
    EXPECT_EQ(sim::counters().readsOutstanding, 1);
    // This also flushes the pipe, and the read that was already queued must survive that to
    // receive the new pair.
    start();
    EXPECT_TRUE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_TRUE(isMarker(buffer.data()) && isMarker(buffer.data() + 8));
}

TEST_F(SimStreamTest, CancelEndsOutstandingAndStalledReads) {
    open(streamScenario(sim::SignalSource::Counter));
    // The number 1 picks the first read queued afterwards; the faults in the tests below count
    // their reads from one in the same way.
    sim::addPlatformFault({sim::PlatformFault::Kind::ReadStalled, 1, 0});
    start();
    Bytes buffer(READ, 0xEE);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), READ), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    EXPECT_FALSE(sim::completeRead(0));
    // The stream went on to the next read.
    const Bytes next = readNext(READ, 1);
    // The marker pair arrives in the second read, which shows that the stalled one took no bytes
    // from the stream.
    EXPECT_TRUE(isMarker(next.data()));
    EXPECT_EQ(sim::counters().readsOutstanding, 1);

    transport::slotCancel(usb, IN_PIPE, 0);
    EXPECT_EQ(sim::counters().readsOutstanding, 0);
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    // The fill is still complete, so neither the stall nor the cancel wrote anything into the
    // buffer.
    EXPECT_EQ(buffer, Bytes(READ, 0xEE));
    const sim::Log log = sim::log();
    ASSERT_EQ(log.reads.size(), 2u);
    EXPECT_TRUE(log.reads[0].cancelled);
    EXPECT_FALSE(log.reads[0].completed);
    EXPECT_EQ(log.reads[0].transferred, 0u);
    // The slot takes a new read afterwards.
    EXPECT_EQ(readNext(READ, 0).size(), READ);
    EXPECT_EQ(sim::counters().slotsClosedWhilePending, 0);
}

// The stream is never started, so an accepted read stays pending under Free pacing as well, and
// the counters can be checked at leisure.
TEST_F(SimStreamTest, SlotMisuseIsCountedNotFollowed) {
    open(streamScenario(sim::SignalSource::Counter));
    Bytes a(READ), b(READ);
    EXPECT_NE(transport::slotQueueRead(usb, IN_PIPE, 10, a.data(), READ), PLATFORM_ERROR_IO_PENDING);  // no record
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_NE(transport::slotQueueRead(usb, IN_PIPE, 0, b.data(), READ), PLATFORM_ERROR_IO_PENDING);  // outstanding
    // Both refused calls are counted, and neither disturbs the read already waiting on slot 0.
    EXPECT_EQ(sim::counters().readsMisissued, 2);
    EXPECT_EQ(sim::counters().readsOutstanding, 1);

    // Closing a slot with a read in flight is recorded as such and also takes that read off the
    // outstanding count.
    transport::slotClose(0);
    const sim::Counters c = sim::counters();
    EXPECT_EQ(c.slotsClosedWhilePending, 1);
    EXPECT_EQ(c.readsOutstanding, 0);
    EXPECT_EQ(c.slotsClosed, 1);
}

TEST_F(SimStreamTest, FreeingTheInterfaceEndsItsReads) {
    open(streamScenario(sim::SignalSource::Counter));
    Bytes a(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    transport::usbFree(usb);
    EXPECT_EQ(sim::counters().readsOutstanding, 0);
    EXPECT_FALSE(echoRequest(REQ_START, 0));  // the freed interface reaches nothing
    EXPECT_FALSE(sim::completeRead());
    // The buffer began as zeros and must still be zeros: no marker or sample arrived after the
    // interface was freed.
    EXPECT_EQ(a, Bytes(READ, 0));
}

// --- Device faults that a platform layer reports as the platform does ---------

constexpr std::uint32_t GEN_FAILURE = 31;
// These are Win32 error numbers. In the removal test, 1167 is reported for the read that meets the
// removal and for those in flight, and 22 for a read queued later.
constexpr std::uint32_t BAD_COMMAND = 22;
constexpr std::uint32_t DEVICE_NOT_CONNECTED = 1167;

// A stall fails its read at its turn and every read behind it on the pipe;
// the halt belongs to the endpoint, so it outlives the interface handle and
// ends only with a pipe reset, which the device sees as CLEAR_FEATURE.
TEST_F(SimStreamTest, StallHaltsThePipeUntilItIsReset) {
    sim::Scenario s = streamScenario(sim::SignalSource::Counter);
    // The second read is the one that stalls. The read before it ends normally, and the one behind
    // it fails along with it.
    s.platformFaults = {{sim::PlatformFault::Kind::PipeStall, 2, 0}};
    open(s);
    start();
    Bytes a(READ), b(READ), c(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 1, b.data(), READ), PLATFORM_ERROR_IO_PENDING);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 2, c.data(), READ), PLATFORM_ERROR_IO_PENDING);
    std::uint32_t transferred = 0;
    EXPECT_TRUE(transport::slotPoll(usb, 0, &transferred));
    // Slot 2 is polled before slot 1 on purpose: the later read has to show the failure without
    // slot 1 being polled first.
    EXPECT_FALSE(transport::slotPoll(usb, 2, &transferred));
    EXPECT_FALSE(transport::slotPoll(usb, 1, &transferred));
    EXPECT_EQ(sim::readFailure(0), std::nullopt);
    EXPECT_EQ(sim::readFailure(1), GEN_FAILURE);
    EXPECT_EQ(sim::readFailure(2), GEN_FAILURE);
    EXPECT_EQ(sim::counters().readsOutstanding, 0);
    // Ended reads still occupy their slots, so these are reset before slot 0 is used again.
    for (int k = 0; k < 3; ++k) transport::slotReset(k);

    // Halted, also for the next connection's handle.
    transport::usbFree(usb);
    usb = transport::usbInitialize(transport::deviceOpen(sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID).c_str()));
    state.usbHandle = usb;
    // The halt does not make the queueing call itself fail. It still answers pending, and the
    // failure shows up in the read's own result.
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_EQ(sim::readFailure(0), GEN_FAILURE);
    transport::slotReset(0);

    // Empties the log so that the pipe reset must account for the single control transfer found
    // below.
    sim::clearLog();
    ASSERT_TRUE(transport::usbResetPipe(usb, IN_PIPE));
    const sim::Log log = sim::log();
    ASSERT_EQ(log.controls.size(), 1u);
    // A standard USB request to an endpoint: CLEAR_FEATURE with feature 0, ENDPOINT_HALT, and the
    // pipe's address in the index field.
    const std::uint8_t clearHalt[8] = {0x02, 0x01, 0x00, 0x00, IN_PIPE, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(clearHalt, clearHalt + 8, log.controls[0].setup));
    // No new start is sent; the stream is still running and delivers as soon as the halt is gone.
    EXPECT_EQ(readNext().size(), READ);
}

// Unplugged as a read is issued: that read is refused, the reads in flight
// fail, every later call fails, and the device is no longer listed; freeing
// and closing still release everything.
TEST_F(SimStreamTest, RemovalFailsEveryLaterCall) {
    sim::Scenario s = streamScenario(sim::SignalSource::Counter);
    s.platformFaults = {{sim::PlatformFault::Kind::Removal, 2, 0}};
    open(s);
    start();
    Bytes a(READ), b(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 1, b.data(), READ), DEVICE_NOT_CONNECTED);
    EXPECT_EQ(sim::readFailure(0), DEVICE_NOT_CONNECTED);
    std::uint32_t transferred = 0;
    EXPECT_FALSE(transport::slotPoll(usb, 0, &transferred));
    transport::slotReset(0);
    // Unlike the read that met the removal, a later one is accepted as pending and then fails with
    // a different code.
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_EQ(sim::readFailure(0), BAD_COMMAND);
    EXPECT_FALSE(echoRequest(REQ_STOP, 0));
    EXPECT_FALSE(transport::usbFlushPipe(usb, IN_PIPE));
    EXPECT_FALSE(transport::usbResetPipe(usb, IN_PIPE));
    std::uint8_t speed = 0;
    EXPECT_FALSE(transport::usbDeviceSpeed(usb, &speed));
    const DeviceListHandle list = transport::listOpen(RECEIVER_INTERFACE_GUID);
    EXPECT_EQ(transport::listEnumerate(list, RECEIVER_INTERFACE_GUID, 0).lastError, PLATFORM_ERROR_NO_MORE_ITEMS);
    transport::listClose(list);
    EXPECT_EQ(transport::deviceOpen(sim::devicePath(RECEIVER_VENDOR_ID, RECEIVER_PRODUCT_ID).c_str()), NO_HANDLE);

    for (int k = 0; k < 4; ++k) transport::slotClose(k);
    // Counters are taken on both sides of usbFree, so the check covers this one call whatever was
    // freed earlier.
    const sim::Counters before = sim::counters();
    transport::usbFree(usb);
    usb = NO_HANDLE;
    const sim::Counters after = sim::counters();
    EXPECT_EQ(after.interfacesFreed, before.interfacesFreed + 1);
    EXPECT_EQ(after.unknownHandleCalls, 0);
    EXPECT_EQ(after.readsOutstanding, 0);
}

// A read that ends within its queueing call takes the stream's next bytes
// only after every read queued before it on the pipe has taken its own.
TEST_F(SimStreamTest, ReadAtOnceEndsTheReadsBeforeItFirst) {
    sim::Scenario s = streamScenario(sim::SignalSource::Counter, sim::Pacing::Manual);
    // The third read ends at once. Under manual pacing the first two would otherwise wait, so
    // their completion must come from the third.
    s.platformFaults = {{sim::PlatformFault::Kind::ReadAtOnce, 3, 0}};
    open(s);
    start();
    Bytes a(READ), b(READ), c(READ);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, a.data(), READ), PLATFORM_ERROR_IO_PENDING);
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 1, b.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_FALSE(sim::readEndedAtIssue(1));
    // The call still answers pending although the read has ended by the time it returns;
    // readEndedAtIssue tells the two cases apart.
    ASSERT_EQ(transport::slotQueueRead(usb, IN_PIPE, 2, c.data(), READ), PLATFORM_ERROR_IO_PENDING);
    EXPECT_TRUE(sim::readEndedAtIssue(2));
    std::uint32_t transferred = 0;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(transport::slotPoll(usb, k, &transferred)) << k;
    const sim::Log log = sim::log();
    ASSERT_EQ(log.reads.size(), 3u);
    EXPECT_LT(log.reads[0].firstSample, log.reads[1].firstSample);
    EXPECT_LT(log.reads[1].firstSample, log.reads[2].firstSample);
}

// With RAW_IO on, a read must be a whole number of maximum packets and no
// longer than the maximum transfer size; without it any length is taken.
TEST_F(SimStreamTest, RawIoRefusesReadsItCannotHandOn) {
    sim::Scenario s = streamScenario(sim::SignalSource::Counter, sim::Pacing::Manual);
    s.devices[0].maximumTransferSize = 65'536;
    open(s);
    Bytes buffer(READ);
    const std::uint8_t on = 1, off = 0;
    // Policy 7 is WinUSB's RAW_IO; policy 8, read below, is the maximum transfer size.
    ASSERT_TRUE(transport::usbSetPipePolicy(usb, IN_PIPE, 7, 1, &on));
    EXPECT_EQ(sim::pipePolicy(IN_PIPE, 8), 65'536u);
    // READ is a whole number of 512-byte packets, so it is refused for its length alone. The next
    // read is short enough, but 1000 divides by neither 64 nor 512. Exactly 65,536 is still
    // allowed.
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), READ), PLATFORM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), 1000), PLATFORM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 0, buffer.data(), 65'536), PLATFORM_ERROR_IO_PENDING);
    ASSERT_TRUE(transport::usbSetPipePolicy(usb, IN_PIPE, 7, 1, &off));
    EXPECT_EQ(transport::slotQueueRead(usb, IN_PIPE, 1, buffer.data(), READ), PLATFORM_ERROR_IO_PENDING);
    // Both reads point at the local buffer, so they are cancelled before it goes out of scope.
    transport::slotCancel(usb, IN_PIPE, 0);
    transport::slotCancel(usb, IN_PIPE, 1);
}

}  // namespace
}  // namespace vqr
