// SPDX-License-Identifier: MIT
// The hand-over between the plug-in's acquisition thread and the host's
// main thread. The data callback only copies the block into a buffer taken
// from a pool and queues it; files are written on the main thread. When the
// writer falls behind and the pool is exhausted the block is dropped and
// counted (a real receiver cannot be paused), unless the queue was made
// lossless, for receivers that are paced by the reader.
//
// The copy is what the acquisition thread pays per block, and on a
// multi-core machine most of it is moving the buffer's cache lines away
// from the reader's core: the marker flags, nearly always all clear, are
// therefore copied only when some flag is set or the buffer still holds
// flags from an earlier block, and the reader is woken only when it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/extio.h"
#include "core/protocol.h"

namespace vqrhost {

// Complex samples per block of the plug-in interface; StartHW confirms it.
using vqr::BLOCK_SAMPLES;

struct IqBlock {
    std::vector<float> iq;               // 2 floats per complex sample, as delivered
    std::vector<std::uint8_t> markers;   // one flag per complex sample
    bool flagged = false;                // some flag in `markers` is set
    std::int32_t status = 0;             // the callback's status argument
    std::uint64_t droppedBefore = 0;     // blocks dropped between the previous queued block and this one
};

class BlockQueue {
public:
    // capacity: blocks that may wait for the writer at once.
    BlockQueue(std::size_t samplesPerBlock, std::size_t capacity, bool lossless);

    // Acquisition thread: copies the block. Never waits, except in a
    // lossless queue with no free buffer, until the writer frees one or the
    // queue is closed.
    void push(const float* iq, const std::uint8_t* markers, std::int32_t status);

    // Main thread: the oldest block, or nullptr after `wait` without one.
    std::unique_ptr<IqBlock> pop(std::chrono::milliseconds wait);
    // Main thread: gives a popped block's buffers back to the pool.
    void recycle(std::unique_ptr<IqBlock> block);

    // Main thread, at any time: how many blocks may wait from now on. When
    // it shrinks, the buffers beyond it are freed as they come back.
    void setCapacity(std::size_t capacity);
    std::size_t capacity();

    // From now on blocks are discarded at once and a waiting push returns:
    // called before StopHW/CloseHW, so that closing never waits for a push
    // that is held up in the queue.
    void close();

    std::size_t samplesPerBlock() const { return samplesPerBlock_; }
    std::uint64_t delivered() const { return delivered_.load(); }   // blocks taken before the close
    std::uint64_t dropped() const { return dropped_.load(); }       // of those, not queued
    std::int32_t latestStatus() const { return latestStatus_.load(); }
    // Blocks dropped after the last queued one: a gap at the end of the
    // capture that no block carries. Read after close().
    std::uint64_t trailingDrops();

private:
    const std::size_t samplesPerBlock_;
    const bool lossless_;

    std::mutex mutex_;
    std::condition_variable ready_;   // a block was queued
    std::condition_variable freed_;   // a buffer came back, or closed
    std::deque<std::unique_ptr<IqBlock>> queued_;
    std::vector<std::unique_ptr<IqBlock>> pool_;
    std::size_t capacity_;
    std::size_t allocated_ = 0;
    std::size_t waiting_ = 0;         // readers waiting in pop
    bool closed_ = false;
    std::uint64_t pendingDrops_ = 0;  // dropped since the last queued block

    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::int32_t> latestStatus_{0};
};

// The data callback that the host registers with SetCallbackVorn. The
// interface passes no context, so it feeds the queue installed here
// (nullptr: blocks are ignored).
HostCallback blockCallback();
void setBlockSink(BlockQueue* queue);

}  // namespace vqrhost
