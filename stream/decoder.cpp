// SPDX-License-Identifier: MIT
// The decoder walks a read in stretches: a run of ordinary groups that ends
// before the next marker group or at the end of the current block goes
// through the conversion kernel (stream/decoder_kernel.h) in one piece;
// marker groups, the group that closes a marker run and band B groups at an
// odd index take the exact per-group step. Both give the same samples,
// flags, messages and callbacks as decoding group by group.
//
// Flags are cleared lazily: outside the block's marked samples every flag
// is 0 at all times (zero at load and after the ring reset), so nothing
// writes the zeros. The per-group step writes each 1 and notes where; the
// noted flags are cleared once the block has been handed on or dropped,
// and wherever the block starts again, so that a callback sees exactly the
// block's own marks.
//
// The bulk stream is a byte stream: a read may end inside a group, and the
// next read goes on with the rest of it. The decoder keeps the unfinished
// group's bytes and decodes that group first when the next read arrives, so
// that every later group stays aligned. A read that goes by undecoded keeps
// the groups aligned too: only the group that it ends inside of is lost.
// Where a stream starts again, its groups begin wherever its opening marker
// pair is found (the end of this file).
#include "stream/decoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "stream/acquisition.h"
#include "stream/decoder_kernel.h"

namespace vqr {

namespace {

constexpr char TOGGLE_MESSAGE[] = "Toggle sample number > 0 and != 4";
constexpr char ODD_INDEX_MESSAGE[] = "SampleIndex must be even in band B";

// A sample group: four 16-bit words.
constexpr std::size_t GROUP_BYTES = 8;

// Flags the sample at blockIndex and notes where, for clearMarks.
void markSample() {
    state.markerFlags[state.blockIndex] = 1;
    if (state.markedCount < std::uint32_t(MARKED_SAMPLES_HELD)) {
        state.markedSamples[state.markedCount] = static_cast<std::uint16_t>(state.blockIndex);
    }
    ++state.markedCount;
}

// Back to all flags 0: the noted marks, or the whole block when there were
// more than could be noted.
void clearMarks() {
    if (state.markedCount > std::uint32_t(MARKED_SAMPLES_HELD)) {
        std::memset(state.markerFlags, 0, std::size_t(BLOCK_SAMPLES));
    } else {
        for (std::uint32_t k = 0; k < state.markedCount; ++k) {
            state.markerFlags[state.markedSamples[k]] = 0;
        }
    }
    state.markedCount = 0;
}

// The block starts again at index 0 with no flag set.
void restartBlock() {
    clearMarks();
    state.blockIndex = 0;
}

// Hands the full block to the host and starts the next one. Without a
// registered callback, once the host has stopped the stream (a read holds
// two blocks in band B, and StopHW may come between them), or once a close
// has told the thread to end, the block is dropped.
void deliverBlock() {
    if (HostCallback callback = state.hostCallback.load(); callback != nullptr) {
        if (beginDelivery()) {
            callback(CALLBACK_COUNT, static_cast<std::int32_t>(state.statusCode.load()), CALLBACK_IQ_OFFSET,
                     state.iqBuffer, state.markerFlags);
        }
        endDelivery();
    }
    restartBlock();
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
// that the bookkeeping leaves, delivery of a completed block. Every flag
// but a mark is 0 already.
void decodeGroup(const std::uint8_t* group, bool swap) {
    if (isMarkerGroup(group)) {
        // Saturates far beyond any real run; only 0, 4 and "other" matter.
        if (state.markerCount < INT_MAX - 1) {
            state.markerCount += 2;
        }
        state.activeBandA = state.requestedBandA.load();
        state.oddIndexReported = 0;
    } else if (state.markerCount == 4) {
        state.markerCount = 0;
        markSample();
    } else if (state.markerCount != 0) {
        state.markerCount = 0;
        alertUser(TOGGLE_MESSAGE);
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
    const std::size_t taken = std::min(GROUP_BYTES - held, length);
    std::memcpy(state.carriedBytes + held, bytes, taken);
    state.carriedLength = std::int32_t(held + taken);
    if (held + taken == GROUP_BYTES) {
        state.carriedLength = 0;
        if (state.carriedGroupLost != 0) {
            state.carriedGroupLost = 0;  // its first bytes went by undecoded
        } else {
            decodeGroup(state.carriedBytes, state.swapIQ.load() != 0);
        }
    }
    return taken;
}

// Keeps the bytes of a group that the read ended inside of (fewer than 8).
void carryUnfinishedGroup(const std::uint8_t* bytes, std::size_t length) {
    std::memcpy(state.carriedBytes, bytes, length);
    state.carriedLength = std::int32_t(length);
    state.carriedGroupLost = 0;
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
            const std::uint8_t* src = bytes + 8 * g;
            const std::size_t done = bandA ? convertBandARun(src, wanted, out, swap)
                                           : convertBandBRun(src, wanted, out, swap);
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

// --- A stream that starts again ----------------------------------------------
//
// The receiver opens every stream with a marker pair. A start can come while
// reads of the old stream still wait in the ring, undecoded, and while the
// decoder holds the first bytes of a group that the old stream will never
// finish. The new stream's groups then begin where the old grouping puts no
// group boundary, and as the decoder knows only the marker groups that lie
// on its own grouping, nothing would ever bring it back. So the reads that
// may hold the opening pair are searched for a marker pair at every byte.
// One that the grouping does not read as a marker run moves the grouping to
// it: the bytes of the old group that it cuts are dropped, with any marker
// run that the old stream left open. Everything before it, the old stream's
// waiting reads among it, is decoded as it stands.

constexpr std::size_t PAIR_BYTES = 2 * GROUP_BYTES;
constexpr auto MARKER_PAIR = [] {
    std::array<std::uint8_t, PAIR_BYTES> pair{};
    for (std::size_t k = 0; k < pair.size(); ++k) pair[k] = MARKER_GROUP[k % GROUP_BYTES];
    return pair;
}();

// The reads that may hold the opening pair, counted from the first one
// decoded after a start is noticed: that one and the rest of the ring were
// queued before the start, and the opening pair goes at the latest into the
// first read queued after it.
constexpr std::int32_t SEARCHED_READS = SLOT_COUNT + 1;

// Opens the search when a start has been made since the last read. Reading
// one counter is all that a read outside the search costs.
void noticeStreamStart() {
    const std::uint32_t starts = state.streamStarts.load();
    if (starts != state.streamStartsSeen) {
        state.streamStartsSeen = starts;
        state.realignReads = SEARCHED_READS;
    }
}

// The first marker pair in s[from, to), or `to`.
std::size_t findMarkerPair(const std::uint8_t* s, std::size_t from, std::size_t to) {
    static const std::boyer_moore_horspool_searcher searcher(MARKER_PAIR.begin(), MARKER_PAIR.end());
    return std::size_t(std::search(s + from, s + to, searcher) - s);
}

// Where the last bytes of s[grid, n) begin a marker pair off the grouping
// (the next read would complete it); n when they do not. Half a group off,
// bytes that go on from a marker group's first half are the grouping's own
// run.
std::size_t pairBegunAtEnd(const std::uint8_t* s, std::size_t grid, std::size_t n) {
    constexpr std::size_t HALF = GROUP_BYTES / 2;
    for (std::size_t p = std::max(grid, n - std::min(n, PAIR_BYTES - 1)); p < n; ++p) {
        const std::size_t phase = (p - grid) % GROUP_BYTES;
        if (phase == 0 || std::memcmp(s + p, MARKER_PAIR.data(), n - p) != 0) continue;
        if (phase == HALF && std::memcmp(s + p - HALF, MARKER_GROUP, HALF) == 0) continue;
        return p;
    }
    return n;
}

// Decodes the whole groups of s[from, to), both on the grouping, passing
// over the group whose first bytes were lost (it ends at lostEnd, 0: none).
void decodeSpan(const std::uint8_t* s, std::size_t from, std::size_t to, std::size_t& lostEnd) {
    if (from < lostEnd) {
        if (to < lostEnd) return;
        from = lostEnd;
        lostEnd = 0;
    }
    decodeGroups(s + from, (to - from) / GROUP_BYTES);
}

// One read of the search: the bytes carried and the read's, as one run.
void decodeSearched(const std::uint8_t* bytes, std::size_t length) {
    std::uint8_t* s = state.realignBuffer;
    const std::size_t held = std::size_t(state.carriedLength);
    std::memcpy(s, state.carriedBytes, held);
    std::memcpy(s + held, bytes, length);
    const std::size_t n = held + length;
    std::size_t lostEnd = state.carriedGroupLost != 0 ? GROUP_BYTES : 0;
    state.carriedLength = 0;
    state.carriedGroupLost = 0;

    std::size_t grid = 0;  // the first byte not yet decoded, where a group begins
    std::size_t keep = n;  // the bytes from here on wait for the next read
    for (std::size_t from = 0;;) {
        const std::size_t m = findMarkerPair(s, from, n);
        if (m == n) break;
        const std::size_t phase = (m - grid) % GROUP_BYTES;
        if (phase == 0) {  // a marker run on the grouping, decoded as such
            from = m + GROUP_BYTES;
            continue;
        }
        if (phase == GROUP_BYTES / 2) {
            // The pattern repeats every half group: a pair on the grouping
            // half a group further on is met here first.
            if (m + PAIR_BYTES + GROUP_BYTES / 2 > n) {  // the next read tells
                keep = m;
                break;
            }
            if (std::memcmp(s + m + PAIR_BYTES - GROUP_BYTES / 2, MARKER_GROUP, GROUP_BYTES) == 0) {
                from = m + GROUP_BYTES / 2;
                continue;
            }
        }
        // A stream starts at m.
        decodeSpan(s, grid, m - phase, lostEnd);
        if (acquisitionEnding()) return;
        lostEnd = 0;
        state.markerCount = 0;
        grid = m;
        from = m + GROUP_BYTES;
    }
    if (keep == n) keep = pairBegunAtEnd(s, grid, n);
    const std::size_t whole = grid + (keep - grid) / GROUP_BYTES * GROUP_BYTES;
    decodeSpan(s, grid, whole, lostEnd);
    if (acquisitionEnding()) return;
    std::memcpy(state.carriedBytes, s + whole, n - whole);
    state.carriedLength = std::int32_t(n - whole);
    state.carriedGroupLost = whole < lostEnd ? 1 : 0;
    // Bytes held back for a pair that the next read completes (up to 23,
    // more than a group): that read is searched as well.
    if (keep < n) state.realignReads = std::max(state.realignReads, 1);
}

}  // namespace

void markStreamStart() { state.streamStarts.fetch_add(1); }

void passUndecoded(std::int32_t length) {
    noticeStreamStart();
    if (length <= 0) return;
    if (state.realignReads > 0) --state.realignReads;
    const std::size_t passed = std::size_t(state.carriedLength) + std::size_t(std::min(length, READ_SIZE));
    state.carriedLength = std::int32_t(passed % GROUP_BYTES);
    state.carriedGroupLost = state.carriedLength != 0 ? 1 : 0;
    std::memset(state.carriedBytes, 0, sizeof state.carriedBytes);
}

void decodeTransfer(const std::uint8_t* bytes, std::int32_t length) {
    noticeStreamStart();
    if (length <= 0) {
        return;
    }
    // Only the decoder and the ring reset write blockIndex; this keeps a
    // stray value from ever addressing outside the block.
    if (state.blockIndex >= std::uint32_t(BLOCK_SAMPLES)) {
        restartBlock();
    }
    const std::size_t usable = std::size_t(std::min(length, READ_SIZE));
    if (state.realignReads > 0) {
        --state.realignReads;
        decodeSearched(bytes, usable);
        return;
    }
    const std::size_t start = finishCarriedGroup(bytes, usable);
    const std::size_t groups = (usable - start) / 8;
    decodeGroups(bytes + start, groups);
    const std::size_t end = start + 8 * groups;
    if (end < usable && !acquisitionEnding()) {
        carryUnfinishedGroup(bytes + end, usable - end);
    }
}

}  // namespace vqr
