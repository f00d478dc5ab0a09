// SPDX-License-Identifier: MIT
// decodeTransfer on any byte stream, cut into reads of any length (a read
// may end inside a group, which the next one continues), with band requests,
// I/Q swaps and reads that go by undecoded between reads, from any decoder
// state the stream can leave behind. Every read goes to the decoder in a heap buffer
// of exactly its length, and the unused second half of the flag buffer is
// poisoned, so any access outside the buffers is reported. Each block, the
// messages and the decoder state after every read are compared with a plain
// group-by-group decoder written here, up to a stream start: from there on
// the reads are searched for an opening marker pair at every byte, which
// the plain decoder does not do, and only the bounds are checked.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alert.h"
#include "core/receiver_state.h"
#include "stream/decoder.h"
#include "stream/decoder_kernel.h"

namespace {

using vqr::BLOCK_SAMPLES;
using vqr::CALLBACK_COUNT;
using vqr::IQ_FLOATS;
using vqr::state;

constexpr char TOGGLE_TEXT[] = "Toggle sample number > 0 and != 4";
constexpr char ODD_TEXT[] = "SampleIndex must be even in band B";
enum Alert : int { TOGGLE = 1, ODD = 2 };

[[noreturn]] void fail(const char* what, long long expected, long long actual) {
    std::fprintf(stderr, "decoder: %s: expected %lld, got %lld\n", what, expected, actual);
    std::abort();
}

struct Block {
    std::vector<std::uint32_t> iq;
    std::vector<std::uint8_t> flags;
};

std::vector<Block> delivered;
std::vector<int> alerts;

void EXTIO_CALL onBlock(std::int32_t count, std::int32_t status, float iqOffset, float* iq, std::uint8_t* flags) {
    if (count != CALLBACK_COUNT) fail("callback count", CALLBACK_COUNT, count);
    if (status != state.statusCode.load()) fail("callback status", state.statusCode.load(), status);
    if (iqOffset != 0.0f) fail("callback offset is not 0.0", 0, 1);
    if (iq != state.iqBuffer || flags != state.markerFlags) fail("callback buffers are the block's", 0, 1);
    // Called with the block full, before the next one starts.
    if (state.blockIndex != std::uint32_t(BLOCK_SAMPLES)) fail("index at delivery", BLOCK_SAMPLES, state.blockIndex);
    Block b;
    b.iq.resize(IQ_FLOATS);
    std::memcpy(b.iq.data(), iq, sizeof(float) * IQ_FLOATS);
    b.flags.assign(flags, flags + BLOCK_SAMPLES);
    delivered.push_back(std::move(b));
}

void onAlert(const char* text) {
    if (std::strcmp(text, TOGGLE_TEXT) == 0) {
        alerts.push_back(TOGGLE);
    } else if (std::strcmp(text, ODD_TEXT) == 0) {
        alerts.push_back(ODD);
    } else {
        fail("unknown message", 0, 1);
    }
}

// --- the decoding rules, one group at a time ------------------------------------

struct Model {
    bool activeBandA = true;
    bool requestedBandA = true;
    bool swap = false;
    std::uint32_t index = 0;
    std::int32_t markerCount = 0;
    bool oddReported = false;
    std::vector<std::uint8_t> pending;  // the bytes of a group that a read ended inside of
    bool pendingLost = false;           // that group began in a read that went by undecoded
    std::array<std::uint32_t, IQ_FLOATS> iq{};
    std::array<std::uint8_t, BLOCK_SAMPLES> flags{};
    std::vector<Block> blocks;
    std::vector<int> alerts;

    static std::uint16_t word(const std::uint8_t* g, int k) {
        return static_cast<std::uint16_t>(g[2 * k] | (g[2 * k + 1] << 8));
    }

    void store(float i, float q) {
        float pair[2] = {swap ? q : i, swap ? i : q};
        std::memcpy(&iq[2 * index], pair, sizeof pair);
        ++index;
    }

    void deliver() {
        blocks.push_back({std::vector<std::uint32_t>(iq.begin(), iq.end()),
                          std::vector<std::uint8_t>(flags.begin(), flags.end())});
        index = 0;
    }

    void group(const std::uint8_t* g) {
        const bool marker = std::equal(g, g + 8, vqr::MARKER_GROUP);
        if (marker) {
            markerCount += 2;
            activeBandA = requestedBandA;
            oddReported = false;
            flags[index] = 0;
        } else if (markerCount == 4) {
            markerCount = 0;
            flags[index] = 1;
        } else if (markerCount != 0) {
            markerCount = 0;
            alerts.push_back(TOGGLE);
            flags[index] = 0;
        } else {
            flags[index] = 0;
        }
        if (activeBandA) {
            const auto i = static_cast<std::int32_t>((std::uint32_t(word(g, 1)) << 16) | word(g, 0));
            const auto q = static_cast<std::int32_t>((std::uint32_t(word(g, 3)) << 16) | word(g, 2));
            store(static_cast<float>(i) / 2147483648.0f, static_cast<float>(q) / 2147483648.0f);
        } else {
            for (int s = 0; s < 2; ++s) {
                if (s == 1) {
                    // A pair begun on the block's last index finishes that
                    // block; its second sample opens the next one.
                    if (index == std::uint32_t(BLOCK_SAMPLES)) deliver();
                    flags[index] = 0;
                }
                store(static_cast<float>(static_cast<std::int16_t>(word(g, 2 * s))) / 32768.0f,
                      static_cast<float>(static_cast<std::int16_t>(word(g, 2 * s + 1))) / 32768.0f);
            }
            // Once per marker run, at its first ordinary group.
            if (index % 2 != 0 && !marker && !oddReported) {
                oddReported = true;
                alerts.push_back(ODD);
            }
        }
        if (index == std::uint32_t(BLOCK_SAMPLES)) deliver();
    }

    // The stream is one byte sequence: every 8 bytes are a group, wherever
    // the reads end.
    void read(const std::uint8_t* bytes, std::int32_t length) {
        if (length <= 0) return;
        for (std::int32_t k = 0; k < std::min(length, vqr::READ_SIZE); ++k) {
            pending.push_back(bytes[k]);
            if (pending.size() == 8) {
                if (!pendingLost) group(pending.data());
                pendingLost = false;
                pending.clear();
            }
        }
    }

    // A read that goes by undecoded: its bytes count, none is converted.
    void pass(std::int32_t length) {
        if (length <= 0) return;
        pending.assign((pending.size() + std::size_t(std::min(length, vqr::READ_SIZE))) % 8, 0);
        pendingLost = !pending.empty();
    }
};

void compareWithModel(const Model& m, std::size_t firstBlock) {
    if (delivered.size() - firstBlock != m.blocks.size()) fail("blocks delivered", m.blocks.size(), delivered.size() - firstBlock);
    for (std::size_t k = 0; k < m.blocks.size(); ++k) {
        const Block& got = delivered[firstBlock + k];
        const Block& want = m.blocks[k];
        const auto iq = std::mismatch(want.iq.begin(), want.iq.end(), got.iq.begin());
        if (iq.first != want.iq.end()) fail("sample bits", *iq.first, *iq.second);
        const auto flag = std::mismatch(want.flags.begin(), want.flags.end(), got.flags.begin());
        if (flag.first != want.flags.end()) fail("marker flag", *flag.first, *flag.second);
    }
    if (alerts != m.alerts) fail("messages shown", static_cast<long long>(m.alerts.size()), static_cast<long long>(alerts.size()));
    if (state.blockIndex >= std::uint32_t(BLOCK_SAMPLES)) fail("index beyond the block", BLOCK_SAMPLES - 1, state.blockIndex);
    if (state.blockIndex != m.index) fail("index", m.index, state.blockIndex);
    if (state.markerCount != m.markerCount) fail("marker count", m.markerCount, state.markerCount);
    if ((state.activeBandA != 0) != m.activeBandA) fail("band", m.activeBandA, state.activeBandA);
    if (state.carriedLength != std::int32_t(m.pending.size())) fail("bytes carried", m.pending.size(), state.carriedLength);
    if ((state.carriedGroupLost != 0) != m.pendingLost) fail("carried group lost", m.pendingLost, state.carriedGroupLost);
    if (!m.pendingLost && !std::equal(m.pending.begin(), m.pending.end(), state.carriedBytes)) fail("carried bytes", 0, 1);
    // The block being filled holds the same samples and flags so far.
    const auto* held = reinterpret_cast<const std::uint32_t*>(state.iqBuffer);
    if (!std::equal(held, held + 2 * m.index, m.iq.begin())) fail("partial block", 0, 1);
    if (!std::equal(state.markerFlags, state.markerFlags + m.index, m.flags.begin())) fail("partial block flags", 0, 1);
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
    Model m;
    // Any kernel the processor has; one it lacks leaves the previous one.
    vqr::chooseKernel(vqr::DECODER_KERNELS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(vqr::DECODER_KERNELS) - 1)]);
    m.activeBandA = in.ConsumeBool();
    m.requestedBandA = in.ConsumeBool();
    m.swap = in.ConsumeBool();
    m.markerCount = 2 * in.ConsumeIntegralInRange<std::int32_t>(0, 3);
    m.index = in.ConsumeBool() ? std::uint32_t(BLOCK_SAMPLES) - 1 - in.ConsumeIntegralInRange<std::uint32_t>(0, 63)
                               : in.ConsumeIntegralInRange<std::uint32_t>(0, BLOCK_SAMPLES - 1);
    state.activeBandA = m.activeBandA ? 1 : 0;
    state.requestedBandA = m.requestedBandA ? 1 : 0;
    state.swapIQ = m.swap ? 1 : 0;
    state.markerCount = m.markerCount;
    state.blockIndex = m.index;
    state.statusCode = in.ConsumeIntegral<std::uint8_t>();
    m.oddReported = in.ConsumeBool();
    state.oddIndexReported = m.oddReported ? 1 : 0;
    m.pending = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 7));
    std::copy(m.pending.begin(), m.pending.end(), state.carriedBytes);
    state.carriedLength = std::int32_t(m.pending.size());
    state.carriedGroupLost = 0;
    state.streamStartsSeen = state.streamStarts.load();
    state.realignReads = 0;
    bool modelled = true;  // until a stream start
    std::memcpy(m.iq.data(), state.iqBuffer, sizeof(float) * IQ_FLOATS);
    std::memcpy(m.flags.data(), state.markerFlags, BLOCK_SAMPLES);

    // Enough reads to cross several block boundaries, few enough to keep
    // each input quick.
    std::int64_t budget = 4 * std::int64_t(vqr::READ_SIZE);
    while (in.remaining_bytes() > 0 && budget > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                m.requestedBandA = in.ConsumeBool();
                state.requestedBandA = m.requestedBandA ? 1 : 0;
                break;
            case 1:
                // Command 17 stores 1 for the byte 1 and 0 for anything else.
                m.swap = in.ConsumeIntegral<std::uint8_t>() == 1;
                state.swapIQ = m.swap ? 1 : 0;
                break;
            case 2: {
                // A read that goes by undecoded (the host has stopped).
                const std::int32_t length = in.ConsumeIntegralInRange<std::int32_t>(-8, vqr::READ_SIZE);
                budget -= 64;
                m.blocks.clear();
                vqr::passUndecoded(length);
                m.pass(length);
                if (modelled) compareWithModel(m, delivered.size());
                break;
            }
            case 3:
                if (in.ConsumeIntegralInRange<int>(0, 3) != 0) break;
                // A stream start, as StartHW makes it.
                vqr::markStreamStart();
                vqr::markStreamStart();
                modelled = false;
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
                    delete[] buffer;
                    if (modelled) {
                        m.read(bytes.data(), length);
                        compareWithModel(m, firstBlock);
                    } else {
                        if (state.blockIndex >= std::uint32_t(BLOCK_SAMPLES)) fail("index beyond the block", BLOCK_SAMPLES - 1, state.blockIndex);
                        // Held back for a pair only while the next read is searched too.
                        const bool heldForPair = state.carriedLength >= 8;
                        if (state.carriedLength < 0 || state.carriedLength > 23 || (heldForPair && state.realignReads < 1))
                            fail("bytes carried", 7, state.carriedLength);
                    }
                }
                break;
            }
        }
    }
    return 0;
}
