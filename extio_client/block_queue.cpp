// SPDX-License-Identifier: MIT
#include "extio_client/block_queue.h"

#include <algorithm>
#include <cstring>

#include "extio_client/block_decimator.h"

namespace extio_client {

// All are clear when the first is and each equals the next: one memcmp,
// which the C library does a vector at a time (a byte loop here costs as
// much as the decoder's whole block).
bool anyFlagSet(const std::uint8_t* flags, std::size_t n) {
    return n > 0 && (flags[0] != 0 || std::memcmp(flags, flags + 1, n - 1) != 0);
}

namespace {

void deleteList(IqBlock* list) {
    while (list != nullptr) {
        IqBlock* next = list->nextFree;
        delete list;
        list = next;
    }
}

}  // namespace

BlockQueue::BlockQueue(std::size_t samplesPerBlock, std::size_t capacity, bool lossless, std::size_t leadRoom)
    : samplesPerBlock_(samplesPerBlock),
      leadRoom_(leadRoom),
      lossless_(lossless),
      capacity_(std::max<std::size_t>(capacity, 1)),
      wakeAt_(NO_WAKE) {
    Node* first = new Node;
    readerEnd_.store(first);
    writerEnd_ = first;
    spareNodes_ = first;
    readerEndSeen_ = first;
}

BlockQueue::~BlockQueue() {
    // Both threads are done: the acquisition thread ended with CloseHW.
    deleteList(ownFree_);
    deleteList(freed_.load());
    const Node* readerEnd = readerEnd_.load();
    for (const Node* n = readerEnd->next.load(); n != nullptr; n = n->next.load()) delete n->block;
    for (Node* n = spareNodes_; n != nullptr;) {
        Node* next = n->next.load();
        delete n;
        n = next;
    }
}

IqBlock* BlockQueue::newBlock() const {
    auto* block = new IqBlock;
    block->lead = leadRoom_;
    block->buffer.resize(2 * (leadRoom_ + samplesPerBlock_));
    block->markers.resize(samplesPerBlock_);
    return block;
}

// One fewer buffer in existence, if there are more than the capacity.
bool BlockQueue::shed() {
    std::size_t allocated = allocated_.load();
    while (allocated > capacity_.load()) {
        if (allocated_.compare_exchange_weak(allocated, allocated - 1)) return true;
    }
    return false;
}

IqBlock* BlockQueue::takeBuffer() {
    for (;;) {
        // The recycled buffers are taken all at once, most recent first.
        if (ownFree_ == nullptr) ownFree_ = freed_.exchange(nullptr);
        if (ownFree_ == nullptr) break;
        IqBlock* block = ownFree_;
        ownFree_ = block->nextFree;
        if (!shed()) return block;
        delete block;  // the capacity shrank
    }
    // Only the first blocks allocate; after that buffers circulate. Only
    // this thread adds to allocated_, so the check cannot be overtaken.
    if (allocated_.load() < capacity_.load()) {
        allocated_.fetch_add(1);
        return newBlock();
    }
    return nullptr;
}

IqBlock* BlockQueue::waitForBuffer() {
    std::unique_lock lock(freedMutex_);
    writerWaiting_.store(true);
    IqBlock* block = nullptr;
    while (!closed_.load() && (block = takeBuffer()) == nullptr) freedSignal_.wait(lock);
    writerWaiting_.store(false);
    if (block != nullptr && closed_.load()) {
        block->nextFree = ownFree_;
        ownFree_ = block;
        block = nullptr;
    }
    return block;
}

BlockQueue::Node* BlockQueue::newNode() {
    if (spareNodes_ == readerEndSeen_) readerEndSeen_ = readerEnd_.load(std::memory_order_acquire);
    if (spareNodes_ == readerEndSeen_) return new Node;
    Node* node = spareNodes_;
    spareNodes_ = node->next.load(std::memory_order_relaxed);
    return node;
}

void BlockQueue::publish(IqBlock* block) {
    Node* node = newNode();
    node->block = block;
    node->next.store(nullptr, std::memory_order_relaxed);
    writerEnd_->next.store(node, std::memory_order_release);
    writerEnd_ = node;
    const std::uint64_t count = pushed_.load(std::memory_order_relaxed) + 1;
    pushed_.store(count);
    // Against the reader's wait: it stores wakeAt_ and then reads pushed_,
    // this thread the other way round, so one of them sees the other.
    std::uint64_t wakeAt = wakeAt_.load();
    if (count >= wakeAt && wakeAt_.compare_exchange_strong(wakeAt, NO_WAKE)) {
        { std::lock_guard lock(readyMutex_); }
        ready_.notify_one();
    }
}

namespace {

// One more on a counter that only the acquisition thread writes.
void bump(std::atomic<std::uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

void BlockQueue::push(const float* iq, const std::uint8_t* markers, std::int32_t status) {
    push(iq, markers, status, anyFlagSet(markers, samplesPerBlock_));
}

void BlockQueue::push(const float* iq, const std::uint8_t* markers, std::int32_t status, bool flagged) {
    // A block that arrives after the stop, or waited for it, is not part of
    // the capture.
    if (closed_.load(std::memory_order_acquire)) return;
    IqBlock* block = takeBuffer();
    if (block == nullptr && lossless_) {
        block = waitForBuffer();
        if (block == nullptr) return;
    }
    latestStatus_.store(status, std::memory_order_relaxed);
    bump(delivered_);
    if (block == nullptr) {
        bump(dropped_);
        bump(pendingDrops_);
        return;
    }
    std::memcpy(block->iq(), iq, 2 * samplesPerBlock_ * sizeof(float));
    if (flagged) {
        std::memcpy(block->markers.data(), markers, samplesPerBlock_);
    } else if (block->flagged) {
        std::fill(block->markers.begin(), block->markers.end(), 0);
    }
    block->flagged = flagged;
    block->status = status;
    block->droppedBefore = pendingDrops_.load(std::memory_order_relaxed);
    pendingDrops_.store(0, std::memory_order_relaxed);
    publish(block);
}

IqBlock* BlockQueue::takeQueued() {
    Node* end = readerEnd_.load(std::memory_order_relaxed);
    Node* next = end->next.load(std::memory_order_acquire);
    if (next == nullptr) return nullptr;
    IqBlock* block = next->block;
    readerEnd_.store(next, std::memory_order_release);
    ++popped_;
    return block;
}

std::size_t BlockQueue::batchLimit() const { return std::max<std::size_t>(capacity_.load() / 4, 1); }

std::unique_ptr<IqBlock> BlockQueue::pop(std::chrono::steady_clock::duration wait, std::size_t needed) {
    if (IqBlock* block = takeQueued()) return std::unique_ptr<IqBlock>(block);
    if (wait <= decltype(wait)::zero() || wakes_.load() != wakesSeen_) return nullptr;

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait;
    const std::uint64_t before = popped_;
    auto sleepUntil = [&](std::uint64_t target, std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(readyMutex_);
        wakeAt_.store(target);
        ready_.wait_until(lock, until, [&] { return pushed_.load() >= target || wakes_.load() != wakesSeen_; });
        wakeAt_.store(NO_WAKE);
    };
    const std::size_t need = std::clamp<std::size_t>(needed, 1, batchLimit());
    const auto arriving = static_cast<std::size_t>(BATCH_LATENCY / std::max(interval_, decltype(interval_){1}));
    const std::size_t batch = std::clamp(arriving, need, batchLimit());
    if (batch > need) sleepUntil(before + batch, std::min(deadline, start + 2 * BATCH_LATENCY));
    if (pushed_.load() < before + need && wakes_.load() == wakesSeen_) sleepUntil(before + need, deadline);

    // The arrivals during this wait, which began with none queued, set the
    // next batch.
    const std::uint64_t arrived = pushed_.load() - before;
    const auto waited = std::chrono::steady_clock::now() - start;
    interval_ = arrived > 0 ? waited / static_cast<std::int64_t>(arrived) : std::max(waited, wait);
    return std::unique_ptr<IqBlock>(takeQueued());
}

void BlockQueue::recycle(std::unique_ptr<IqBlock> block) {
    if (!block) return;
    IqBlock* freed = block.release();
    if (shed()) {
        delete freed;  // the capacity shrank: this buffer goes
    } else {
        freed->nextFree = freed_.load(std::memory_order_relaxed);
        while (!freed_.compare_exchange_weak(freed->nextFree, freed)) {
        }
    }
    // Against a lossless push's wait, as in publish.
    if (writerWaiting_.load()) {
        { std::lock_guard lock(freedMutex_); }
        freedSignal_.notify_one();
    }
}

void BlockQueue::disown(const IqBlock&) {
    allocated_.fetch_sub(1);
    // A lossless push waiting for a buffer may now make one.
    if (writerWaiting_.load()) {
        { std::lock_guard lock(freedMutex_); }
        freedSignal_.notify_one();
    }
}

void BlockQueue::wakeReader() {
    wakes_.fetch_add(1);
    { std::lock_guard lock(readyMutex_); }
    ready_.notify_all();
}

void BlockQueue::setCapacity(std::size_t capacity) {
    capacity_.store(std::max<std::size_t>(capacity, 1));
    IqBlock* list = freed_.exchange(nullptr);
    while (list != nullptr) {
        IqBlock* next = list->nextFree;
        if (shed()) {
            delete list;
        } else {
            list->nextFree = freed_.load(std::memory_order_relaxed);
            while (!freed_.compare_exchange_weak(list->nextFree, list)) {
            }
        }
        list = next;
    }
    { std::lock_guard lock(freedMutex_); }
    freedSignal_.notify_all();
}

void BlockQueue::close() {
    closed_.store(true);
    { std::lock_guard lock(freedMutex_); }
    freedSignal_.notify_all();
}

void BlockQueue::reopen() { closed_.store(false); }

namespace {

// One of the two is set, or neither.
std::atomic<BlockQueue*> sink{nullptr};
std::atomic<BlockDecimator*> decimatingSink{nullptr};

void EXTIO_CALL onBlock(std::int32_t /*count*/, std::int32_t status, float /*iqOffset*/, float* iq,
                        std::uint8_t* markers) {
    if (iq == nullptr || markers == nullptr) return;
    if (BlockDecimator* decimator = decimatingSink.load()) {
        decimator->push(iq, markers, status);
    } else if (BlockQueue* queue = sink.load()) {
        queue->push(iq, markers, status);
    }
}

}  // namespace

HostCallback blockCallback() { return &onBlock; }

void setBlockSink(BlockQueue* queue) {
    decimatingSink.store(nullptr);
    sink.store(queue);
}

void setDecimatingSink(BlockDecimator* decimator) {
    sink.store(nullptr);
    decimatingSink.store(decimator);
}

}  // namespace extio_client
