// SPDX-License-Identifier: MIT
#include "tests/wine/session/stream_monitor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "sim/sim.h"

namespace vqr::session {

namespace {

constexpr int BLOCK_SAMPLES = 12'288;
constexpr std::int32_t BLOCK_COUNT_ARGUMENT = 49'152;

std::mutex mutex;
std::condition_variable arrived;
StreamTally tally;
std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();

// The band last expected (bit 0) and how many times one was expected (the
// bits above): a marker is told apart from one of an earlier selection.
std::atomic<std::uint32_t> selection{1};
// Under the mutex: the selection of the run that the blocks follow, and the
// blocks delivered since its marker (the block holding it included).
std::uint32_t followedSelection = 1;
std::size_t runBlocks = 0;
// Owned by the acquisition thread: the run being followed, and the marker
// groups' samples seen since its last sample (a marker spans blocks).
std::uint32_t runSelection = 1;
bool runBandA = true;
std::optional<std::uint64_t> expected;
int markerRun = 0;

// A marker group converted as band A gives one sample of I = Q = -32767/32768,
// as band B two samples of I = 32767/32768, Q = -1.
bool isMarkerSample(float i, float q) {
    return (i == -0.9999847412109375f && q == -0.9999847412109375f) || (i == 0.999969482421875f && q == -1.0f);
}

void EXTIO_CALL checkBlock(std::int32_t count, std::int32_t status, float iqOffset, float* iq, std::uint8_t* markers) {
    StreamTally block;
    block.blocks = 1;
    block.wrongCounts = count != BLOCK_COUNT_ARGUMENT;
    block.wrongOffsets = iqOffset != 0.0f;
    if (status >= 0 && status < 32) block.statusesSeen = 1u << status;
    for (int j = 0; j < BLOCK_SAMPLES; ++j) {
        if (isMarkerSample(iq[2 * j], iq[2 * j + 1])) {
            ++block.markerSamples;
            ++markerRun;
            continue;
        }
        if (markers[j] != 0) {
            ++block.markers;
            runSelection = selection.load();
            runBandA = (runSelection & 1) != 0;
            expected.reset();
            if (markerRun != (runBandA ? 2 : 4)) ++block.malformedMarkers;
        } else if (markerRun != 0) {
            ++block.malformedMarkers;
        }
        markerRun = 0;
        ++block.samples;
        if (iq[2 * j] == 0.0f && iq[2 * j + 1] == 0.0f && expected && *expected != 0) {
            ++block.cleared;
            continue;
        }
        const std::optional<std::uint64_t> number = sim::counterSequence(iq[2 * j], iq[2 * j + 1], runBandA);
        if (!number) {
            ++block.unnumbered;
            continue;
        }
        if (expected && *number != *expected) ++block.breaks;
        expected = *number + 1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        tally.blocks += block.blocks;
        tally.wrongCounts += block.wrongCounts;
        tally.wrongOffsets += block.wrongOffsets;
        tally.statusesSeen |= block.statusesSeen;
        tally.samples += block.samples;
        tally.markers += block.markers;
        tally.markerSamples += block.markerSamples;
        tally.malformedMarkers += block.malformedMarkers;
        tally.unnumbered += block.unnumbered;
        tally.cleared += block.cleared;
        tally.breaks += block.breaks;
        if (block.markers != 0) {
            followedSelection = runSelection;
            runBlocks = 0;
        }
        ++runBlocks;
        lastArrival = std::chrono::steady_clock::now();
    }
    arrived.notify_all();
}

}  // namespace

HostCallback StreamMonitor::callback() { return checkBlock; }

void StreamMonitor::expectBand(bool bandA) {
    const std::uint32_t count = (selection.load() >> 1) + 1;
    selection = (count << 1) | (bandA ? 1u : 0u);
}

StreamTally StreamMonitor::take() {
    std::lock_guard<std::mutex> lock(mutex);
    const StreamTally taken = tally;
    tally = StreamTally{};
    return taken;
}

bool StreamMonitor::waitForBlocks(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return tally.blocks >= n; });
}

bool StreamMonitor::waitForRunBlocks(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return followedSelection == selection.load() && runBlocks >= n; });
}

bool StreamMonitor::waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastArrival >= quiet) return true;
        if (now >= deadline) return false;
        arrived.wait_for(lock, quiet - (now - lastArrival));
    }
}

}  // namespace vqr::session
