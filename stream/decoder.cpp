// SPDX-License-Identifier: MIT
// The decoder walks a read in stretches: a run of ordinary groups that ends
// before the next marker group or at the end of the current block goes
// through the conversion kernel (stream/decoder_kernel.h) in one piece,
// which also clears its flags; marker groups, the group that closes a marker run and band B
// groups at an odd index take the exact per-group step. Both give the same
// samples, flags, messages and callbacks as decoding group by group.
//
// The bulk stream is a byte stream: a read may end inside a group, and the
// next read goes on with the rest of it. The decoder keeps the unfinished
// group's bytes and decodes that group first when the next read arrives, so
// that every later group stays aligned.
#include "stream/decoder.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "stream/acquisition.h"
#include "stream/decoder_kernel.h"

namespace vqr {

namespace {

constexpr char TOGGLE_MESSAGE[] = "Toggle sample number > 0 and != 4";
constexpr char ODD_INDEX_MESSAGE[] = "SampleIndex must be even in band B";

// Hands the full block to the host and starts the next one. Without a
// registered callback, or once a close has told the thread to end, the
// block is dropped.
void deliverBlock() {
    if (HostCallback callback = state.hostCallback.load(); callback != nullptr && !acquisitionEnding()) {
        callback(CALLBACK_COUNT, static_cast<std::int32_t>(state.statusCode.load()), CALLBACK_IQ_OFFSET,
                 state.iqBuffer, state.markerFlags);
    }
    state.blockIndex = 0;
}

void storeSample(float i, float q, bool swap) {
    float* out = state.iqBuffer + 2 * std::size_t(state.blockIndex);
    out[0] = swap ? q : i;
    out[1] = swap ? i : q;
    ++state.blockIndex;
}

// A band B run that began at an odd index stays odd to its end: the user
// is told once per run, at its first ordinary group, not at every group.
void reportOddIndex(const std::uint8_t* group) {
    if (state.oddIndexReported != 0 || isMarkerGroup(group)) {
        return;
    }
    state.oddIndexReported = 1;
    alertUser(ODD_INDEX_MESSAGE);
}

// One group, step by step: marker bookkeeping, conversion in the format
// that the bookkeeping leaves, delivery of a completed block.
void decodeGroup(const std::uint8_t* group, bool swap) {
    std::uint8_t& flag = state.markerFlags[state.blockIndex];
    if (isMarkerGroup(group)) {
        // Saturates far beyond any real run; only 0, 4 and "other" matter.
        if (state.markerCount < INT_MAX - 1) {
            state.markerCount += 2;
        }
        state.activeBandA = state.requestedBandA.load();
        state.oddIndexReported = 0;
        flag = 0;
    } else if (state.markerCount == 4) {
        state.markerCount = 0;
        flag = 1;
    } else if (state.markerCount != 0) {
        state.markerCount = 0;
        alertUser(TOGGLE_MESSAGE);
        flag = 0;
    } else {
        flag = 0;
    }

    const std::uint16_t w0 = groupWord(group, 0);
    const std::uint16_t w1 = groupWord(group, 1);
    const std::uint16_t w2 = groupWord(group, 2);
    const std::uint16_t w3 = groupWord(group, 3);
    if (state.activeBandA != 0) {
        const float scale = BAND_A_SCALE;
        storeSample(static_cast<float>(bandAValue(w1, w0)) / scale,
                    static_cast<float>(bandAValue(w3, w2)) / scale, swap);
    } else {
        const float scale = BAND_B_SCALE;
        storeSample(static_cast<float>(bandBValue(w0)) / scale,
                    static_cast<float>(bandBValue(w1)) / scale, swap);
        // A pair started on the block's last index: the block is complete
        // with the first sample, and the second one opens the next block.
        if (state.blockIndex == std::uint32_t(BLOCK_SAMPLES)) {
            deliverBlock();
        }
        state.markerFlags[state.blockIndex] = 0;
        storeSample(static_cast<float>(bandBValue(w2)) / scale,
                    static_cast<float>(bandBValue(w3)) / scale, swap);
        if (state.blockIndex % 2 != 0) {
            reportOddIndex(group);
        }
    }
    if (state.blockIndex == std::uint32_t(BLOCK_SAMPLES)) {
        deliverBlock();
    }
}

// How many of the next groups may go through the kernel: none while a
// marker run is open or a band B pair would start at an odd index, else as
// many as the block still has room for.
std::size_t plainCapacity() {
    if (state.markerCount != 0) {
        return 0;
    }
    const std::uint32_t room = std::uint32_t(BLOCK_SAMPLES) - state.blockIndex;
    if (state.activeBandA != 0) {
        return room;
    }
    return state.blockIndex % 2 == 0 ? room / 2 : 0;
}

// Completes the group that the previous read ended inside of with the first
// bytes of this one and decodes it. Returns the bytes of this read taken.
std::size_t finishCarriedGroup(const std::uint8_t* bytes, std::size_t length) {
    if (state.carriedLength == 0) {
        return 0;
    }
    const std::size_t held = std::size_t(state.carriedLength);
    const std::size_t taken = std::min(sizeof state.carriedBytes - held, length);
    std::memcpy(state.carriedBytes + held, bytes, taken);
    state.carriedLength = std::int32_t(held + taken);
    if (held + taken == sizeof state.carriedBytes) {
        state.carriedLength = 0;
        decodeGroup(state.carriedBytes, state.swapIQ.load() != 0);
    }
    return taken;
}

// Keeps the bytes of a group that the read ended inside of (fewer than 8).
void carryUnfinishedGroup(const std::uint8_t* bytes, std::size_t length) {
    std::memcpy(state.carriedBytes, bytes, length);
    state.carriedLength = std::int32_t(length);
}

// Decodes `groups` whole groups from `bytes`, stopping early once the
// thread has been told to end.
void decodeGroups(const std::uint8_t* bytes, std::size_t groups) {
    std::size_t g = 0;
    while (g < groups && !acquisitionEnding()) {
        // Read once per stretch: a change lands at the next stretch.
        const bool swap = state.swapIQ.load() != 0;
        const std::size_t wanted = std::min(plainCapacity(), groups - g);
        if (wanted != 0) {
            const bool bandA = state.activeBandA != 0;
            const std::size_t samplesPerGroup = bandA ? 1 : 2;
            const std::uint32_t start = state.blockIndex;
            float* out = state.iqBuffer + 2 * std::size_t(start);
            std::uint8_t* flags = state.markerFlags + start;
            const std::uint8_t* src = bytes + 8 * g;
            const std::size_t done = bandA ? convertBandARun(src, wanted, out, flags, swap)
                                           : convertBandBRun(src, wanted, out, flags, swap);
            state.blockIndex = start + std::uint32_t(done * samplesPerGroup);
            g += done;
            if (state.blockIndex == std::uint32_t(BLOCK_SAMPLES)) {
                deliverBlock();
            }
            if (done == wanted) {
                continue;
            }
            // The kernel stopped at a marker group: take it right away.
        }
        decodeGroup(bytes + 8 * g, swap);
        ++g;
    }
}

}  // namespace

void dropCarriedBytes() { state.carriedLength = 0; }

void decodeTransfer(const std::uint8_t* bytes, std::int32_t length) {
    if (state.carryDropRequested.exchange(0) != 0) {
        dropCarriedBytes();
    }
    if (length <= 0) {
        return;
    }
    // Only the decoder and the ring reset write blockIndex; this keeps a
    // stray value from ever addressing outside the block.
    if (state.blockIndex >= std::uint32_t(BLOCK_SAMPLES)) {
        state.blockIndex = 0;
    }
    const std::size_t usable = std::size_t(std::min(length, READ_SIZE));
    const std::size_t start = finishCarriedGroup(bytes, usable);
    const std::size_t groups = (usable - start) / 8;
    decodeGroups(bytes + start, groups);
    const std::size_t end = start + 8 * groups;
    if (end < usable && !acquisitionEnding()) {
        carryUnfinishedGroup(bytes + end, usable - end);
    }
}

}  // namespace vqr
