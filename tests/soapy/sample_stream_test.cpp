// SPDX-License-Identifier: MIT
// The reader's side of the module on hand-made blocks: marker samples taken
// out wherever the run falls, the stream opened at its first marker, band
// switches flagged, gaps reported once, timeouts, and the formats; all of
// it read (copied) and lent in place, with lent pieces that must stay as
// they were while the stream moves on, and every buffer back to the queue.
#include <gtest/gtest.h>

#include <SoapySDR/Errors.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "extio_client/block_queue.h"
#include "soapy/sample_stream.h"

namespace vqrsoapy {
namespace {

using Sample = std::complex<float>;
constexpr std::size_t N = 16;  // samples per block here
constexpr Sample MA{-0.9999847412109375f, -0.9999847412109375f};  // a band A marker group
constexpr Sample MB1{0.999969482421875f, -1.0f};                  // a band B marker group's samples
constexpr Sample S(int k) { return {k / 1024.0f, 0.0f}; }

struct Feed {
    extio_client::BlockQueue queue{N, 8, false, SampleStream::HOLD_BACK};
    std::vector<Sample> samples;          // what the plug-in delivers, block after block
    std::vector<std::uint8_t> flags;

    void push(std::size_t blocks) {
        ASSERT_GE(samples.size(), blocks * N);
        for (std::size_t b = 0; b < blocks; ++b) pushBlock(queue, b);
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(blocks * N));
        flags.erase(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(blocks * N));
    }
    // Block b of what is fed so far, into another queue; the feed keeps it.
    void pushBlock(extio_client::BlockQueue& into, std::size_t b) const {
        into.push(reinterpret_cast<const float*>(samples.data() + b * N), flags.data() + b * N, 0);
    }
    void data(int from, int count) {
        for (int k = from; k < from + count; ++k) add(S(k), false);
    }
    // A marker run and the flag on the sample after it.
    void marker(bool bandA, int next) {
        for (int k = 0; k < (bandA ? 2 : 4); ++k) add(bandA ? MA : MB1, false);
        add(S(next), true);
    }
    void add(Sample s, bool flag) {
        samples.push_back(s);
        flags.push_back(flag ? 1 : 0);
    }
};

struct Piece {
    std::vector<Sample> samples;
    bool endsBurst;
};

// Reads until the queue has nothing more, in pieces of at most `chunk`.
std::vector<Piece> readAll(SampleStream& stream, std::size_t chunk) {
    std::vector<Piece> pieces;
    for (;;) {
        std::vector<Sample> out(chunk);
        ReadOutcome got = stream.read(out.data(), SampleFormat::CF32, chunk, std::chrono::microseconds(0));
        if (got.result == SOAPY_SDR_TIMEOUT) return pieces;
        EXPECT_GE(got.result, 0);
        if (got.result < 0) return pieces;
        out.resize(static_cast<std::size_t>(got.result));
        pieces.push_back({out, got.endsBurst});
    }
}

std::vector<Sample> joined(const std::vector<Piece>& pieces) {
    std::vector<Sample> all;
    for (const Piece& p : pieces) all.insert(all.end(), p.samples.begin(), p.samples.end());
    return all;
}

std::vector<Sample> counting(int from, int count) {
    std::vector<Sample> out;
    for (int k = from; k < from + count; ++k) out.push_back(S(k));
    return out;
}

// How a reader takes the stream: copied in pieces of at most 7 samples, or
// lent in place, each piece released at once or all of them held until the
// taker is done. Held pieces are looked at only then, as they lie in the
// queue's buffers: a buffer given back too early would have been reused.
enum class Way { Read, Lend, LendAndHold };
const char* wayName(Way way) { return way == Way::Read ? "read" : way == Way::Lend ? "lend" : "lend and hold"; }

class Taker {
public:
    Taker(SampleStream& stream, Way way) : stream_(stream), way_(way) {}
    ~Taker() {
        for (const Held& h : held_) stream_.release(h.handle);
    }

    // One read or acquire, without waiting: the samples taken, or the code.
    int step() {
        if (way_ == Way::Read) {
            std::vector<Sample> out(7);
            const ReadOutcome got = stream_.read(out.data(), SampleFormat::CF32, out.size(), std::chrono::microseconds(0));
            if (got.result < 0) return got.result;
            out.resize(static_cast<std::size_t>(got.result));
            taken_.push_back({out, got.endsBurst});
            samples_ += out.size();
            return got.result;
        }
        const AcquireOutcome got = stream_.acquire(std::chrono::microseconds(0));
        if (got.result < 0) return got.result;
        EXPECT_GT(got.result, 0);
        const auto* at = reinterpret_cast<const Sample*>(got.iq);
        taken_.push_back({std::vector<Sample>(at, at + got.result), got.endsBurst});
        samples_ += static_cast<std::size_t>(got.result);
        if (way_ == Way::Lend) {
            stream_.release(got.handle);
        } else {
            held_.push_back({got.handle, at, taken_.size() - 1});
        }
        return got.result;
    }
    // Steps until a timeout; any other code fails the test.
    void takeAll() {
        for (int r = step(); r != SOAPY_SDR_TIMEOUT; r = step()) {
            EXPECT_GE(r, 0);
            if (r < 0) return;
        }
    }
    std::size_t samples() const { return samples_; }
    // What was taken, the held pieces as they lie now.
    std::vector<Piece> pieces() const {
        std::vector<Piece> out = taken_;
        for (const Held& h : held_) {
            std::vector<Sample>& piece = out[h.piece].samples;
            piece.assign(h.at, h.at + piece.size());
        }
        return out;
    }

private:
    struct Held {
        std::size_t handle;
        const Sample* at;
        std::size_t piece;
    };
    SampleStream& stream_;
    Way way_;
    std::vector<Piece> taken_;
    std::vector<Held> held_;
    std::size_t samples_ = 0;
};

constexpr std::size_t HANDLES = 64;  // more than any test here holds
constexpr Way EVERY_WAY[] = {Way::Read, Way::Lend, Way::LendAndHold};

// Where the band-switch marker lands in the block decides whether its run
// reaches back into the previous block: every position must come out the
// same, however the reader takes the stream.
TEST(SampleStream, TakesMarkerSamplesOutWhereverTheRunFalls) {
    for (Way way : EVERY_WAY) {
        for (bool bandA : {false, true}) {
            const int run = bandA ? 2 : 4;
            for (int before = 0; before <= static_cast<int>(2 * N) - run - 1; ++before) {
                SCOPED_TRACE(testing::Message() << wayName(way) << ", " << (bandA ? "band A" : "band B")
                                                << ", data before the switch: " << before);
                auto fill = [&](Feed& f) {
                    f.marker(!bandA, 0);          // the stream opens, in the other band
                    f.data(1, before);
                    f.marker(bandA, 1000);        // the switch
                    f.data(1001, static_cast<int>(3 * N));
                };
                Feed f;
                fill(f);
                SampleStream stream(f.queue, HANDLES);
                stream.restart();
                const std::size_t pushed = f.samples.size() / N * N;
                f.push(f.samples.size() / N);
                Taker all(stream, way);
                all.takeAll();
                const std::vector<Piece> pieces = all.pieces();

                std::vector<Sample> expected = counting(0, before + 1);
                const std::vector<Sample> after =
                    counting(1000, static_cast<int>(joined(pieces).size()) - before - 1);
                expected.insert(expected.end(), after.begin(), after.end());
                EXPECT_EQ(joined(pieces), expected);
                // The piece that ends at the switch says so, and no other.
                std::size_t through = 0;
                for (const Piece& p : pieces) {
                    through += p.samples.size();
                    EXPECT_EQ(p.endsBurst, through == static_cast<std::size_t>(before + 1));
                }
                // Everything but the two runs reaches the reader, the end of the last block too.
                const int openingRun = bandA ? 4 : 2;
                EXPECT_EQ(joined(pieces).size(), pushed - static_cast<std::size_t>(openingRun + run));

                // A block at a time, the reader timing out in between: the
                // run is still taken out whole where it crosses a block
                // boundary, and the queue reuses the buffers given back.
                Feed stepwise;
                fill(stepwise);
                SampleStream again(stepwise.queue, HANDLES);
                again.restart();
                Taker steps(again, way);
                for (std::size_t b = 0; b < pushed / N; ++b) {
                    stepwise.push(1);
                    steps.takeAll();
                }
                EXPECT_EQ(joined(steps.pieces()), joined(pieces));
            }
        }
    }
}

TEST(SampleStream, OpensAtTheFirstMarkerAfterARestart) {
    Feed f;
    f.data(-100, 9);  // left in the block by the previous stop
    f.marker(false, 0);
    f.data(1, static_cast<int>(2 * N));
    SampleStream stream(f.queue, 4);
    stream.restart();
    f.push(2);
    const std::vector<Sample> got = joined(readAll(stream, 100));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, counting(0, static_cast<int>(got.size())));
}

TEST(SampleStream, GivesOutTheSamplesWhenNoMarkerOpensTheStream) {
    Feed f;
    SampleStream stream(f.queue, 4);
    stream.restart();
    // At most OPENING_SEARCH samples are waited through, then the samples flow.
    const std::size_t blocks = SampleStream::OPENING_SEARCH / N + 4;
    std::vector<Sample> got;
    for (std::size_t b = 0; b < blocks; b += 4) {
        f.data(static_cast<int>(b * N), static_cast<int>(4 * N));
        f.push(4);
        const std::vector<Sample> more = joined(readAll(stream, 100));
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(got.empty());
    const int first = static_cast<int>(std::lround(got.front().real() * 1024));
    EXPECT_LE(first, static_cast<int>(SampleStream::OPENING_SEARCH + N));
    EXPECT_GE(first, static_cast<int>(SampleStream::OPENING_SEARCH - N));
    EXPECT_EQ(got, counting(first, static_cast<int>(got.size())));
}

TEST(SampleStream, ReportsDroppedBlocksOnceThenGoesOn) {
    Feed f;
    f.marker(false, 0);
    f.data(1, static_cast<int>(5 * N));
    extio_client::BlockQueue small(N, 2, false, SampleStream::HOLD_BACK);
    SampleStream stream(small, 4);
    stream.restart();
    f.pushBlock(small, 0);
    f.pushBlock(small, 1);
    f.pushBlock(small, 2);  // no room: dropped
    std::vector<Sample> out(N);
    ReadOutcome r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    ASSERT_GT(r.result, 0);
    r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    ASSERT_GT(r.result, 0);
    f.pushBlock(small, 3);
    // The end of block 1, held back for a marker run, comes before the gap.
    r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    ASSERT_EQ(r.result, 5);
    EXPECT_EQ(out[4], f.samples[2 * N - 1]);
    r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    EXPECT_EQ(r.result, SOAPY_SDR_OVERFLOW);
    r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    ASSERT_GT(r.result, 0);
    // After the gap: block 3's samples.
    EXPECT_EQ(out[0], f.samples[3 * N]);
    f.pushBlock(small, 4);
    r = stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0));
    EXPECT_GT(r.result, 0) << "the overflow is reported once";
}

// Only the blocks that found no buffer are missing around a gap: the end
// of the block before it reaches the reader before the overflow does, and
// the stream's last block is delivered to its end; read or lent alike.
TEST(SampleStream, AGapLosesOnlyTheDroppedBlocks) {
    for (Way way : {Way::Read, Way::Lend}) {
        SCOPED_TRACE(wayName(way));
        Feed f;
        f.marker(false, 0);
        f.data(1, static_cast<int>(6 * N) - 5);
        extio_client::BlockQueue small(N, 2, false, SampleStream::HOLD_BACK);
        SampleStream stream(small, HANDLES);
        stream.restart();
        f.pushBlock(small, 0);
        f.pushBlock(small, 1);
        f.pushBlock(small, 2);  // no room: dropped
        f.pushBlock(small, 3);  // no room: dropped
        // A reader that never waits in vain: the block after the gap is
        // there as soon as block 0's buffer is free.
        Taker taker(stream, way);
        std::vector<int> codes;
        bool more = false;
        for (int steps = 0; steps < 40; ++steps) {
            if (!more && taker.samples() > N) {
                f.pushBlock(small, 4);
                f.pushBlock(small, 5);  // no room yet: dropped too
                more = true;
            }
            const int r = taker.step();
            if (r == SOAPY_SDR_TIMEOUT) break;
            if (r < 0) {
                codes.push_back(r);
                EXPECT_EQ(taker.samples(), 2 * N - 4) << "the overflow comes after every sample before the gap";
            }
        }
        EXPECT_EQ(codes, std::vector<int>{SOAPY_SDR_OVERFLOW});
        std::vector<Sample> expected = counting(0, static_cast<int>(2 * N) - 4);
        const std::vector<Sample> block4 = counting(static_cast<int>(4 * N) - 4, static_cast<int>(N));
        expected.insert(expected.end(), block4.begin(), block4.end());
        EXPECT_EQ(joined(taker.pieces()), expected);
    }
}

// Full-scale samples at a block's end may be a marker run whose flag opens
// the next block; when no flag follows they are signal and come with it.
TEST(SampleStream, FullScaleSamplesAtABlockEndAreSignalWhenNoFlagFollows) {
    Feed f;
    f.marker(false, 0);
    f.data(1, static_cast<int>(N) - 8);
    for (int k = 0; k < 3; ++k) f.add(MB1, false);  // clipped, at the end of block 0
    f.data(100, static_cast<int>(N));
    SampleStream stream(f.queue, 4);
    stream.restart();
    f.push(1);
    EXPECT_EQ(joined(readAll(stream, 100)), counting(0, static_cast<int>(N) - 7));
    f.push(1);
    std::vector<Sample> expected(3, MB1);
    const std::vector<Sample> next = counting(100, static_cast<int>(N));
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(joined(readAll(stream, 100)), expected);
}

// A gap between a band switch and blocks that land in the buffers that held
// its markers: the switch still cuts, the overflow comes once, and after it
// no flag is left over from before to cut the stream again.
TEST(SampleStream, AfterAGapReusedBuffersCutOnlyAtTheirOwnMarkers) {
    Feed f;
    f.marker(false, 0);
    f.data(1, static_cast<int>(N) - 5);               // block 0: the opening marker
    f.data(12, 6);
    f.marker(true, 1000);
    f.data(1001, static_cast<int>(N) - 9);            // block 1: a band switch
    f.data(1008, static_cast<int>(3 * N));            // blocks 2 (dropped), 3, 4
    extio_client::BlockQueue small(N, 2, false, SampleStream::HOLD_BACK);
    SampleStream stream(small, 4);
    stream.restart();
    f.pushBlock(small, 0);
    f.pushBlock(small, 1);
    f.pushBlock(small, 2);  // no room: dropped
    const std::vector<Piece> before = readAll(stream, 7);
    std::vector<Sample> expected = counting(0, 18);
    const std::vector<Sample> rest = counting(1000, static_cast<int>(N) - 8);  // block 1 after its switch
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined(before), expected);
    std::size_t through = 0;
    for (const Piece& p : before) {
        through += p.samples.size();
        EXPECT_EQ(p.endsBurst, through == 18);
    }

    f.pushBlock(small, 3);  // into the buffers of blocks 1 and 0, whose flags are set
    f.pushBlock(small, 4);
    std::vector<Sample> out(N);
    EXPECT_EQ(stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0)).result,
              SOAPY_SDR_OVERFLOW);
    const std::vector<Piece> after = readAll(stream, 100);
    EXPECT_EQ(joined(after), counting(1008 + static_cast<int>(N), static_cast<int>(2 * N)));
    // Nothing cuts: one read takes all but the held-back end, which the
    // timeout gives out.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].samples.size(), 2 * N - SampleStream::HOLD_BACK);
    for (const Piece& p : after) EXPECT_FALSE(p.endsBurst);
}

// A marker run in the band of the stream so far switches nothing: the
// plug-in decodes the reads of an activation that a restart cut short only
// after the restart, the opening of that activation among them. Its
// samples are taken out and the stream goes on without the end of a burst,
// in a new piece: what the cut-short activation's stop dropped leaves a
// jump there. A later run in the other band is a switch again.
TEST(SampleStream, AMarkerRunInTheSameBandIsNoSwitch) {
    for (Way way : EVERY_WAY) {
        for (bool bandA : {false, true}) {
            SCOPED_TRACE(testing::Message() << wayName(way) << ", " << (bandA ? "band A" : "band B"));
            // The stream was opened on an earlier activation's marker; the
            // next activation's opens after what its stop dropped.
            Feed f;
            constexpr int FIRST = static_cast<int>(N) + 1;
            f.marker(bandA, 0);
            f.data(1, FIRST - 1);
            f.marker(bandA, 500);
            f.data(501, FIRST - 1);
            f.marker(!bandA, 1000);  // a switch
            f.data(1001, static_cast<int>(3 * N));
            SampleStream stream(f.queue, HANDLES);
            stream.restart();
            f.push(f.samples.size() / N);
            Taker all(stream, way);
            all.takeAll();
            const std::vector<Piece> pieces = all.pieces();
            const std::vector<Sample> got = joined(pieces);
            std::vector<Sample> beforeSwitch = counting(0, FIRST);
            for (const Sample& s : counting(500, FIRST)) beforeSwitch.push_back(s);
            ASSERT_GT(got.size(), beforeSwitch.size());
            EXPECT_EQ(std::vector<Sample>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(beforeSwitch.size())),
                      beforeSwitch);
            EXPECT_EQ(got[beforeSwitch.size()], S(1000));
            // The jump falls between two pieces, and only the switch ends a burst.
            std::size_t through = 0;
            bool cutAtJump = false;
            for (const Piece& p : pieces) {
                through += p.samples.size();
                if (through == static_cast<std::size_t>(FIRST)) cutAtJump = true;
                EXPECT_EQ(p.endsBurst, through == beforeSwitch.size());
            }
            EXPECT_TRUE(cutAtJump);
        }
    }
}

// Lent pieces: handles run out and come back, a piece released twice
// counts once (its block must not go back while another piece of it is
// held), and pieces stay valid across a restart.
TEST(SampleStream, LendsPiecesUntilTheyAreReleased) {
    Feed f;
    f.data(-50, 2);      // before the opening: not given out
    f.marker(true, 0);   // the stream opens in band A
    f.marker(false, 100);
    f.data(101, static_cast<int>(3 * N));  // block 0 holds two pieces, cut at the switch
    extio_client::BlockQueue queue(N, 3, false, SampleStream::HOLD_BACK);
    SampleStream stream(queue, 2);
    stream.restart();
    f.pushBlock(queue, 0);
    const AcquireOutcome first = stream.acquire(std::chrono::microseconds(0));
    const AcquireOutcome second = stream.acquire(std::chrono::microseconds(0));
    ASSERT_EQ(first.result, 1);
    EXPECT_TRUE(first.endsBurst);
    ASSERT_EQ(second.result, 2);
    const std::vector<Sample> secondWas(reinterpret_cast<const Sample*>(second.iq),
                                        reinterpret_cast<const Sample*>(second.iq) + second.result);
    EXPECT_EQ(secondWas.front(), S(100));
    EXPECT_EQ(stream.acquire(std::chrono::microseconds(0)).result, SOAPY_SDR_STREAM_ERROR) << "both handles are out";

    stream.release(first.handle);
    stream.release(first.handle);  // again: ignored
    f.pushBlock(queue, 1);
    const AcquireOutcome third = stream.acquire(std::chrono::microseconds(0));  // block 1: block 0 is left behind
    ASSERT_GT(third.result, 0);
    EXPECT_EQ(reinterpret_cast<const Sample*>(third.iq)[0], S(102)) << "block 0's held-back end, then block 1";
    stream.release(third.handle);
    stream.restart();
    // The reader's next call applies the restart.
    EXPECT_EQ(stream.acquire(std::chrono::microseconds(0)).result, SOAPY_SDR_TIMEOUT);
    // Blocks that reuse every buffer given back: not block 0's.
    f.pushBlock(queue, 2);
    f.pushBlock(queue, 1);
    EXPECT_EQ(queue.dropped(), 0u);
    EXPECT_EQ(std::vector<Sample>(reinterpret_cast<const Sample*>(second.iq),
                                  reinterpret_cast<const Sample*>(second.iq) + second.result),
              secondWas);
    stream.release(second.handle);
}

// A buffer that the reader keeps at a restart or when it goes (the block
// in hand, one taken behind a gap, pieces still lent) is given back: the
// next stream on the queue has every buffer.
TEST(SampleStream, GivesEveryBufferBack) {
    enum class End { Restart, Destroy };
    for (End end : {End::Restart, End::Destroy}) {
        for (bool gapPending : {false, true}) {
            SCOPED_TRACE(testing::Message() << (end == End::Restart ? "restart" : "destroy")
                                            << (gapPending ? ", a block taken behind a gap" : ""));
            Feed f;
            f.marker(false, 0);
            f.data(1, static_cast<int>(8 * N));
            extio_client::BlockQueue small(N, 3, false, SampleStream::HOLD_BACK);
            auto stream = std::make_unique<SampleStream>(small, 4);
            stream->restart();
            f.pushBlock(small, 0);
            f.pushBlock(small, 1);
            const AcquireOutcome lent = stream->acquire(std::chrono::microseconds(0));
            ASSERT_GT(lent.result, 0);  // block 0, kept
            std::vector<Sample> out(N);
            ASSERT_GT(stream->read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0)).result, 0);
            if (gapPending) {
                f.pushBlock(small, 2);
                f.pushBlock(small, 3);  // no room: dropped
                while (stream->read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0)).result > 0) {
                }
                f.pushBlock(small, 4);  // behind the gap, in block 1's buffer
                ASSERT_EQ(stream->read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0)).result,
                          SOAPY_SDR_OVERFLOW);  // block 4 is taken, its samples wait behind the report
            }
            if (end == End::Restart) {
                stream->restart();
                stream->release(lent.handle);
                // The reader's next call applies the restart.
                EXPECT_EQ(stream->read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(0)).result,
                          SOAPY_SDR_TIMEOUT);
            } else {
                stream.reset();
            }
            const std::uint64_t dropped = small.dropped();
            for (std::size_t b = 5; b < 8; ++b) f.pushBlock(small, b);
            EXPECT_EQ(small.dropped(), dropped) << "three blocks fit again";
        }
    }
}

TEST(SampleStream, TimesOutWithoutBlocks) {
    extio_client::BlockQueue queue(N, 2, false, SampleStream::HOLD_BACK);
    SampleStream stream(queue, 4);
    stream.restart();
    std::vector<Sample> out(N);
    EXPECT_EQ(stream.read(out.data(), SampleFormat::CF32, N, std::chrono::microseconds(20'000)).result,
              SOAPY_SDR_TIMEOUT);
}

TEST(SampleFormats, ScaleRoundAndClamp) {
    struct Case {
        float in;
        std::int16_t cs16;
        std::int8_t cs8;
    };
    const Case cases[] = {
        {0.0f, 0, 0},
        {-1.0f, -32768, -128},
        {0.999969482421875f, 32767, 127},       // band B's largest value, exact
        {1.0f, 32767, 127},                     // band A can reach +1.0: clamped
        {-12345.0f / 32768, -12345, -48},       // every band B value is exact in CS16
        {0.5f + 0.4f / 32768, 16384, 64},       // band A's low bits round away
        {0.5f + 0.6f / 32768, 16385, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const float iq[2] = {c.in, -c.in};
        std::int16_t s16[2];
        std::int8_t s8[2];
        convertSamples(iq, 1, SampleFormat::CS16, s16);
        convertSamples(iq, 1, SampleFormat::CS8, s8);
        EXPECT_EQ(s16[0], c.cs16);
        EXPECT_EQ(s8[0], c.cs8);
        EXPECT_EQ(s16[1], static_cast<std::int16_t>(std::min(32767.0f, std::nearbyint(-c.in * 32768))));
    }
    // A long run goes through the chunked path: the same values as one by one.
    std::vector<float> run;
    for (int k = 0; k < 101; ++k) run.push_back(cases[static_cast<std::size_t>(k) % std::size(cases)].in);
    run.push_back(-1.0f);  // a whole number of complex samples
    std::vector<std::int16_t> s16(run.size());
    std::vector<std::int8_t> s8(run.size());
    convertSamples(run.data(), run.size() / 2, SampleFormat::CS16, s16.data());
    convertSamples(run.data(), run.size() / 2, SampleFormat::CS8, s8.data());
    for (std::size_t k = 0; k < run.size(); ++k) {
        const Case& c = k + 1 < run.size() ? cases[k % std::size(cases)] : cases[1];
        EXPECT_EQ(s16[k], c.cs16) << k;
        EXPECT_EQ(s8[k], c.cs8) << k;
    }
    EXPECT_EQ(formatFromName("CS16"), SampleFormat::CS16);
    EXPECT_FALSE(formatFromName("CU8"));
}

}  // namespace
}  // namespace vqrsoapy
