// SPDX-License-Identifier: MIT
// The reader's side of the module's RX stream. The plug-in's acquisition
// thread copies each block into the hand-over queue
// (extio_client/block_queue.h) and never waits for the reader; this class,
// on the thread that calls readStream, takes the blocks out and hands their
// samples on in pieces of any length.
//
// What it takes out of the stream:
// - the samples of marker groups: a flagged sample is the first after a
//   marker run, whose groups the plug-in also converts into samples (two in
//   band A, four in band B, in the band switched to). Up to five samples are
//   held back at the end of each block, because the run can end a block and
//   its flag open the next (and the sample before a run carries the end of
//   a burst). The held samples are given out before an overflow is reported
//   and when a read times out, so that a gap or a stop loses no signal; of
//   them only those that look like the start of a run (full scale, as a
//   marker group converts) stay held for the next block to settle, or go
//   with a gap. A band switch whose run opens the block after such a
//   timeout has no sample left to carry its end of burst;
// - at each activation, whatever precedes the marker that opens the stream
//   (the rest of a block left partly filled by the previous stop); should no
//   marker come within a block's worth of samples, the samples are given out
//   as they are.
// What it tells the reader:
// - a band switch: the piece that ends at it is flagged as the end of a
//   burst, and the samples after it are at the new rate;
// - a gap: blocks that the queue dropped are reported once, as an overflow,
//   before the samples that follow them.
//
// One reader thread at a time; the queue is the only thing shared with the
// acquisition thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extio_client/block_queue.h"
#include "soapy/sample_formats.h"

namespace vqrsoapy {

struct ReadOutcome {
    int result = 0;           // samples written, or SOAPY_SDR_TIMEOUT / SOAPY_SDR_OVERFLOW
    bool endsBurst = false;   // the last sample written is the last before a band switch
};

class SampleStream {
public:
    explicit SampleStream(vqrhost::BlockQueue& queue) : queue_(queue) {}

    // A new activation: blocks still queued from before are discarded and
    // the next marker opens the stream.
    void restart();

    // Up to `maxSamples` complex samples into `out`, waiting at most
    // `timeout` for a block when none is at hand.
    ReadOutcome read(void* out, SampleFormat format, std::size_t maxSamples, std::chrono::microseconds timeout);

    // The plug-in's status argument with the latest block taken.
    std::int32_t latestStatus() const { return status_; }

private:
    struct Span {
        const float* iq;
        std::size_t samples;
        bool endsBurst;
    };
    static constexpr std::size_t HOLD_BACK = 5;  // one more than the longest marker run

    bool spansLeft() const { return spanIndex_ < spans_.size(); }
    void release();
    void prepare();
    bool releaseTail(bool beforeGap);

    vqrhost::BlockQueue& queue_;
    std::unique_ptr<vqrhost::IqBlock> block_;   // the block whose samples the spans show
    std::unique_ptr<vqrhost::IqBlock> stashed_; // taken, but an overflow is reported first
    bool overflowPending_ = false;              // the next read reports the gap before stashed_
    std::vector<Span> spans_;
    std::size_t spanIndex_ = 0;
    std::size_t spanOffset_ = 0;

    // The tail held back from the previous block, and the copy of it that
    // the current spans may point into.
    std::array<float, 2 * HOLD_BACK> carry_{};
    std::size_t carrySamples_ = 0;
    std::array<float, 2 * HOLD_BACK> lead_{};

    bool firstBlock_ = true;             // after a restart: take the next block as it comes
    bool opening_ = true;                // waiting for the marker that opens the stream
    std::size_t discardedOpening_ = 0;
    std::int32_t status_ = 0;
};

}  // namespace vqrsoapy
