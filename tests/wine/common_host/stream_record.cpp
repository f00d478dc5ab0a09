// SPDX-License-Identifier: MIT
#include "stream_record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common_extio/common_interface.h"
#include "core/protocol.h"
#include "sim/sim.h"

namespace vqr::common_host {

namespace {

// Gathers what the host callback receives into one file-wide record, guarded by the mutex.
// onHostCallback sorts each call: a negative count becomes a notification, while other calls with
// data go through takeBlock into the current segment. Readers take a copy with recorded() or sleep
// in waitFor until a call wakes them. startRecording has to come first, since until then calls are
// only counted as late.
std::mutex mutex;
std::condition_variable changed;
StreamRecord record;
RecordSetup setup;
bool recording = false;
bool segmentPending = false;
std::optional<std::uint64_t> lastSequence;
std::size_t segmentSamples = 0;
std::atomic<std::size_t> lateCalls{0};
std::atomic<int> running{0};

// Runs when a segment's first block arrives, so the rate is the one reported then. setup.rate is
// called with the mutex held and must not call back into functions here that lock it.
void openSegment() {
    record.segments.push_back(Segment{setup.rate ? setup.rate() : 0, {}});
    segmentPending = false;
    lastSequence.reset();
    segmentSamples = 0;
}

void takeBlock(const float* iq, std::int32_t count) {
    if (segmentPending || record.segments.empty()) openSegment();
    ++record.blocks;
    if (std::find(record.counts.begin(), record.counts.end(), count) == record.counts.end()) {
        record.counts.push_back(count);
    }
    Segment& segment = record.segments.back();
    const bool bandA = segment.rate == BAND_A_SAMPLE_RATE;
    for (std::int32_t k = 0; k < count; ++k) {
        const float i = iq[2 * k];
        const float q = iq[2 * k + 1];
        record.largestMagnitude = std::max({record.largestMagnitude, std::fabs(i), std::fabs(q)});
        // Two floats per sample: a capture length of 16,384 keeps 32,768 values. The checks below
        // go on past that limit.
        if (segment.iq.size() < 2 * setup.captureSamples) {
            segment.iq.push_back(i);
            segment.iq.push_back(q);
        }
        if (setup.counterPattern) {
            const std::optional<std::uint64_t> n = sim::counterSequence(i, q, bandA);
            if (!n) {
                ++record.unreadableSamples;
            } else {
                // The segment opens with copies of its first sample in place
                // of the marker samples: those repeat their successor.
                const bool opening = segmentSamples < 5;
                // Opening with 7, 7, 7, 8 gives no break; the same repeat from the sixth sample on
                // does. A jump from 7 to 9 counts once, because the comparison then continues from
                // 9.
                if (lastSequence && *n != *lastSequence + 1 && !(opening && *n == *lastSequence)) {
                    ++record.sequenceBreaks;
                }
                lastSequence = n;
            }
        }
        ++segmentSamples;
    }
}

}  // namespace

void startRecording(const RecordSetup& s) {
    const std::lock_guard<std::mutex> lock(mutex);
    record = StreamRecord{};
    setup = s;
    recording = true;
    segmentPending = true;
    lateCalls = 0;
}

void markSegmentStart() {
    const std::lock_guard<std::mutex> lock(mutex);
    segmentPending = true;
}

void stopRecording() {
    const std::lock_guard<std::mutex> lock(mutex);
    recording = false;
}

std::size_t callsAfterStop() { return lateCalls; }

int callbacksRunning() { return running; }

StreamRecord recorded() {
    const std::lock_guard<std::mutex> lock(mutex);
    return record;
}

bool waitFor(const std::function<bool(const StreamRecord&)>& condition, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before any waiting and runs under the mutex, so it must use its
    // argument and not call recorded().
    return changed.wait_for(lock, limit, [&] { return condition(record); });
}

std::int32_t onHostCallback(std::int32_t count, std::int32_t status, float, void* iqData) {
    ++running;
    std::chrono::milliseconds delay{0};
    // Copied under the lock but called after its release, so the hook can call markSegmentStart or
    // stopRecording without deadlock.
    std::function<void(std::size_t)> afterBlock;
    std::size_t blocks = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!recording) {
            ++lateCalls;
            --running;
            return 0;
        }
        if (count < 0) {
            record.notifications.push_back({status, setup.rate ? setup.rate() : 0, record.blocks});
            if (status == COMMON_STATUS_SAMPLE_RATE_CHANGED) segmentPending = true;
        } else if (iqData != nullptr) {
            takeBlock(static_cast<const float*>(iqData), count);
            afterBlock = setup.afterBlock;
            blocks = record.blocks;
        }
        delay = setup.callbackDelay;
    }
    changed.notify_all();
    if (afterBlock) afterBlock(blocks);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // Lowered last, so callbacksRunning also covers the hook and the delay.
    --running;
    return 0;
}

}  // namespace vqr::common_host
