// SPDX-License-Identifier: MIT
// The rates below the bands' own: on the plug-in's acquisition thread,
// before the block queue, each plug-in block is decimated by the factor
// chosen for its band (dsp/decimator.h) and the output gathered into full
// blocks of BLOCK_SAMPLES, which go into the queue with their marker flags
// exactly as the plug-in's own blocks do. The readers behind the queue
// (the SoapySDR module's stream, vqrhost's assembler) therefore see the
// same stream as before, at the lower rate:
// - a marker run (the samples of the marker groups, which the plug-in
//   converts like any other) is handed on as it is, undecimated, and the
//   first output after it carries the flag. The run never enters a filter,
//   so its full-scale samples are not smeared into the signal, and the
//   readers find it before the flag as they always have;
// - at every flag (a stream start, a band switch) the chain starts again
//   from nothing, at the factor of the band that the run announces (two
//   samples: band A, four: band B): no sample of the old band reaches the
//   new one. The old band's last samples still inside the filter (its
//   delay, dsp/decimator.h) are not given out;
// - a new factor for the band being received (a rate of the same band
//   chosen while streaming, which brings no marker) restarts the chain at
//   the next plug-in block, unflagged: a flag without its run would read
//   as the marker that opens a stream to a reader that waits for one (the
//   rest of a block left by a stop comes before that marker);
// - the queue may drop gathered blocks when its reader falls behind: the
//   chain's input was whole, so the chain goes on and the queue reports
//   the gap as before (IqBlock::droppedBefore).
// While the band received is taken at its own rate and nothing is
// gathered, the plug-in's block goes into the queue directly, as without
// this stage.
//
// Gathering full blocks delays the stream by up to one block at the
// output rate: 256 ms at 48,000 S/s, 32 ms at 384,000. The queue and its
// readers stay as they are for it; at the rates where it is long the
// signal is narrow (audio), whose clients buffer as much themselves.
//
// Threads: select and factor from any thread (the host's controls); push
// on the acquisition thread, one at a time. Set up before the callback can
// reach it (setBlockSink) and kept until CloseHW has returned.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/decimator.h"
#include "dsp/rates.h"
#include "extio_client/block_queue.h"

namespace extio_client {

class BlockDecimator {
public:
    explicit BlockDecimator(BlockQueue& queue);

    // The factor for the samples of one band from now on (the other band's
    // is kept, so that samples of the old band still in the stream at a
    // switch keep their rate until the receiver's marker). Until the first
    // marker run the samples are taken to be of the band selected last.
    void select(const vqrdsp::RateChoice& choice);
    std::uint32_t factor(bool bandA) const { return (bandA ? factorA_ : factorB_).load(); }

    // Acquisition thread: one plug-in block of BLOCK_SAMPLES with its flags.
    void push(const float* iq, const std::uint8_t* markers, std::int32_t status);

private:
    // What a sample looks like: a band's marker sample, or signal.
    enum class Look : std::uint8_t { Signal, MarkerA, MarkerB };
    static Look lookOf(const float* sample);

    // The samples of one plug-in block from `from` up to `to`, preceded by
    // those held back; `atFlag`: sample `to` is flagged.
    void segment(const float* iq, std::size_t from, std::size_t to, bool atFlag);
    void feed(const float* iq, std::size_t samples);         // through the chain
    void append(const float* iq, std::size_t samples);       // as they are
    void restart();                                          // at the current band's factor
    void deliver();                                          // the gathered block into the queue
    void noteTail(const float* iq, std::size_t samples);     // how the last sample looks
    bool fastPath(bool flagged) const;

    BlockQueue& queue_;
    std::atomic<std::uint32_t> factorA_{1};
    std::atomic<std::uint32_t> factorB_{1};
    std::atomic<bool> selectedBandA_{false};   // the band of the latest select: the stream's until a run tells

    // The acquisition thread's own.
    std::array<std::unique_ptr<vqrdsp::Decimator>, 5> chains_;   // by log2 of the factor
    vqrdsp::Decimator* chain_ = nullptr;
    bool bandA_ = false;          // the band of the samples coming in
    bool bandKnown_ = false;      // a run has told it
    bool flagNext_ = false;       // the next output is the first after a restart
    Look lastLook_ = Look::Signal;
    std::int32_t status_ = 0;
    std::array<float, 2 * 4> held_{};   // trailing samples that may be a run's beginning
    std::size_t heldSamples_ = 0;
    std::vector<float> block_;          // the block being gathered
    std::vector<std::uint8_t> flags_;
    std::size_t filled_ = 0;
    bool flagged_ = false;              // some flag in flags_ is set
    std::vector<float> scratch_;        // chain output that does not fit the block
};

// The data callback feeds this stage instead of a queue (nullptr: blocks
// are ignored); setBlockSink feeds a queue directly again, or nothing.
void setDecimatingSink(BlockDecimator* decimator);

}  // namespace extio_client
