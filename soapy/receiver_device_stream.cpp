// SPDX-License-Identifier: MIT
// The device's RX stream: its formats, setup and close, activation (the
// plug-in's StartHW and StopHW), readStream and direct access, which take
// the samples out of the block queue on the reader's thread
// (sample_stream.h).
#include "soapy/receiver_device.h"

#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.h>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "extio_client/receiver_session.h"
#include "soapy/device_args.h"

namespace vqrsoapy {

std::vector<std::string> ReceiverDevice::getStreamFormats(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    return formatNames();
}

// Answered for any direction: a format names no stream, and setupStream
// refuses a direction the receiver lacks.
std::string ReceiverDevice::getNativeStreamFormat(int /*direction*/, size_t /*channel*/, double& fullScale) const {
    fullScale = 1.0;
    return SOAPY_SDR_CF32;
}

SoapySDR::ArgInfoList ReceiverDevice::getStreamArgsInfo(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) return {};
    SoapySDR::ArgInfo buffers;
    buffers.key = BUFFERS_ARG;
    buffers.name = "Buffers";
    buffers.description = "Blocks of 12,288 samples that may wait for the reader, those of pieces held through "
                          "direct buffer access among them; a block that finds none free is dropped and reported "
                          "as an overflow";
    buffers.type = SoapySDR::ArgInfo::INT;
    buffers.value = std::to_string(defaultBuffers_);
    buffers.units = "blocks";
    return {buffers};
}

SoapySDR::Stream* ReceiverDevice::setupStream(int direction, const std::string& format,
                                              const std::vector<size_t>& channels, const SoapySDR::Kwargs& args) {
    checkChannel(direction, 0);
    if (!(channels.empty() || (channels.size() == 1 && channels[0] == 0))) {
        throw std::runtime_error("vqr2710: the receiver streams one channel (0)");
    }
    auto chosen = formatFromName(format);
    if (!chosen) throw std::runtime_error("vqr2710: stream format " + format + " is not offered (CF32, CS16, CS8)");
    const std::size_t buffers = countArg(args, BUFFERS_ARG, defaultBuffers_);
    std::lock_guard lock(control_);
    if (stream_) throw std::runtime_error("vqr2710: the RX stream is already set up");
    // The one queue that the callback feeds, resized: it lives as long as
    // the device, so no callback ever meets a queue that has gone.
    queue_->setCapacity(buffers);
    auto made = std::make_unique<RxStream>(*queue_, *chosen, *chosen == SampleFormat::CF32 ? buffers : 0);
    std::lock_guard gate(gate_);
    stream_ = std::move(made);
    return reinterpret_cast<SoapySDR::Stream*>(stream_.get());
}

// Callers hold control_, so stream_ cannot change under the comparison. Null or a pointer other
// than the current stream's throws before anything is read through it.
ReceiverDevice::RxStream* ReceiverDevice::rx(SoapySDR::Stream* stream) const {
    auto* s = reinterpret_cast<RxStream*>(stream);
    if (s == nullptr || s != stream_.get()) throw std::runtime_error("vqr2710: not a stream of this device");
    return s;
}

// StopHW returns only once the callback in progress has: a lossless queue
// must first let a callback go that waits for a buffer, which the reader
// calling this would never free. The queue takes blocks again once no
// callback runs, for the next start.
void ReceiverDevice::stopStreaming() {
    queue_->close();
    receiver_.session->stop();
    queue_->reopen();
}

// A reader inside one of the stream's calls, counted under gate_ while it
// is there; no stream when the one named is not this device's open stream
// (closed, or never set up).
class ReceiverDevice::ReaderPass {
public:
    ReaderPass(const ReceiverDevice& device, SoapySDR::Stream* stream, bool direct) : device_(device) {
        auto* s = reinterpret_cast<RxStream*>(stream);
        std::lock_guard lock(device.gate_);
        if (s == nullptr || s != device.stream_.get() || s->closing) return;
        if (direct && s->format != SampleFormat::CF32) return;
        stream_ = s;
        ++device.inside_;
    }
    ~ReaderPass() {
        if (stream_ == nullptr) return;
        // Notified under the lock: once the closer sees the count fall, this
        // thread touches nothing of the device's.
        std::lock_guard lock(device_.gate_);
        --device_.inside_;
        device_.readerLeft_.notify_all();
    }
    ReaderPass(const ReaderPass&) = delete;
    ReaderPass& operator=(const ReaderPass&) = delete;

    RxStream* stream() const { return stream_; }

private:
    const ReceiverDevice& device_;
    RxStream* stream_ = nullptr;
};

void ReceiverDevice::endStream() {
    if (stream_->active) {
        stopStreaming();
        stream_->active = false;
    }
    {
        std::lock_guard gate(gate_);
        stream_->closing = true;
    }
    stream_->reader.close();
    std::unique_ptr<RxStream> gone;
    {
        std::unique_lock gate(gate_);
        readerLeft_.wait(gate, [&] { return inside_ == 0; });
        gone = std::move(stream_);
    }
    keptPieces_.push_back(gone->reader.keepLent());
}

void ReceiverDevice::closeStream(SoapySDR::Stream* stream) {
    std::lock_guard lock(control_);
    rx(stream);
    endStream();
}

size_t ReceiverDevice::getStreamMTU(SoapySDR::Stream*) const { return extio_client::BLOCK_SAMPLES; }

// Flags are refused before the lock is taken. Activating an active stream returns 0 without a
// restart, so samples already queued are kept.
int ReceiverDevice::activateStream(SoapySDR::Stream* stream, int flags, long long, size_t) {
    if (flags != 0) return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard lock(control_);
    RxStream* s = rx(stream);
    if (s->active) return 0;
    // Marked before the start: what the start delivers is the new stream.
    s->reader.restart();
    receiver_.session->start(0);
    s->active = true;
    return 0;
}

int ReceiverDevice::deactivateStream(SoapySDR::Stream* stream, int flags, long long) {
    if (flags != 0) return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard lock(control_);
    RxStream* s = rx(stream);
    if (!s->active) return 0;
    stopStreaming();
    s->active = false;
    // No block will come to end a reader's wait.
    s->reader.wake();
    return 0;
}

bool ReceiverDevice::receiverLost(RxStream& s) {
    if (lost_.load()) return true;
    if (!s.active || !s.stall.probeDue(queue_->delivered(), std::chrono::steady_clock::now())) return false;
    // A control under way holds the receiver; the next timeout asks again.
    std::unique_lock lock(control_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (receiver_.session->command(extio_client::CMD_GET_DEVICE_STATUS).ok()) return false;
    if (!lost_.exchange(true)) {
        SoapySDR::logf(SOAPY_SDR_ERROR,
                       "vqr2710: the receiver is gone: it no longer answers control requests (REQ_STATUS failed) "
                       "and blocks stopped after %llu; check the receiver's cable, power and driver, then make "
                       "the device again",
                       static_cast<unsigned long long>(queue_->delivered()));
    }
    return true;
}

// Each gap that a read reports is shown as peers show it.
int ReceiverDevice::noted(int result) {
    if (result == SOAPY_SDR_OVERFLOW) SoapySDR_log(SOAPY_SDR_SSI, "O");
    return result;
}

int ReceiverDevice::readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags,
                               long long& timeNs, long timeoutUs) {
    const bool onePacket = (flags & SOAPY_SDR_ONE_PACKET) != 0;
    flags = 0;
    timeNs = 0;
    const ReaderPass pass(*this, stream, false);
    RxStream* s = pass.stream();
    if (s == nullptr || buffs == nullptr || buffs[0] == nullptr || lost_.load()) return SOAPY_SDR_STREAM_ERROR;
    std::lock_guard reading(s->reading);
    const ReadOutcome got = s->reader.read(buffs[0], s->format, numElems,
                                           std::chrono::microseconds(std::max(timeoutUs, 0L)), onePacket);
    if (got.result == SOAPY_SDR_TIMEOUT && receiverLost(*s)) return SOAPY_SDR_STREAM_ERROR;
    if (got.endsBurst) flags |= SOAPY_SDR_END_BURST;
    return noted(got.result);
}

// Direct access serves CF32 streams only: the other formats need a
// conversion, which is a copy anyway (readStream makes it).
size_t ReceiverDevice::getNumDirectAccessBuffers(SoapySDR::Stream* stream) {
    const ReaderPass pass(*this, stream, true);
    return pass.stream() != nullptr ? pass.stream()->reader.handles() : 0;
}

// The pieces lie wherever the stream cuts them, in buffers that circulate:
// no table of fixed addresses to give.
int ReceiverDevice::getDirectAccessBufferAddrs(SoapySDR::Stream*, size_t, void**) { return SOAPY_SDR_NOT_SUPPORTED; }

int ReceiverDevice::acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags,
                                      long long& timeNs, long timeoutUs) {
    flags = 0;
    timeNs = 0;
    const ReaderPass pass(*this, stream, true);
    RxStream* s = pass.stream();
    if (s == nullptr) {
        // Another format's stream has no direct access; a stream that is
        // gone, none at all.
        const ReaderPass any(*this, stream, false);
        return any.stream() != nullptr ? SOAPY_SDR_NOT_SUPPORTED : SOAPY_SDR_STREAM_ERROR;
    }
    if (buffs == nullptr || lost_.load()) return SOAPY_SDR_STREAM_ERROR;
    std::lock_guard reading(s->reading);
    const AcquireOutcome got = s->reader.acquire(std::chrono::microseconds(std::max(timeoutUs, 0L)));
    if (got.result == SOAPY_SDR_TIMEOUT && receiverLost(*s)) return SOAPY_SDR_STREAM_ERROR;
    if (got.result < 0) return noted(got.result);
    handle = got.handle;
    buffs[0] = got.iq;
    if (got.endsBurst) flags |= SOAPY_SDR_END_BURST;
    return got.result;
}

void ReceiverDevice::releaseReadBuffer(SoapySDR::Stream* stream, size_t handle) {
    const ReaderPass pass(*this, stream, true);
    if (RxStream* s = pass.stream()) {
        std::lock_guard reading(s->reading);
        s->reader.release(handle);
    }
}

}  // namespace vqrsoapy
