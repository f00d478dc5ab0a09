// SPDX-License-Identifier: MIT
// The hand-over from the acquisition thread: order, copies, the pool, what
// happens when the reader falls behind, waiting for several blocks, the
// two threads at full speed, and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "extio_client/block_queue.h"

namespace extio_client::testing {
namespace {

constexpr std::size_t N = 8;  // samples per block in these tests

struct Source {
    std::vector<float> iq = std::vector<float>(2 * N);
    std::vector<std::uint8_t> markers = std::vector<std::uint8_t>(N);
    void fill(float v) {
        std::fill(iq.begin(), iq.end(), v);
        std::fill(markers.begin(), markers.end(), 0);
        markers[static_cast<std::size_t>(v) % N] = 1;
    }
};

TEST(BlockQueue, DeliversCopiesInOrder) {
    BlockQueue q(N, 4, false);
    Source s;
    for (int i = 0; i < 3; ++i) {
        s.fill(static_cast<float>(i));
        q.push(s.iq.data(), s.markers.data(), 10 + i);
    }
    s.fill(99);  // the plug-in reuses its buffers at once
    for (int i = 0; i < 3; ++i) {
        auto b = q.pop(std::chrono::milliseconds(0));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->iq()[0], static_cast<float>(i));
        EXPECT_EQ(b->iq()[2 * N - 1], static_cast<float>(i));
        EXPECT_EQ(b->markers[static_cast<std::size_t>(i)], 1);
        EXPECT_EQ(b->status, 10 + i);
        q.recycle(std::move(b));
    }
    EXPECT_FALSE(q.pop(std::chrono::milliseconds(0)));
    EXPECT_EQ(q.delivered(), 3u);
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_EQ(q.latestStatus(), 12);
}

// Flags are copied only when some is set, so a buffer that comes back from
// the pool must not keep an earlier block's flags: one buffer, used again
// for each pattern in turn.
TEST(BlockQueue, AReusedBufferHoldsExactlyTheFlagsDelivered) {
    const std::vector<std::vector<std::size_t>> patterns = {{3}, {}, {}, {0, N - 1}, {}, {N - 1}, {5}};
    BlockQueue q(N, 1, false);
    Source s;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        SCOPED_TRACE(i);
        std::fill(s.markers.begin(), s.markers.end(), 0);
        for (std::size_t j : patterns[i]) s.markers[j] = 1;
        q.push(s.iq.data(), s.markers.data(), 0);
        auto b = q.pop(std::chrono::milliseconds(0));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->markers, s.markers);
        EXPECT_EQ(b->flagged, !patterns[i].empty());
        q.recycle(std::move(b));
    }
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(BlockQueue, DropsAndCountsWhenTheWriterFallsBehind) {
    BlockQueue q(N, 2, false);
    Source s;
    for (int i = 0; i < 5; ++i) {
        s.fill(static_cast<float>(i));
        q.push(s.iq.data(), s.markers.data(), 0);
    }
    EXPECT_EQ(q.delivered(), 5u);
    EXPECT_EQ(q.dropped(), 3u);
    auto first = q.pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->iq()[0], 0.0f);
    // A recycled buffer is used again: no new drop.
    q.recycle(std::move(first));
    s.fill(7);
    q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 3u);
    // The gap is carried by the first block queued after it, so that the
    // writer knows where the samples are missing.
    auto second = q.pop(std::chrono::milliseconds(0));
    EXPECT_EQ(second->iq()[0], 1.0f);
    EXPECT_EQ(second->droppedBefore, 0u);
    auto third = q.pop(std::chrono::milliseconds(0));
    EXPECT_EQ(third->iq()[0], 7.0f);
    EXPECT_EQ(third->droppedBefore, 3u);
    // Drops after the last queued block are a gap at the end.
    s.fill(8);
    q.push(s.iq.data(), s.markers.data(), 0);
    q.push(s.iq.data(), s.markers.data(), 0);
    q.close();
    EXPECT_EQ(q.trailingDrops(), 2u);
}

// A stream set up with another depth: the blocks queued stay, and from
// then on as many may wait as the new capacity says.
TEST(BlockQueue, CapacityChangesForTheBlocksToCome) {
    BlockQueue q(N, 2, false);
    Source s;
    for (int i = 0; i < 3; ++i) q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 1u);
    q.setCapacity(4);
    EXPECT_EQ(q.capacity(), 4u);
    for (int i = 0; i < 3; ++i) q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 2u) << "two more fit, the third is dropped";

    q.setCapacity(1);
    for (int i = 0; i < 4; ++i) q.recycle(q.pop(std::chrono::milliseconds(0)));
    EXPECT_FALSE(q.pop(std::chrono::milliseconds(0)));
    q.push(s.iq.data(), s.markers.data(), 0);
    q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 3u) << "one block waits at most now";
    EXPECT_TRUE(q.pop(std::chrono::milliseconds(0)));
    EXPECT_FALSE(q.pop(std::chrono::milliseconds(0)));
}

// The callback takes recycled buffers in a batch; when the capacity shrinks
// meanwhile, the ones beyond it must not be used.
TEST(BlockQueue, ACapacityThatShrinksHoldsForBuffersTheCallbackHasTaken) {
    BlockQueue q(N, 4, false);
    Source s;
    for (int i = 0; i < 4; ++i) q.push(s.iq.data(), s.markers.data(), 0);
    for (int i = 0; i < 4; ++i) q.recycle(q.pop(std::chrono::milliseconds(0)));
    q.push(s.iq.data(), s.markers.data(), 0);  // takes all four free buffers, uses one
    q.setCapacity(2);
    for (int i = 0; i < 3; ++i) q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 2u) << "two blocks wait at most now";
}

// A reader that needs several blocks is woken when they are there, not
// before; when they do not all come, it gets what came at the end of its wait.
TEST(BlockQueue, AReaderThatNeedsSeveralBlocksWaitsForThem) {
    BlockQueue q(N, 16, false);
    std::atomic<bool> returned{false};
    std::unique_ptr<IqBlock> first;
    // The reader must be asleep before the first block comes: a block
    // already queued is taken at once, however many are needed.
    std::thread reader([&] {
        first = q.pop(std::chrono::seconds(20), 3);
        returned = true;
    });
    while (!q.readerWaits()) std::this_thread::yield();
    Source t;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(returned.load()) << "woken with " << i << " of three queued";
        }
        t.fill(static_cast<float>(i));
        q.push(t.iq.data(), t.markers.data(), 0);
    }
    reader.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->iq()[0], 0.0f);
    EXPECT_TRUE(q.pop(std::chrono::milliseconds(0)));
    EXPECT_TRUE(q.pop(std::chrono::milliseconds(0)));

    Source s;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.push(s.iq.data(), s.markers.data(), 0);
    });
    EXPECT_TRUE(q.pop(std::chrono::milliseconds(200), 3)) << "one of three came";
    late.join();
}

// Both sides on their own threads, as fast as they go: blocks come out in
// order, and every block missing between two is counted where it is missing.
TEST(BlockQueue, TwoThreadsAtFullSpeedLoseOnlyWhatIsCounted) {
    constexpr int BLOCKS = 20'000;
    for (bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "dropping");
        BlockQueue q(N, 4, lossless);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            Source t;
            for (int i = 0; i < BLOCKS; ++i) {
                t.fill(static_cast<float>(i));
                q.push(t.iq.data(), t.markers.data(), i);
            }
            done = true;
        });
        std::int64_t expected = 0;
        std::uint64_t taken = 0, gaps = 0;
        for (;;) {
            const bool finished = done.load();
            auto b = q.pop(std::chrono::milliseconds(10));
            if (!b) {
                if (finished) break;
                continue;
            }
            expected += static_cast<std::int64_t>(b->droppedBefore);
            gaps += b->droppedBefore;
            ASSERT_EQ(b->iq()[0], static_cast<float>(expected));
            ASSERT_EQ(b->iq()[2 * N - 1], static_cast<float>(expected));
            ASSERT_EQ(b->status, expected);
            ++expected;
            ++taken;
            q.recycle(std::move(b));
        }
        producer.join();
        q.close();
        EXPECT_EQ(q.delivered(), static_cast<std::uint64_t>(BLOCKS));
        EXPECT_EQ(taken + q.dropped(), static_cast<std::uint64_t>(BLOCKS));
        EXPECT_EQ(gaps + q.trailingDrops(), q.dropped());
        if (lossless) {
            EXPECT_EQ(q.dropped(), 0u);
        }
    }
}

TEST(BlockQueue, LosslessPushWaitsForTheWriterAndCloseReleasesIt) {
    BlockQueue q(N, 1, true);
    Source s;
    s.fill(1);
    q.push(s.iq.data(), s.markers.data(), 0);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        Source t;
        t.fill(2);
        q.push(t.iq.data(), t.markers.data(), 0);  // waits: the only buffer is queued
        pushed = 1;
        q.push(t.iq.data(), t.markers.data(), 0);  // waits until closed
        pushed = 2;
    });
    auto b = q.pop(std::chrono::milliseconds(1000));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->iq()[0], 1.0f);
    q.recycle(std::move(b));
    auto second = q.pop(std::chrono::milliseconds(5000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->iq()[0], 2.0f);
    // Keep the buffer: the third push must wait until close.
    q.close();
    producer.join();
    EXPECT_EQ(pushed.load(), 2);
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_EQ(q.delivered(), 2u);  // the one still waiting at the close is not counted
}

TEST(BlockQueue, AfterCloseBlocksAreDiscardedButQueuedOnesStillDrain) {
    BlockQueue q(N, 4, false);
    Source s;
    s.fill(3);
    q.push(s.iq.data(), s.markers.data(), 0);
    q.close();
    q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.delivered(), 1u);
    EXPECT_TRUE(q.pop(std::chrono::milliseconds(0)));
    EXPECT_FALSE(q.pop(std::chrono::milliseconds(0)));
}

// A stop closes the queue (so that a lossless push waiting for a buffer
// lets go before StopHW waits for it) and reopens it once StopHW has
// returned: the next start's blocks are queued again.
TEST(BlockQueue, AReopenedQueueTakesBlocksAgain) {
    BlockQueue q(N, 1, true);
    Source s;
    s.fill(1);
    q.push(s.iq.data(), s.markers.data(), 0);
    // Waits for a buffer, or comes after the close: discarded either way.
    std::thread producer([&] { q.push(s.iq.data(), s.markers.data(), 0); });
    q.close();
    producer.join();
    q.reopen();
    std::unique_ptr<IqBlock> first = q.pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    q.recycle(std::move(first));
    s.fill(2);
    q.push(s.iq.data(), s.markers.data(), 0);
    std::unique_ptr<IqBlock> next = q.pop(std::chrono::milliseconds(0));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->iq()[0], 2.0f);
    EXPECT_EQ(q.delivered(), 2u);
}

TEST(BlockCallback, FeedsTheInstalledQueueOnly) {
    BlockQueue q(N, 4, false);
    Source s;
    s.fill(5);
    HostCallback cb = blockCallback();
    cb(49'152, 0, 0.0f, s.iq.data(), s.markers.data());  // no queue installed: ignored
    setBlockSink(&q);
    cb(49'152, 14, 0.0f, s.iq.data(), s.markers.data());
    setBlockSink(nullptr);
    cb(49'152, 0, 0.0f, s.iq.data(), s.markers.data());
    EXPECT_EQ(q.delivered(), 1u);
    EXPECT_EQ(q.latestStatus(), 14);
}

}  // namespace
}  // namespace extio_client::testing
