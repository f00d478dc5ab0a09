// SPDX-License-Identifier: MIT
#include "config/register_blocks.h"

#include <cstring>
#include <mutex>

#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/vendor_request.h"

namespace vqr {

namespace {

// One REQ_REGISTER_WRITE of the first `length` bytes of `block`.
RequestResult sendBlock(std::uint8_t* block, std::uint16_t length) {
    return vendorRequest(outRequest(REQ_REGISTER_WRITE, 0, length), block);
}

// Sends the first `length` bytes of registerBlock; records
// STATUS_REGISTER_ERROR unless all of them were taken.
bool sendRegisterBlock(std::uint16_t length) {
    const RequestResult r = sendBlock(state.registerBlock, length);
    if (!r.ok || r.count != length) {
        state.statusCode = STATUS_REGISTER_ERROR;
        return false;
    }
    return true;
}

// Host threads may give blocks while another opens.
std::mutex hostBandBlockMutex;

// The block's band is the receiver's now: kept for the next open, unless
// it is too long to keep (then no block is sent again at all).
void keepHostBandBlock(const std::uint8_t* block, std::uint16_t length) {
    std::lock_guard<std::mutex> lock(hostBandBlockMutex);
    if (length <= sizeof state.hostBandBlock) {
        std::memcpy(state.hostBandBlock, block, length);
        state.hostBandBlockLength = length;
    } else {
        state.hostBandBlockLength = 0;
    }
}

void putHeader(std::uint8_t target0, std::uint8_t dataLength) {
    std::uint8_t* b = state.registerBlock;
    b[REGISTER_BLOCK_TARGET] = target0;
    b[REGISTER_BLOCK_TARGET + 1] = 0x00;
    b[REGISTER_BLOCK_TARGET + 2] = 0x00;
    b[REGISTER_BLOCK_DATA_LENGTH] = dataLength;
}

}  // namespace

bool writeFrontEndBlock() {
    std::memcpy(state.registerBlock + 2, FRONT_END_BLOCK_BYTES, sizeof FRONT_END_BLOCK_BYTES);
    return sendRegisterBlock(FRONT_END_BLOCK_LENGTH);
}

void writeSettingsBlocks() {
    std::uint8_t* b = state.registerBlock;
    const std::uint16_t s1 = state.fpgaSetting1;
    const std::uint16_t minusS1 = static_cast<std::uint16_t>(0x10000 - s1);
    putHeader(0x80, 4);
    b[REGISTER_BLOCK_DATA + 0] = static_cast<std::uint8_t>(minusS1 >> 8);
    b[REGISTER_BLOCK_DATA + 1] = static_cast<std::uint8_t>(minusS1 & 0xFF);
    b[REGISTER_BLOCK_DATA + 2] = static_cast<std::uint8_t>(s1 >> 8);
    b[REGISTER_BLOCK_DATA + 3] = static_cast<std::uint8_t>(s1 & 0xFF);
    sendRegisterBlock(SETTING1_BLOCK_LENGTH);

    putHeader(0x40, 1);
    b[REGISTER_BLOCK_DATA] = static_cast<std::uint8_t>(state.fpgaSetting2 & 0xFF);
    sendRegisterBlock(SETTING2_BLOCK_LENGTH);
}

bool writeHostRegisterBlock(const std::uint8_t* block, std::uint16_t length) {
    // The band is switched before the block goes out, so that the decoder
    // has it when the receiver's marker for the new band arrives, and put
    // back when the receiver did not get the flags byte: the decoder's
    // format and the rate reported stay those of the band it sends.
    const std::uint8_t previousBandA = state.requestedBandA.load();
    const std::int32_t previousRate = state.sampleRate.load();
    const bool bandA = (block[REGISTER_BLOCK_FLAGS] & REGISTER_FLAG_BAND_A) != 0;
    state.requestedBandA = bandA ? 1 : 0;
    state.sampleRate = bandA ? BAND_A_SAMPLE_RATE : BAND_B_SAMPLE_RATE;

    // An OUT transfer only reads its buffer; the platform's signature is
    // simply not const-qualified.
    const RequestResult r = sendBlock(const_cast<std::uint8_t*>(block), length);
    if (r.ok && r.fullCount >= 1) {
        keepHostBandBlock(block, length);
    } else {
        state.requestedBandA = previousBandA;
        state.sampleRate = previousRate;
    }
    const bool complete = length < 256 ? r.count == length : r.fullCount == length;
    if (!r.ok || !complete) {
        state.statusCode = STATUS_REGISTER_ERROR;
        return false;
    }
    return true;
}

void writeHostBandBlockAgain() {
    std::uint8_t block[sizeof state.hostBandBlock];
    std::uint16_t length = 0;
    {
        std::lock_guard<std::mutex> lock(hostBandBlockMutex);
        length = state.hostBandBlockLength;
        std::memcpy(block, state.hostBandBlock, length);
    }
    if (length != 0) writeHostRegisterBlock(block, length);
}

}  // namespace vqr
