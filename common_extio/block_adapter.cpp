// SPDX-License-Identifier: MIT
#include "common_extio/block_adapter.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/protocol.h"
#include "core/receiver_state.h"

namespace vqr {

namespace {

// Marker samples before the flagged one: two marker groups, converted in
// the band they switch to (one sample per group in band A, two in band B).
constexpr std::size_t MARKER_SAMPLES_BAND_A = 2;
constexpr std::size_t MARKER_SAMPLES_BAND_B = 4;
// Samples kept back from delivery until the next core block: a marker run
// that a core block ends inside of is known only from the next block's
// flag, and must not have reached the host by then.
constexpr std::size_t HELD_SAMPLES = MARKER_SAMPLES_BAND_B;
constexpr std::size_t PENDING_SAMPLES = BLOCK_SAMPLES + COMMON_BLOCK_SAMPLES + 2 * HELD_SAMPLES;

std::atomic<CommonCallback> hostCallback{nullptr};  // host: SetCallback
std::atomic<std::uint32_t> starts{0};               // host: StartHW
std::atomic<std::int32_t> knownRate{0};             // host: StartHW; acquisition: at a notification

// Acquisition thread only.
struct Pending {
    float iq[2 * PENDING_SAMPLES];
    std::size_t samples = 0;
    bool inSegment = false;
    std::uint32_t startsSeen = 0;
};
Pending pending;

void notify(CommonCallback callback, std::int32_t status) {
    if (callback != nullptr) callback(COMMON_NOTIFICATION_COUNT, status, 0.0f, nullptr);
}

void append(const float* iq, std::size_t samples) {
    if (pending.samples + samples > PENDING_SAMPLES) {
        // Only when nothing has been delivered for more than a core block
        // (stopped in the middle of one): what is held is no longer
        // continuous with what comes, so the segment ends here and the
        // stream resumes at the next flag.
        pending.samples = 0;
        pending.inSegment = false;
        return;
    }
    std::memcpy(pending.iq + 2 * pending.samples, iq, samples * 2 * sizeof(float));
    pending.samples += samples;
}

// Hands whole blocks to the host while more than `keep` samples would stay.
void deliver(std::size_t keep) {
    std::size_t from = 0;
    while (pending.samples - from >= COMMON_BLOCK_SAMPLES + keep && state.streaming) {
        // Without a callback the block goes unseen, as the core's do.
        const CommonCallback callback = hostCallback;
        if (callback != nullptr) callback(COMMON_BLOCK_SAMPLES, 0, 0.0f, pending.iq + 2 * from);
        from += COMMON_BLOCK_SAMPLES;
    }
    std::memmove(pending.iq, pending.iq + 2 * from, (pending.samples - from) * 2 * sizeof(float));
    pending.samples -= from;
}

// A flag at the sample `flagged`: the previous segment gives what whole
// blocks it still has, the rest of it goes, and the new one opens with its
// marker samples replaced.
void openSegment(const float* flagged) {
    if (pending.inSegment) deliver(0);
    pending.samples = 0;
    pending.inSegment = true;
    const bool bandA = state.activeBandA != 0;
    const std::int32_t rate = bandA ? BAND_A_SAMPLE_RATE : BAND_B_SAMPLE_RATE;
    if (knownRate.exchange(rate) != rate) notify(hostCallback, COMMON_STATUS_SAMPLE_RATE_CHANGED);
    const std::size_t markerSamples = bandA ? MARKER_SAMPLES_BAND_A : MARKER_SAMPLES_BAND_B;
    for (std::size_t k = 0; k < markerSamples; ++k) append(flagged, 1);
}

}  // namespace

void setCommonCallback(CommonCallback callback) { hostCallback = callback; }
CommonCallback commonCallback() { return hostCallback; }

void markCommonStart(std::int32_t rate) {
    knownRate = rate;
    starts.fetch_add(1);
}

void notifyHost(std::int32_t status) { notify(hostCallback, status); }

void EXTIO_CALL acceptCoreBlock(std::int32_t, std::int32_t, float, float* iq, std::uint8_t* markers) {
    const std::uint32_t started = starts;
    if (started != pending.startsSeen) {
        pending.startsSeen = started;
        pending.samples = 0;
        pending.inSegment = false;
    }
    std::size_t from = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(BLOCK_SAMPLES); ++k) {
        if (markers[k] == 0) continue;
        if (pending.inSegment) {
            // Up to the marker run: the run itself is replaced in the next
            // segment, and the part of it that the last block ended with,
            // still held, goes.
            const std::size_t run = state.activeBandA != 0 ? MARKER_SAMPLES_BAND_A : MARKER_SAMPLES_BAND_B;
            const std::size_t before = k - from;
            if (before >= run) {
                append(iq + 2 * from, before - run);
            } else {
                pending.samples -= std::min(run - before, pending.samples);
            }
        }
        openSegment(iq + 2 * k);
        from = k;
    }
    if (!pending.inSegment) return;
    append(iq + 2 * from, static_cast<std::size_t>(BLOCK_SAMPLES) - from);
    deliver(HELD_SAMPLES);
}

}  // namespace vqr
