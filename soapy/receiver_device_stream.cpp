// SPDX-License-Identifier: MIT
// The device's RX stream: its formats, setup and close, activation (the
// plug-in's StartHW and StopHW), readStream and direct access, which take
// the samples out of the block queue on the reader's thread
// (sample_stream.h).
#include "soapy/receiver_device.h"

#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "soapy/device_args.h"

namespace vqrsoapy {

std::vector<std::string> ReceiverDevice::getStreamFormats(int direction, size_t channel) const {
    checkChannel(direction, channel);
    return formatNames();
}

std::string ReceiverDevice::getNativeStreamFormat(int direction, size_t channel, double& fullScale) const {
    checkChannel(direction, channel);
    fullScale = 1.0;
    return SOAPY_SDR_CF32;
}

SoapySDR::ArgInfoList ReceiverDevice::getStreamArgsInfo(int direction, size_t channel) const {
    checkChannel(direction, channel);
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
    stream_ = std::make_unique<RxStream>(*queue_, *chosen, *chosen == SampleFormat::CF32 ? buffers : 0);
    return reinterpret_cast<SoapySDR::Stream*>(stream_.get());
}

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

void ReceiverDevice::closeStream(SoapySDR::Stream* stream) {
    std::lock_guard lock(control_);
    RxStream* s = rx(stream);
    if (s->active) stopStreaming();
    stream_.reset();
}

size_t ReceiverDevice::getStreamMTU(SoapySDR::Stream*) const { return extio_client::BLOCK_SAMPLES; }

int ReceiverDevice::activateStream(SoapySDR::Stream* stream, int flags, long long, size_t) {
    if (flags != 0) return SOAPY_SDR_NOT_SUPPORTED;
    std::lock_guard lock(control_);
    RxStream* s = rx(stream);
    if (s->active) return 0;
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
    return 0;
}

int ReceiverDevice::readStream(SoapySDR::Stream* stream, void* const* buffs, size_t numElems, int& flags,
                               long long& timeNs, long timeoutUs) {
    auto* s = reinterpret_cast<RxStream*>(stream);
    const bool onePacket = (flags & SOAPY_SDR_ONE_PACKET) != 0;
    flags = 0;
    timeNs = 0;
    if (s == nullptr || buffs == nullptr || buffs[0] == nullptr) return SOAPY_SDR_STREAM_ERROR;
    const ReadOutcome got = s->reader.read(buffs[0], s->format, numElems,
                                           std::chrono::microseconds(std::max(timeoutUs, 0L)), onePacket);
    if (got.endsBurst) flags |= SOAPY_SDR_END_BURST;
    return got.result;
}

// Direct access serves CF32 streams only: the other formats need a
// conversion, which is a copy anyway (readStream makes it).
ReceiverDevice::RxStream* ReceiverDevice::directRx(SoapySDR::Stream* stream) const {
    auto* s = reinterpret_cast<RxStream*>(stream);
    return s != nullptr && s == stream_.get() && s->format == SampleFormat::CF32 ? s : nullptr;
}

size_t ReceiverDevice::getNumDirectAccessBuffers(SoapySDR::Stream* stream) {
    RxStream* s = directRx(stream);
    return s != nullptr ? s->reader.handles() : 0;
}

// The pieces lie wherever the stream cuts them, in buffers that circulate:
// no table of fixed addresses to give.
int ReceiverDevice::getDirectAccessBufferAddrs(SoapySDR::Stream*, size_t, void**) { return SOAPY_SDR_NOT_SUPPORTED; }

int ReceiverDevice::acquireReadBuffer(SoapySDR::Stream* stream, size_t& handle, const void** buffs, int& flags,
                                      long long& timeNs, long timeoutUs) {
    flags = 0;
    timeNs = 0;
    RxStream* s = directRx(stream);
    if (s == nullptr) return SOAPY_SDR_NOT_SUPPORTED;
    if (buffs == nullptr) return SOAPY_SDR_STREAM_ERROR;
    const AcquireOutcome got = s->reader.acquire(std::chrono::microseconds(std::max(timeoutUs, 0L)));
    if (got.result < 0) return got.result;
    handle = got.handle;
    buffs[0] = got.iq;
    if (got.endsBurst) flags |= SOAPY_SDR_END_BURST;
    return got.result;
}

void ReceiverDevice::releaseReadBuffer(SoapySDR::Stream* stream, size_t handle) {
    if (RxStream* s = directRx(stream)) s->reader.release(handle);
}

}  // namespace vqrsoapy
