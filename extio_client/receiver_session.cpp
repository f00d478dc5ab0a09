// SPDX-License-Identifier: MIT
#include "extio_client/receiver_session.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/byte_order.h"

namespace extio_client {

// Calls into the plug-in if the session is still open, so the library must outlive this object.
ReceiverSession::~ReceiverSession() { close(); }

Identification ReceiverSession::identify() {
    // The plug-in copies at most 10 bytes into each; room to spare.
    char name[64] = {};
    char model[64] = {};
    Identification id;
    x_.InitHW(name, model, &id.type);
    // Forces a terminator into the last byte, so building the strings below cannot run past the
    // arrays.
    name[sizeof name - 1] = '\0';
    model[sizeof model - 1] = '\0';
    id.name = name;
    id.model = model;
    identified_ = true;
    return id;
}

void ReceiverSession::registerCallback(HostCallback callback) {
    if (!identified_) throw std::logic_error("SetCallbackVorn before InitHW");
    x_.SetCallbackVorn(callback);
}

bool ReceiverSession::open() {
    if (!identified_) throw std::logic_error("OpenHW before InitHW");
    // After a failed open the flag stays false, so close will not call CloseHW.
    opened_ = x_.OpenHW();
    return opened_;
}

std::int32_t ReceiverSession::setFrequency(std::int32_t hz) {
    if (!opened_) throw std::logic_error("SetHWLO before OpenHW");
    return x_.SetHWLO(hz);
}

std::int32_t ReceiverSession::frequency() { return x_.GetHWLO(); }

std::int32_t ReceiverSession::sampleRate() { return x_.GetHWSR(); }

std::int32_t ReceiverSession::start(std::int32_t hz) {
    if (!opened_) throw std::logic_error("StartHW before OpenHW");
    // Set before the call, so stop will issue StopHW whatever StartHW returns.
    started_ = true;
    return x_.StartHW(hz);
}

void ReceiverSession::stop() {
    if (!started_) return;
    // Cleared first, so a repeated stop, such as the one made by close, does nothing.
    started_ = false;
    x_.StopHW();
}

void ReceiverSession::close() {
    // Streaming ends before the hardware is closed; a second close, as from the destructor after
    // an explicit one, falls through both checks.
    stop();
    if (!opened_) return;
    opened_ = false;
    x_.CloseHW();
}

CommandReply ReceiverSession::command(std::int32_t code, const std::uint8_t* input, std::size_t inputSize,
                                      std::int32_t length) {
    CommandReply reply;
    if (input != nullptr) {
        // Input beyond the buffer is cut off without an error: of 600 bytes the first 512 are
        // sent. Shorter input leaves the rest zero.
        std::memcpy(reply.buffer.data(), input, std::min(inputSize, reply.buffer.size()));
    }
    reply.length = length;
    // The length goes both ways: the plug-in sees the caller's value and may overwrite it in the
    // reply.
    reply.result = x_.Cmd_ExtIO(code, reply.buffer.data(), &reply.length);
    return reply;
}

std::int32_t readInt32(const std::uint8_t* b) { return vqr::int32FromLittleEndian(b); }

float readFloat32(const std::uint8_t* b) { return vqr::float32FromLittleEndian(b); }

void writeInt32(std::uint8_t* b, std::int32_t value) { vqr::int32ToLittleEndian(value, b); }

// Stores the float's bit pattern, not a converted number: 1.0f is 0x3F800000, written as 00 00 80
// 3F.
void writeFloat32(std::uint8_t* b, float value) { vqr::storeLittleEndian32(std::bit_cast<std::uint32_t>(value), b); }

}  // namespace extio_client
