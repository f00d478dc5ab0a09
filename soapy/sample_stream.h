// SPDX-License-Identifier: MIT
// The reader's side of the module's RX stream. The plug-in's acquisition
// thread copies each block into the hand-over queue
// (extio_client/block_queue.h) and never waits for the reader; this class,
// on the thread that calls readStream, takes the blocks out and hands their
// samples on in pieces of any length, copied (read) or in place (acquire).
//
// What it takes out of the stream:
// - the samples of marker groups: a flagged sample is the first after a
//   marker run, whose groups the plug-in also converts into samples (two in
//   band A, four in band B, in the band switched to). Up to five samples are
//   held back at the end of each block, because the run can end a block and
//   its flag open the next (and the sample before a run carries the end of
//   a burst); they go into the room before the next block's samples, so
//   that the two are one piece. The held samples are given out before an
//   overflow is reported and when a read times out, so that a gap or a stop
//   loses no signal; of them only those that look like the start of a run
//   (full scale, as a marker group converts) stay held for the next block
//   to settle, or go with a gap. A band switch whose run opens the block
//   after such a timeout has no sample left to carry its end of burst;
// - at each activation, whatever precedes the marker that opens the stream
//   (the rest of a block left partly filled by the previous stop, and the
//   old stream's reads that the plug-in decodes after the start); should no
//   marker come within OPENING_SEARCH samples (a gap may have taken it),
//   the samples are given out as they are.
// What it tells the reader:
// - a band switch: the piece that ends at it is flagged as the end of a
//   burst, and the samples after it are at the new rate. A marker run in
//   the band of the run before it switches nothing: it opened an earlier
//   activation whose reads the plug-in decoded only after a restart (they
//   had waited in its ring), and the samples go on without a flag, though
//   in the next call: what the stop before it dropped leaves a jump there;
// - a gap: blocks that the queue dropped are reported once, as an overflow,
//   before the samples that follow them.
//
// A read fills its buffer, waiting up to its timeout for the blocks that
// fill it (the queue wakes it once for all of them), and stops early at a
// band switch, at a marker run that switches nothing and before a gap;
// with the time up it returns what it has, keeping the held-back end for
// the next block.
//
// Pieces in place: acquire lends the rest of the current piece (up to the
// next cut: a marker run, the held-back end, or the block's end) where it
// lies in the queue's buffer, under a handle; its block goes back to the
// queue when every piece of it is released and the stream has moved on.
// Pieces may be released in any order; those never released go back when
// the stream is destroyed, unless keepLent took them out first. Only a
// held-back end given out at a timeout or a gap (at most five samples) is
// copied, into the handle's own room.
//
// Threads: one reader thread at a time (read, acquire, release); restart,
// wake and close from any thread, beside the reader. Those only mark what
// the reader is to do and call it back from a wait: the reader's state is
// touched on the reader's thread alone, and a restart takes effect at the
// reader's next call, so that nothing of the new activation comes out
// before it. The queue is the only thing shared with the acquisition
// thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/protocol.h"
#include "extio_client/block_queue.h"
#include "soapy/sample_formats.h"

namespace vqrsoapy {

struct ReadOutcome {
    int result = 0;           // samples written, or SOAPY_SDR_TIMEOUT / SOAPY_SDR_OVERFLOW / SOAPY_SDR_STREAM_ERROR
    bool endsBurst = false;   // the last sample written is the last before a band switch
};

struct AcquireOutcome {
    int result = 0;                 // samples lent, or SOAPY_SDR_TIMEOUT / SOAPY_SDR_OVERFLOW / SOAPY_SDR_STREAM_ERROR
    bool endsBurst = false;         // the piece's last sample is the last before a band switch
    std::size_t handle = 0;         // for release
    const float* iq = nullptr;      // the piece: I, Q pairs
};

class SampleStream {
public:
    static constexpr std::size_t HOLD_BACK = 5;  // one more than the longest marker run
    // How far the opening marker may lie behind the restart: a start finds
    // up to a ring of the old stream's reads still waiting, which the
    // plug-in decodes as they stand, and the marker comes at the latest in
    // the first read queued after it; a read holds at most READ_SIZE / 4
    // samples (band B).
    static constexpr std::size_t OPENING_SEARCH =
        static_cast<std::size_t>(vqr::SLOT_COUNT + 1) * static_cast<std::size_t>(vqr::READ_SIZE / 4);

    // The queue gives every block room for HOLD_BACK samples before it;
    // `handles`: how many pieces may be lent at once.
    SampleStream(extio_client::BlockQueue& queue, std::size_t handles);
    ~SampleStream();  // every block back to the queue
    SampleStream(const SampleStream&) = delete;
    SampleStream& operator=(const SampleStream&) = delete;

    // A new activation, from any thread: the blocks queued before this call
    // are discarded and the next marker opens the stream. The reader's call
    // under way ends before the first block queued after it, and the
    // reader's next call applies the restart. Lent pieces stay valid.
    void restart();
    // Any thread: the reader's call under way, should it wait, returns now
    // with what it has (a stop: no more blocks will wake it).
    void wake();
    // Any thread: from now on read and acquire return SOAPY_SDR_STREAM_ERROR,
    // and a call under way returns at once.
    void close();

    // Up to `maxSamples` complex samples into `out`, waiting at most
    // `timeout` for the blocks that fill it; returns fewer at a band switch,
    // before a gap and when the time is up. onePiece: at most one piece (up
    // to the next cut), waiting only for the first sample.
    ReadOutcome read(void* out, SampleFormat format, std::size_t maxSamples, std::chrono::microseconds timeout,
                     bool onePiece = false);

    // The next piece in place, waiting at most `timeout` for a block when
    // none is at hand; SOAPY_SDR_STREAM_ERROR when every handle is out.
    AcquireOutcome acquire(std::chrono::microseconds timeout);
    // A lent piece back; a handle not lent is ignored.
    void release(std::size_t handle);
    std::size_t handles() const { return handles_.size(); }
    // A lent piece's handle: where the piece lies.
    struct Handle {
        bool out = false;
        const extio_client::IqBlock* block = nullptr;    // what the piece lies in; nullptr: in `own`
        std::array<float, 2 * HOLD_BACK> own{};
    };
    // What a client may still read after the stream has gone: the blocks of
    // pieces still lent, out of the queue's pool for good, and the handles
    // with their own rooms, where a held-back end may have been lent. Once
    // no reader is inside, just before the stream goes: it lends nothing
    // after this.
    struct Kept {
        std::vector<std::unique_ptr<extio_client::IqBlock>> blocks;
        std::vector<Handle> handles;
    };
    Kept keepLent();

    // The plug-in's status argument with the latest block taken.
    std::int32_t latestStatus() const { return status_; }

private:
    struct Span {
        const float* iq;
        std::size_t samples;
        bool endsBurst;
        bool inBlock;   // in the current block's buffer; else in lead_
        bool endsRead = false;  // the counter may jump after it: the read ends there
    };
    struct Lent {
        std::unique_ptr<extio_client::IqBlock> block;
        std::size_t pieces;
    };

    static constexpr std::uint64_t NO_RESTART = ~std::uint64_t{0};

    bool spansLeft() const { return spanIndex_ < spans_.size(); }
    std::optional<int> begin();
    void applyRestart();
    std::unique_ptr<extio_client::IqBlock> next(std::chrono::steady_clock::time_point deadline, std::size_t needed = 1);
    std::optional<int> settle(std::chrono::steady_clock::time_point deadline);
    bool fillFrom(std::chrono::steady_clock::time_point deadline, std::size_t samples);
    void takeNext(std::unique_ptr<extio_client::IqBlock> next);
    void moveOn();
    void prepare();
    bool releaseTail(bool beforeGap);

    extio_client::BlockQueue& queue_;
    std::unique_ptr<extio_client::IqBlock> block_;   // the block whose samples the spans show
    std::size_t blockPieces_ = 0;               // of its pieces, those lent
    std::vector<Lent> lent_;                    // earlier blocks with pieces lent
    std::unique_ptr<extio_client::IqBlock> stashed_; // taken, but an overflow is reported first
    bool overflowPending_ = false;              // the next read reports the gap before stashed_
    std::vector<Span> spans_;
    std::size_t spanIndex_ = 0;
    std::size_t spanOffset_ = 0;
    std::vector<Handle> handles_;
    std::size_t nextHandle_ = 0;

    // The tail held back from the previous block, and the part of it given
    // out at a timeout or a gap.
    std::array<float, 2 * HOLD_BACK> carry_{};
    std::size_t carrySamples_ = 0;
    std::array<float, 2 * HOLD_BACK> lead_{};

    bool firstBlock_ = true;             // after a restart: take the next block as it comes
    bool opening_ = true;                // waiting for the marker that opens the stream
    bool cutOpensBlock_ = false;         // the current block begins with a marker run: a read ends before it
    std::optional<bool> bandA_;          // the band of the latest marker run, where known
    std::size_t discardedOpening_ = 0;
    std::int32_t status_ = 0;

    // Marked by other threads. restartBefore_: blocks queued before the
    // first restart not yet applied (NO_RESTART: none pending); the
    // reader's call under way takes none after them. latestRestart_:
    // blocks queued before the latest, which the reader discards.
    std::atomic<std::uint64_t> restartBefore_{NO_RESTART};
    std::mutex marks_;  // the two marks change together
    std::uint64_t latestRestart_ = 0;
    std::atomic<bool> closed_{false};
    // The first block after a restart, popped before the restart applied.
    std::unique_ptr<extio_client::IqBlock> afterRestart_;
    std::uint64_t afterRestartCount_ = 0;  // the queue's pops with it
};

}  // namespace vqrsoapy
