// SPDX-License-Identifier: MIT
// decodeTransfer on any byte stream, cut into reads of any length (a read
// may end inside a group, which the next one continues), with band requests,
// I/Q swaps, reads that go by undecoded and stream starts between reads
// (after a start the reads are searched for an opening marker pair at every
// byte), from any decoder state the stream can leave behind, through any
// kernel the processor has. Every read goes to the decoder in a heap buffer
// of exactly its length, and the unused second half of the flag buffer is
// poisoned, so any access outside the buffers is reported. Each block, the
// messages and the decoder state after every read are compared with the
// tests' reference decoder (tests/support/reference_decoder.h), and the
// bytes carried and held back are checked against their bounds.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "stream/decoder.h"
#include "stream/decoder_kernel.h"
#include "tests/support/reference_decoder.h"

namespace {

using vqr::BLOCK_SAMPLES;
using vqr::IQ_FLOATS;
using vqr::state;
using vqr::testing::DeliveredBlock;
using vqr::testing::ReferenceDecoder;

[[noreturn]] void fail(const char* what, long long expected, long long actual) {
    std::fprintf(stderr, "decoder: %s: expected %lld, got %lld\n", what, expected, actual);
    std::abort();
}

std::vector<DeliveredBlock> delivered;
std::vector<std::string> alerts;

void EXTIO_CALL onBlock(std::int32_t count, std::int32_t status, float iqOffset, float* iq, std::uint8_t* flags) {
    if (iq != state.iqBuffer || flags != state.markerFlags) fail("callback buffers are the block's", 0, 1);
    // Called with the block full, before the next one starts.
    if (state.blockIndex != std::uint32_t(BLOCK_SAMPLES)) fail("index at delivery", BLOCK_SAMPLES, state.blockIndex);
    delivered.push_back({count, status, std::bit_cast<std::uint32_t>(iqOffset), vqr::testing::floatBits(iq, IQ_FLOATS),
                         std::vector<std::uint8_t>(flags, flags + BLOCK_SAMPLES)});
}

void onAlert(const char* text) { alerts.emplace_back(text); }

void compareWithReference(const ReferenceDecoder& m, std::size_t firstBlock) {
    if (delivered.size() - firstBlock != m.blocks.size()) fail("blocks delivered", m.blocks.size(), delivered.size() - firstBlock);
    for (std::size_t k = 0; k < m.blocks.size(); ++k) {
        const DeliveredBlock& got = delivered[firstBlock + k];
        const DeliveredBlock& want = m.blocks[k];
        if (got.count != want.count) fail("callback count", want.count, got.count);
        if (got.status != want.status) fail("callback status", want.status, got.status);
        if (got.offset != want.offset) fail("callback offset bits", want.offset, got.offset);
        const auto iq = std::mismatch(want.iq.begin(), want.iq.end(), got.iq.begin());
        if (iq.first != want.iq.end()) fail("sample bits", *iq.first, *iq.second);
        const auto flag = std::mismatch(want.flags.begin(), want.flags.end(), got.flags.begin());
        if (flag.first != want.flags.end()) fail("marker flag", *flag.first, *flag.second);
    }
    if (alerts != m.alerts) fail("messages shown", static_cast<long long>(m.alerts.size()), static_cast<long long>(alerts.size()));
    if (state.blockIndex >= std::uint32_t(BLOCK_SAMPLES)) fail("index beyond the block", BLOCK_SAMPLES - 1, state.blockIndex);
    if (state.blockIndex != m.blockIndex) fail("index", m.blockIndex, state.blockIndex);
    if (state.markerCount != m.markerCount) fail("marker count", m.markerCount, state.markerCount);
    if (state.activeBandA != m.activeBandA) fail("band", m.activeBandA, state.activeBandA);
    // At most a group's first 7 bytes, or up to 23 held back for a marker
    // pair, and those only while the next read is searched too.
    const bool heldForPair = state.carriedLength >= 8;
    if (state.carriedLength < 0 || state.carriedLength > 23 || (heldForPair && state.realignReads < 1))
        fail("bytes carried", 7, state.carriedLength);
    if (state.carriedLength != std::int32_t(m.carriedBytes.size())) fail("bytes carried", m.carriedBytes.size(), state.carriedLength);
    if (!std::equal(m.carriedBytes.begin(), m.carriedBytes.end(), state.carriedBytes)) fail("carried bytes", 0, 1);
    if ((state.carriedGroupLost != 0) != m.carriedGroupLost) fail("carried group lost", m.carriedGroupLost, state.carriedGroupLost);
    if (state.realignReads != m.realignReads) fail("reads still searched", m.realignReads, state.realignReads);
    // The block being filled holds the same samples and flags so far.
    if (std::memcmp(state.iqBuffer, m.iqBuffer.data(), sizeof(float) * 2 * m.blockIndex) != 0) fail("partial block", 0, 1);
    if (!std::equal(state.markerFlags, state.markerFlags + m.blockIndex, m.markerFlags.begin())) fail("partial block flags", 0, 1);
}

// The decoder's view of one read: exactly `length` bytes, the content
// repeated to fill them (so that long reads cost few input bytes).
std::vector<std::uint8_t> readBytes(FuzzedDataProvider& in, std::int32_t length) {
    const std::size_t contentBytes = in.ConsumeIntegralInRange<std::size_t>(0, 512);
    const std::vector<std::uint8_t> content = in.ConsumeBytes<std::uint8_t>(contentBytes);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(length, 0)));
    if (content.empty()) return bytes;
    for (std::size_t at = 0; at < bytes.size(); at += content.size()) {
        std::copy_n(content.begin(), std::min(content.size(), bytes.size() - at), bytes.begin() + at);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vqr::resetReceiverStateForTests();
    state.hostCallback = onBlock;
    vqr::setAlertRecorder(onAlert);
    // Only the first BLOCK_SAMPLES flags belong to a block.
    ASAN_POISON_MEMORY_REGION(state.markerFlags + BLOCK_SAMPLES, vqr::MARKER_FLAG_ENTRIES - BLOCK_SAMPLES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    delivered.clear();
    alerts.clear();

    // Any state that a stream can leave: band, pending request, swap, index
    // (any parity: a switch to band B can happen at an odd index) and an
    // open marker run.
    ReferenceDecoder m;
    // Any kernel the processor has; one it lacks leaves the previous one.
    vqr::chooseKernel(vqr::KERNELS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(vqr::KERNELS) - 1)]);
    m.activeBandA = in.ConsumeBool() ? 1 : 0;
    m.requestedBandA = in.ConsumeBool() ? 1 : 0;
    m.swapIQ = in.ConsumeBool();
    m.markerCount = 2 * in.ConsumeIntegralInRange<std::int32_t>(0, 3);
    m.blockIndex = in.ConsumeBool() ? std::uint32_t(BLOCK_SAMPLES) - 1 - in.ConsumeIntegralInRange<std::uint32_t>(0, 63)
                                    : in.ConsumeIntegralInRange<std::uint32_t>(0, BLOCK_SAMPLES - 1);
    state.activeBandA = m.activeBandA;
    state.requestedBandA = m.requestedBandA;
    state.swapIQ = m.swapIQ ? 1 : 0;
    state.markerCount = m.markerCount;
    state.blockIndex = m.blockIndex;
    // The decoder writes only the 1s, and the stream leaves them only
    // before the index (noted, so cleared with the block): the flags from
    // the index on are 0, as the stream would leave them. Those before it,
    // left by the previous input, go out with the first block.
    std::fill(state.markerFlags + m.blockIndex, state.markerFlags + BLOCK_SAMPLES, std::uint8_t(0));
    m.statusCode = in.ConsumeIntegral<std::uint8_t>();
    state.statusCode = m.statusCode;
    m.oddIndexReported = in.ConsumeBool();
    state.oddIndexReported = m.oddIndexReported ? 1 : 0;
    m.carriedBytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 7));
    std::copy(m.carriedBytes.begin(), m.carriedBytes.end(), state.carriedBytes);
    state.carriedLength = std::int32_t(m.carriedBytes.size());
    state.carriedGroupLost = 0;
    state.streamStartsSeen = state.streamStarts.load();
    state.realignReads = 0;
    std::copy(state.iqBuffer, state.iqBuffer + IQ_FLOATS, m.iqBuffer.begin());
    std::copy(state.markerFlags, state.markerFlags + BLOCK_SAMPLES, m.markerFlags.begin());

    // Enough reads to cross several block boundaries, few enough to keep
    // each input quick.
    std::int64_t budget = 4 * std::int64_t(vqr::READ_SIZE);
    while (in.remaining_bytes() > 0 && budget > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                m.requestedBandA = in.ConsumeBool() ? 1 : 0;
                state.requestedBandA = m.requestedBandA;
                break;
            case 1:
                // Command 17 stores 1 for the byte 1 and 0 for anything else.
                m.swapIQ = in.ConsumeIntegral<std::uint8_t>() == 1;
                state.swapIQ = m.swapIQ ? 1 : 0;
                break;
            case 2: {
                // A read that goes by undecoded (the host has stopped).
                const std::int32_t length = in.ConsumeIntegralInRange<std::int32_t>(-8, vqr::READ_SIZE);
                budget -= 64;
                m.blocks.clear();
                vqr::passUndecoded(length);
                m.passUndecoded(length);
                compareWithReference(m, delivered.size());
                break;
            }
            case 3:
                if (in.ConsumeIntegralInRange<int>(0, 3) != 0) break;
                // A stream start, as StartHW makes it.
                vqr::markStreamStart();
                m.markStreamStart();
                vqr::markStreamStart();
                m.markStreamStart();
                break;
            default: {
                // Reads of any length: negative and zero included, odd
                // lengths, short reads, up to a full slot.
                std::int32_t length;
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                    case 0: length = in.ConsumeIntegralInRange<std::int32_t>(-8, 64); break;
                    case 1: length = in.ConsumeIntegralInRange<std::int32_t>(0, 4096); break;
                    default: length = in.ConsumeIntegralInRange<std::int32_t>(vqr::READ_SIZE - 64, vqr::READ_SIZE); break;
                }
                const std::vector<std::uint8_t> bytes = readBytes(in, length);
                const int repeats = in.ConsumeIntegralInRange<int>(1, 3);
                for (int r = 0; r < repeats; ++r) {
                    budget -= std::max<std::int64_t>(length, 64);
                    const std::size_t firstBlock = delivered.size();
                    m.blocks.clear();
                    // Exactly the read's bytes on the heap: nothing beyond is addressable.
                    auto* buffer = new std::uint8_t[bytes.size()];
                    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
                    vqr::decodeTransfer(buffer, length);
                    m.decodeTransfer(bytes.data(), length);
                    delete[] buffer;
                    compareWithReference(m, firstBlock);
                }
                break;
            }
        }
    }
    return 0;
}
