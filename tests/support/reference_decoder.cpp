// SPDX-License-Identifier: MIT
#include "tests/support/reference_decoder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace vqr::testing {

namespace {

// Word k (0..3) of a group: bytes 2k and 2k + 1, the lower-addressed byte
// low.
std::uint16_t word(const std::uint8_t* group, int k) {
    return static_cast<std::uint16_t>(group[2 * k] | group[2 * k + 1] << 8);
}

// Band A: I is the 32-bit two's complement number with high half w1 and
// low half w0, Q likewise from w3 and w2; each divided by 2^31.
float bandA(const std::uint8_t* group, int high, int low) {
    const auto value = static_cast<std::int32_t>(std::uint32_t(word(group, high)) << 16 | word(group, low));
    return static_cast<float>(value) / 2147483648.0f;
}

// Band B: each word is a signed 16-bit number, divided by 2^15.
float bandB(const std::uint8_t* group, int k) {
    return static_cast<float>(static_cast<std::int16_t>(word(group, k))) / 32768.0f;
}

bool isMarker(const std::uint8_t* group) { return std::equal(group, group + 8, MARKER_GROUP); }

constexpr std::size_t GROUP = 8;
constexpr std::size_t HALF_GROUP = GROUP / 2;
constexpr std::size_t PAIR = 2 * GROUP;

// After a start, the reads that may hold the new stream's opening pair:
// every read that the ring had queued before the start, and the first one
// queued after it.
constexpr std::int32_t SEARCHED_READS = SLOT_COUNT + 1;

// Whether two marker groups begin at s[at].
bool pairAt(const std::vector<std::uint8_t>& s, std::size_t at) {
    return at + PAIR <= s.size() && isMarker(&s[at]) && isMarker(&s[at + GROUP]);
}

// Whether the `count` bytes at `bytes` are how a marker pair begins.
bool beginsPair(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (bytes[k] != MARKER_GROUP[k % GROUP]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::uint32_t> floatBits(const float* values, std::size_t count) {
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    std::vector<std::uint32_t> bits(count);
    if (count != 0) {
        std::memcpy(bits.data(), values, sizeof(float) * count);
    }
    return bits;
}

std::vector<float> convertPlainly(const std::uint8_t* bytes, std::size_t length, bool bandAFormat) {
    std::vector<float> out;
    for (std::size_t g = 0; g + 8 <= length; g += 8) {
        const std::uint8_t* group = bytes + g;
        if (bandAFormat) {
            out.insert(out.end(), {bandA(group, 1, 0), bandA(group, 3, 2)});
        } else {
            out.insert(out.end(), {bandB(group, 0), bandB(group, 1), bandB(group, 2), bandB(group, 3)});
        }
    }
    return out;
}

void ReferenceDecoder::decodeTransfer(const std::uint8_t* bytes, std::int32_t length) {
    noticeStreamStart();
    if (length <= 0) {
        return;
    }
    // The decoder never lets a stray index address outside the block.
    if (blockIndex >= std::uint32_t(BLOCK_SAMPLES)) {
        blockIndex = 0;
    }
    const std::size_t usable = std::size_t(std::min(length, READ_SIZE));
    if (realignReads > 0) {
        --realignReads;
        decodeSearched(bytes, usable);
    } else {
        decodePlainly(bytes, usable);
    }
}

// Its bytes count as the stream's: the grouping goes on after them, and
// the group that the read ends inside of has lost its first bytes (they
// stand as zeros).
void ReferenceDecoder::passUndecoded(std::int32_t length) {
    noticeStreamStart();
    if (length <= 0) {
        return;
    }
    if (realignReads > 0) {
        --realignReads;
    }
    const std::size_t passed = carriedBytes.size() + std::size_t(std::min(length, READ_SIZE));
    carriedBytes.assign(passed % GROUP, 0);
    carriedGroupLost = !carriedBytes.empty();
}

// A start made since the last read opens the search for its reads.
void ReferenceDecoder::noticeStreamStart() {
    if (streamStarts != streamStartsSeen) {
        streamStartsSeen = streamStarts;
        realignReads = SEARCHED_READS;
    }
}

// Every 8 bytes a group, wherever the reads end; a group whose first bytes
// went by undecoded is completed but not converted.
void ReferenceDecoder::decodePlainly(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        carriedBytes.push_back(bytes[k]);
        if (carriedBytes.size() == GROUP) {
            if (carriedGroupLost) {
                carriedGroupLost = false;
            } else {
                decodeGroup(carriedBytes.data());
            }
            carriedBytes.clear();
        }
    }
}

// A read that may hold a new stream's opening pair, taken with the bytes
// carried into it as one run that begins on the grouping. Marker pairs come
// in runs, one pair every half group (the pattern repeats every four
// bytes). A run is the grouping's own when its first pair lies on the
// grouping, or half a group off with a second pair after it. Any other run
// opens a new stream at its first pair: the whole groups before it are
// decoded, the bytes of the group that it cuts are dropped along with any
// open marker run, and the grouping begins at the pair. What the next read
// has to tell waits for it: a lone pair half a group off whose next four
// bytes are still to come, or the last bytes where they begin a pair off
// the grouping (not after a marker group's first half half a group before,
// which goes on with the grouping's run); they wait with the bytes of their
// group, and the next read is searched too.
void ReferenceDecoder::decodeSearched(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint8_t> s = carriedBytes;
    s.insert(s.end(), bytes, bytes + length);
    const std::size_t n = s.size();
    bool firstGroupLost = carriedGroupLost;
    std::size_t grid = 0;       // a group boundary of the grouping
    std::size_t decodedTo = 0;  // the bytes before it are decoded or dropped
    std::size_t waitFrom = n;   // the bytes from its group on wait for the next read

    const auto decodeGroupsBefore = [&](std::size_t end) {
        for (; decodedTo + GROUP <= end; decodedTo += GROUP) {
            if (firstGroupLost) {
                firstGroupLost = false;  // its first bytes went by undecoded
            } else {
                decodeGroup(&s[decodedTo]);
            }
        }
    };

    for (std::size_t first = 0; first < n; ++first) {
        if (!pairAt(s, first)) {
            continue;
        }
        std::size_t last = first;
        while (pairAt(s, last + HALF_GROUP)) {
            last += HALF_GROUP;
        }
        const std::size_t phase = (first - grid) % GROUP;
        if (phase == HALF_GROUP && last == first && first + PAIR + HALF_GROUP > n) {
            waitFrom = first;
            break;
        }
        const bool groupingsOwn = phase == 0 || (phase == HALF_GROUP && last > first);
        if (!groupingsOwn) {
            decodeGroupsBefore(first);
            decodedTo = first;
            firstGroupLost = false;
            markerCount = 0;
            grid = first;
        }
        first = last;
    }
    if (waitFrom == n) {
        for (std::size_t p = std::max(grid, n - std::min(n, PAIR - 1)); p < n; ++p) {
            const std::size_t phase = (p - grid) % GROUP;
            const bool goesOnWithTheRun = phase == HALF_GROUP && beginsPair(&s[p - HALF_GROUP], HALF_GROUP);
            if (phase != 0 && !goesOnWithTheRun && beginsPair(&s[p], n - p)) {
                waitFrom = p;
                break;
            }
        }
    }
    const std::size_t whole = grid + (waitFrom - grid) / GROUP * GROUP;
    decodeGroupsBefore(whole);
    carriedBytes.assign(s.begin() + std::ptrdiff_t(whole), s.end());
    carriedGroupLost = firstGroupLost;
    if (waitFrom < n) {
        realignReads = std::max(realignReads, 1);
    }
}

void ReferenceDecoder::store(float i, float q) {
    iqBuffer[2 * blockIndex] = swapIQ ? q : i;
    iqBuffer[2 * blockIndex + 1] = swapIQ ? i : q;
    ++blockIndex;
}

// Without a registered callback the block is dropped.
void ReferenceDecoder::deliver() {
    if (callbackRegistered) {
        blocks.push_back({CALLBACK_COUNT, statusCode, std::bit_cast<std::uint32_t>(CALLBACK_IQ_OFFSET),
                          floatBits(iqBuffer.data(), IQ_FLOATS), markerFlags});
    }
    blockIndex = 0;
}

void ReferenceDecoder::decodeGroup(const std::uint8_t* group) {
    // Marker bookkeeping: a run of exactly two marker groups flags the
    // first sample of the group after it; a run of any other length is
    // reported at that group.
    const bool marker = isMarker(group);
    std::uint8_t flag = 0;
    if (marker) {
        // The count saturates far beyond any real run.
        if (markerCount < INT_MAX - 1) {
            markerCount += 2;
        }
        activeBandA = requestedBandA;
        oddIndexReported = false;
    } else if (markerCount == 4) {
        markerCount = 0;
        flag = 1;
    } else if (markerCount != 0) {
        markerCount = 0;
        alerts.emplace_back(TOGGLE_MESSAGE);
    }
    markerFlags[blockIndex] = flag;

    // Conversion in the format that the bookkeeping leaves: a marker group
    // is converted in the band that it has just switched to.
    if (activeBandA != 0) {
        store(bandA(group, 1, 0), bandA(group, 3, 2));
    } else {
        store(bandB(group, 0), bandB(group, 1));
        // A pair begun on the block's last index finishes that block; its
        // second sample opens the next one.
        if (blockIndex == std::uint32_t(BLOCK_SAMPLES)) {
            deliver();
        }
        markerFlags[blockIndex] = 0;
        store(bandB(group, 2), bandB(group, 3));
        // An odd index in band B is reported once per marker run, at its
        // first ordinary group.
        if (blockIndex % 2 != 0 && !marker && !oddIndexReported) {
            oddIndexReported = true;
            alerts.emplace_back(ODD_INDEX_MESSAGE);
        }
    }
    if (blockIndex == std::uint32_t(BLOCK_SAMPLES)) {
        deliver();
    }
}

}  // namespace vqr::testing
