// SPDX-License-Identifier: MIT
#include "common_extio/block_adapter.h"

#include <atomic>
#include <cstring>

#include "common_extio/rate_list.h"
#include "core/protocol.h"
#include "core/receiver_state.h"
#include "dsp/decimator.h"

namespace vqr {

namespace {

// Marker samples before the flagged one: two marker groups, converted in
// the band they switch to (one sample per group in band A, two in band B).
constexpr std::size_t MARKER_SAMPLES_BAND_A = 2;
constexpr std::size_t MARKER_SAMPLES_BAND_B = 4;
// Output samples kept back from delivery until the next core block: a
// marker run that a core block ends inside of is known only from the next
// block's flag, and what the decimator made of it must not have reached
// the host by then (at most one output per marker sample, and one the
// filter was already forming).
constexpr std::size_t HELD_SAMPLES = MARKER_SAMPLES_BAND_B + 1;
constexpr std::size_t PENDING_SAMPLES = BLOCK_SAMPLES + COMMON_BLOCK_SAMPLES + 2 * HELD_SAMPLES;

std::atomic<CommonCallback> hostCallback{nullptr};  // host: SetCallback
std::atomic<std::uint32_t> starts{0};               // host: StartHW
std::atomic<std::int32_t> knownRate{0};             // host: StartHW; acquisition: at a notification

// One decimator per factor, made at load, so that nothing is allocated on
// the acquisition thread.
vqrdsp::Decimator decimators[] = {vqrdsp::Decimator(1), vqrdsp::Decimator(2), vqrdsp::Decimator(4),
                                  vqrdsp::Decimator(8), vqrdsp::Decimator(16)};

vqrdsp::Decimator& decimatorFor(std::uint32_t factor) {
    for (vqrdsp::Decimator& d : decimators)
        if (d.factor() == factor) return d;
    return decimators[0];
}

// Acquisition thread only.
struct Pending {
    float iq[2 * PENDING_SAMPLES];
    std::size_t samples = 0;  // output samples held
    bool inSegment = false;
    vqrdsp::RateChoice rate{true, 1, BAND_A_SAMPLE_RATE};
    vqrdsp::Decimator* decimator = &decimators[0];
    std::uint32_t startsSeen = 0;
};
Pending pending;

void notify(CommonCallback callback, std::int32_t status) {
    if (callback != nullptr) callback(COMMON_NOTIFICATION_COUNT, status, 0.0f, nullptr);
}

// Decimates `samples` core samples into what is held.
void feed(const float* iq, std::size_t samples) {
    if (pending.samples + samples / pending.rate.factor + 1 > PENDING_SAMPLES) {
        // Only when nothing has been delivered for more than a core block
        // (stopped in the middle of one): what is held is no longer
        // continuous with what comes, so the segment ends here and the
        // stream resumes at the next flag.
        pending.samples = 0;
        pending.inSegment = false;
        return;
    }
    pending.samples += pending.decimator->process(iq, samples, pending.iq + 2 * pending.samples);
}

// Whether blocks may still go to the host: not once a stop or a close,
// from the host's callback too, has begun.
bool delivering() { return state.streaming != 0 && state.acquisitionRunning != 0; }

// Hands whole blocks to the host while more than `keep` samples would stay.
void deliver(std::size_t keep) {
    std::size_t from = 0;
    while (pending.samples - from >= COMMON_BLOCK_SAMPLES + keep && delivering()) {
        // Without a callback the block goes unseen, as the core's do.
        const CommonCallback callback = hostCallback;
        if (callback != nullptr) callback(COMMON_BLOCK_SAMPLES, 0, 0.0f, pending.iq + 2 * from);
        from += COMMON_BLOCK_SAMPLES;
    }
    std::memmove(pending.iq, pending.iq + 2 * from, (pending.samples - from) * 2 * sizeof(float));
    pending.samples -= from;
}

// The rate a segment of the band runs at: the selected one when the band
// serves it, else the band's own.
vqrdsp::RateChoice segmentRate(bool bandA) {
    const vqrdsp::RateChoice selected = selectedRate();
    if (selected.bandA == bandA) return selected;
    return *offeredRate(*offeredRateIndex(bandA ? BAND_A_SAMPLE_RATE : BAND_B_SAMPLE_RATE));
}

// Begins a segment at `rate` with nothing held, telling the host a new rate.
void beginSegment(const vqrdsp::RateChoice& rate) {
    pending.samples = 0;
    pending.inSegment = true;
    pending.rate = rate;
    pending.decimator = &decimatorFor(rate.factor);
    pending.decimator->reset();
    if (knownRate.exchange(rate.outputRate) != rate.outputRate) {
        notify(hostCallback, COMMON_STATUS_SAMPLE_RATE_CHANGED);
    }
}

// A flag at the sample `flagged`: the new segment opens with its marker
// samples replaced.
void openSegment(const float* flagged) {
    const bool bandA = state.activeBandA != 0;
    beginSegment(segmentRate(bandA));
    const std::size_t markerSamples = bandA ? MARKER_SAMPLES_BAND_A : MARKER_SAMPLES_BAND_B;
    for (std::size_t k = 0; k < markerSamples; ++k) feed(flagged, 1);
}

}  // namespace

void setCommonCallback(CommonCallback callback) { hostCallback = callback; }

void markCommonStart(std::int32_t rate) {
    knownRate = rate;
    starts.fetch_add(1);
}

void notifyHost(std::int32_t status) { notify(hostCallback, status); }

void requestHostStop() { notify(hostCallback, COMMON_STATUS_STOP_REQUESTED); }

void EXTIO_CALL acceptCoreBlock(std::int32_t, std::int32_t, float, float* iq, std::uint8_t* markers) {
    // The rest of a read that a close from inside the callback cut short.
    if (!delivering()) return;
    const std::uint32_t started = starts;
    if (started != pending.startsSeen) {
        pending.startsSeen = started;
        pending.samples = 0;
        pending.inSegment = false;
    }
    // Another factor selected within the band: the stream goes on at the
    // new rate from this block. (A rate of the other band waits for the
    // band switch's flag.)
    const vqrdsp::RateChoice selected = selectedRate();
    if (pending.inSegment && selected.bandA == pending.rate.bandA && selected.factor != pending.rate.factor) {
        beginSegment(selected);
    }
    std::size_t from = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(BLOCK_SAMPLES); ++k) {
        if (markers[k] == 0) continue;
        if (pending.inSegment) {
            // What comes before the marker run completes the segment's last
            // whole blocks. When the last core block ended inside the run,
            // what is held already has some of it: none of that is given.
            const std::size_t run = state.activeBandA != 0 ? MARKER_SAMPLES_BAND_A : MARKER_SAMPLES_BAND_B;
            if (k - from >= run) {
                feed(iq + 2 * from, k - from - run);
                deliver(0);
            }
        }
        openSegment(iq + 2 * k);
        from = k;
    }
    if (!pending.inSegment) return;
    feed(iq + 2 * from, static_cast<std::size_t>(BLOCK_SAMPLES) - from);
    deliver(HELD_SAMPLES);
}

}  // namespace vqr
