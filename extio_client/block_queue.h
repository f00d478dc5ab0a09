// SPDX-License-Identifier: MIT
// The hand-over between the plug-in's acquisition thread and the host's
// reader thread. The data callback only copies the block into a buffer
// taken from a pool and queues it; the reader takes it out on its own
// thread. When the reader falls behind and the pool is exhausted the block
// is dropped and counted (a real receiver cannot be paused), unless the
// queue was made lossless, for receivers that are paced by the reader.
//
// The callback's path takes no lock and never waits: the queue is a
// single-producer single-consumer list, free buffers come back through a
// stack that the callback takes whole, and counters are written by one
// side only (a plain load and store, never a locked instruction, which
// would wait for the copy's stores to drain). What the acquisition thread
// pays per block is then the copy, and on a multi-core machine most of
// that is moving the buffer's cache lines away from the reader's core: the
// marker flags, nearly always all clear, are therefore copied only when
// some flag is set or the buffer still holds flags from an earlier block,
// and scanned once, by the decimating stage when it feeds the queue. The
// reader is woken only when it waits, and in a fast stream only once per
// batch of blocks (pop).
//
// Threads: push on the acquisition thread (one at a time); everything else
// on one reader thread at a time (pop, recycle, setCapacity, close,
// reopen), the counters and wakeReader from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/extio.h"
#include "core/protocol.h"

namespace extio_client {

// Complex samples per block of the plug-in interface; StartHW confirms it.
using vqr::BLOCK_SAMPLES;

struct IqBlock {
    // 2 floats per complex sample, as delivered. Before them the buffer has
    // room for `lead` samples, where a reader may put samples it held back
    // from the previous block, so that they and this block are contiguous.
    float* iq() { return buffer.data() + 2 * lead; }
    const float* iq() const { return buffer.data() + 2 * lead; }

    std::vector<std::uint8_t> markers;   // one flag per complex sample
    bool flagged = false;                // some flag in `markers` is set
    std::int32_t status = 0;             // the callback's status argument
    std::uint64_t droppedBefore = 0;     // blocks dropped between the previous queued block and this one

    std::size_t lead = 0;
    std::vector<float> buffer;           // the room for `lead` samples, then the block's
    IqBlock* nextFree = nullptr;         // the queue's own: the next block of a free list
};

class BlockQueue {
public:
    // capacity: blocks that may wait for the reader at once (buffers held by
    // the reader count too); leadRoom: samples of room before each block's.
    BlockQueue(std::size_t samplesPerBlock, std::size_t capacity, bool lossless, std::size_t leadRoom = 0);
    ~BlockQueue();
    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    // Acquisition thread: copies the block. Never waits, except in a
    // lossless queue with no free buffer, until the reader frees one or the
    // queue is closed.
    void push(const float* iq, const std::uint8_t* markers, std::int32_t status);
    // The same for a caller that has scanned the flags already (the
    // decimating stage): `flagged` is anyFlagSet(markers, samplesPerBlock()).
    void push(const float* iq, const std::uint8_t* markers, std::int32_t status, bool flagged);

    // Reader: the oldest block, or nullptr when none came within `wait` (a
    // wait of zero never sleeps). While it waits it asks to be woken only
    // when `needed` blocks are queued, or a batch: as many as arrived in
    // about BATCH_LATENCY during its last waits; either at most a quarter of
    // the capacity, so that the queue never fills meanwhile. In a fast
    // stream the acquisition thread then pays one wake-up per batch rather
    // than one per block. A wait for a batch beyond what is needed ends
    // after 2 x BATCH_LATENCY with what has come.
    std::unique_ptr<IqBlock> pop(std::chrono::steady_clock::duration wait, std::size_t needed = 1);
    // Reader: gives a popped block's buffers back to the pool.
    void recycle(std::unique_ptr<IqBlock> block);

    // Reader: a popped block that stays out of the pool for good (a piece
    // of it may still be read after its stream has gone): the pool may make
    // another in its place. The caller owns it from now on.
    void disown(const IqBlock& block);

    // Any thread: ends the reader's waits in pop at once, from the one under
    // way to the reader's next armWake, so that a control thread can call a
    // reader back (a stop, a close) without a block to wake it.
    void wakeReader();
    // Reader, as it begins a call of its own: wakeReader from now on ends
    // its waits.
    void armWake() { wakesSeen_ = wakes_.load(); }

    // Blocks queued so far (any thread), and of them those popped (reader):
    // the n-th block popped is the n-th queued.
    std::uint64_t pushedCount() const { return pushed_.load(); }
    std::uint64_t poppedCount() const { return popped_; }

    static constexpr std::chrono::microseconds BATCH_LATENCY{500};

    // Reader, at any time: how many blocks may wait from now on. When it
    // shrinks, the buffers beyond it are freed as they come back.
    void setCapacity(std::size_t capacity);
    std::size_t capacity() const { return capacity_.load(); }

    // From now on blocks are discarded (a push under way may still queue
    // its block) and a waiting push returns: called before StopHW/CloseHW,
    // so that closing never waits for a push that is held up in the queue.
    void close();
    // Reader, after a close, once the plug-in delivers no block any more
    // (StopHW has returned): blocks are taken again, for the next start.
    void reopen();

    std::size_t samplesPerBlock() const { return samplesPerBlock_; }
    std::size_t leadRoom() const { return leadRoom_; }
    std::uint64_t delivered() const { return delivered_.load(); }   // blocks taken before the close
    std::uint64_t dropped() const { return dropped_.load(); }       // of those, not queued
    std::int32_t latestStatus() const { return latestStatus_.load(); }
    // Whether the reader is asleep in pop, waiting for blocks.
    bool readerWaits() const { return wakeAt_.load() != NO_WAKE; }
    // Blocks dropped after the last queued one: a gap at the end of the
    // capture that no block carries. Read after the acquisition thread has
    // ended (CloseHW).
    std::uint64_t trailingDrops() const { return pendingDrops_.load(); }

private:
    static constexpr std::uint64_t NO_WAKE = std::numeric_limits<std::uint64_t>::max();

    // A link of the queued list. The reader's end is a node whose block has
    // been taken; nodes it has passed are reused by the acquisition thread.
    struct Node {
        std::atomic<Node*> next{nullptr};
        IqBlock* block = nullptr;
    };

    IqBlock* newBlock() const;
    bool shed();                      // one fewer buffer, if more than the capacity exist
    IqBlock* takeBuffer();            // acquisition thread: a free buffer, or nullptr
    IqBlock* waitForBuffer();         // acquisition thread, lossless: nullptr once closed
    void publish(IqBlock* block);     // acquisition thread
    Node* newNode();                  // acquisition thread
    IqBlock* takeQueued();            // reader
    std::size_t batchLimit() const;   // reader

    const std::size_t samplesPerBlock_;
    const std::size_t leadRoom_;
    const bool lossless_;
    std::atomic<std::size_t> capacity_;
    std::atomic<std::size_t> allocated_{0};   // buffers in existence, wherever they are
    std::atomic<bool> closed_{false};

    // Shared by both threads, each line written mostly by one of them.
    alignas(64) std::atomic<Node*> readerEnd_;           // written by the reader
    alignas(64) std::atomic<std::uint64_t> pushed_{0};   // blocks queued so far, written by the acquisition thread
    alignas(64) std::atomic<IqBlock*> freed_{nullptr};   // recycled buffers, most recent first
    alignas(64) std::atomic<std::uint64_t> wakeAt_;      // the reader sleeps until pushed_ reaches it
    std::atomic<std::uint64_t> wakes_{0};                // wakeReader calls so far

    // The acquisition thread's own.
    alignas(64) Node* writerEnd_;     // the last node queued
    Node* spareNodes_;                // oldest node passed by the reader
    Node* readerEndSeen_;             // readerEnd_ as last read
    IqBlock* ownFree_ = nullptr;      // free buffers taken from freed_
    std::atomic<std::uint64_t> pendingDrops_{0};   // dropped since the last queued block
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::int32_t> latestStatus_{0};

    // The reader's own.
    alignas(64) std::uint64_t popped_ = 0;
    std::uint64_t wakesSeen_ = 0;     // wakes_ at armWake
    std::chrono::steady_clock::duration interval_{std::chrono::hours(1)};  // between arrivals, as last seen

    // Sleeping: the reader for a batch, a lossless push for a buffer.
    std::mutex readyMutex_;
    std::condition_variable ready_;
    std::mutex freedMutex_;
    std::condition_variable freedSignal_;
    std::atomic<bool> writerWaiting_{false};
};

// Whether any of `n` flags is set (cheaply: they nearly never are).
bool anyFlagSet(const std::uint8_t* flags, std::size_t n);

// The data callback that the host registers with SetCallbackVorn. The
// interface passes no context, so it feeds the queue installed here, or
// the decimating stage before a queue (block_decimator.h); nullptr: blocks
// are ignored.
HostCallback blockCallback();
void setBlockSink(BlockQueue* queue);

}  // namespace extio_client
