// SPDX-License-Identifier: MIT
#include "extio_client/block_queue.h"

#include <algorithm>
#include <cstring>

namespace vqrhost {

namespace {

// Whether any of `n` flags is set. All are clear when the first is and
// each equals the next: one memcmp, which the C library does a vector at a
// time (a byte loop here costs as much as the decoder's whole block).
bool anyFlag(const std::uint8_t* flags, std::size_t n) {
    return n > 0 && (flags[0] != 0 || std::memcmp(flags, flags + 1, n - 1) != 0);
}

}  // namespace

BlockQueue::BlockQueue(std::size_t samplesPerBlock, std::size_t capacity, bool lossless)
    : samplesPerBlock_(samplesPerBlock), lossless_(lossless), capacity_(std::max<std::size_t>(capacity, 1)) {}

void BlockQueue::push(const float* iq, const std::uint8_t* markers, std::int32_t status) {
    std::unique_ptr<IqBlock> block;
    {
        std::unique_lock lock(mutex_);
        if (lossless_) {
            freed_.wait(lock, [&] { return closed_ || !pool_.empty() || allocated_ < capacity_; });
        }
        // A block that arrives after the stop, or waited for it, is not part
        // of the capture.
        if (closed_) return;
        delivered_.fetch_add(1);
        latestStatus_.store(status);
        if (!pool_.empty()) {
            block = std::move(pool_.back());
            pool_.pop_back();
        } else if (allocated_ < capacity_) {
            ++allocated_;
        } else {
            dropped_.fetch_add(1);
            ++pendingDrops_;
            return;
        }
    }
    // Only the first blocks allocate; after that buffers circulate.
    if (!block) {
        block = std::make_unique<IqBlock>();
        block->iq.resize(2 * samplesPerBlock_);
        block->markers.resize(samplesPerBlock_);
    }
    std::memcpy(block->iq.data(), iq, 2 * samplesPerBlock_ * sizeof(float));
    const bool flagged = anyFlag(markers, samplesPerBlock_);
    if (flagged) {
        std::memcpy(block->markers.data(), markers, samplesPerBlock_);
    } else if (block->flagged) {
        std::fill(block->markers.begin(), block->markers.end(), 0);
    }
    block->flagged = flagged;
    block->status = status;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        block->droppedBefore = pendingDrops_;
        pendingDrops_ = 0;
        queued_.push_back(std::move(block));
        wake = waiting_ > 0;
    }
    if (wake) ready_.notify_one();
}

std::unique_ptr<IqBlock> BlockQueue::pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (queued_.empty()) {
        ++waiting_;
        ready_.wait_for(lock, wait, [&] { return !queued_.empty(); });
        --waiting_;
        if (queued_.empty()) return nullptr;
    }
    auto block = std::move(queued_.front());
    queued_.pop_front();
    return block;
}

void BlockQueue::recycle(std::unique_ptr<IqBlock> block) {
    if (!block) return;
    {
        std::lock_guard lock(mutex_);
        if (allocated_ > capacity_) {
            --allocated_;  // the capacity shrank: this buffer goes
        } else {
            pool_.push_back(std::move(block));
        }
    }
    freed_.notify_one();
}

void BlockQueue::setCapacity(std::size_t capacity) {
    {
        std::lock_guard lock(mutex_);
        capacity_ = std::max<std::size_t>(capacity, 1);
        while (allocated_ > capacity_ && !pool_.empty()) {
            pool_.pop_back();
            --allocated_;
        }
    }
    freed_.notify_all();
}

std::size_t BlockQueue::capacity() {
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::uint64_t BlockQueue::trailingDrops() {
    std::lock_guard lock(mutex_);
    return pendingDrops_;
}

void BlockQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    freed_.notify_all();
}

namespace {

std::atomic<BlockQueue*> sink{nullptr};

void EXTIO_CALL onBlock(std::int32_t /*count*/, std::int32_t status, float /*iqOffset*/, float* iq,
                        std::uint8_t* markers) {
    BlockQueue* queue = sink.load();
    if (queue != nullptr && iq != nullptr && markers != nullptr) {
        queue->push(iq, markers, status);
    }
}

}  // namespace

HostCallback blockCallback() { return &onBlock; }

void setBlockSink(BlockQueue* queue) { sink.store(queue); }

}  // namespace vqrhost
