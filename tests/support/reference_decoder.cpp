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
    if (length <= 0) {
        return;
    }
    // The decoder never lets a stray index address outside the block.
    if (blockIndex >= std::uint32_t(BLOCK_SAMPLES)) {
        blockIndex = 0;
    }
    for (std::int32_t k = 0; k < std::min(length, READ_SIZE); ++k) {
        carriedBytes[carriedLength++] = bytes[k];
        if (carriedLength == carriedBytes.size()) {
            carriedLength = 0;
            decodeGroup(carriedBytes.data());
        }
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
