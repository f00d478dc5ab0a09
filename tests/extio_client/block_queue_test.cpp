// SPDX-License-Identifier: MIT
// The hand-over from the acquisition thread: order, copies, the pool, what
// happens when the writer falls behind, and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "extio_client/block_queue.h"

namespace vqrhost::testing {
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
        EXPECT_EQ(b->iq.front(), static_cast<float>(i));
        EXPECT_EQ(b->iq.back(), static_cast<float>(i));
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
    EXPECT_EQ(first->iq[0], 0.0f);
    // A recycled buffer is used again: no new drop.
    q.recycle(std::move(first));
    s.fill(7);
    q.push(s.iq.data(), s.markers.data(), 0);
    EXPECT_EQ(q.dropped(), 3u);
    // The gap is carried by the first block queued after it, so that the
    // writer knows where the samples are missing.
    auto second = q.pop(std::chrono::milliseconds(0));
    EXPECT_EQ(second->iq[0], 1.0f);
    EXPECT_EQ(second->droppedBefore, 0u);
    auto third = q.pop(std::chrono::milliseconds(0));
    EXPECT_EQ(third->iq[0], 7.0f);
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
    EXPECT_EQ(b->iq[0], 1.0f);
    q.recycle(std::move(b));
    auto second = q.pop(std::chrono::milliseconds(5000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->iq[0], 2.0f);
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
}  // namespace vqrhost::testing
