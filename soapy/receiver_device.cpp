// SPDX-License-Identifier: MIT
// The device's life and identity: opening the plug-in and the stage that
// decimates its blocks into the queue, the find result,
// the hardware key, the one channel, and the close that ends every
// callback. Streaming is in receiver_device_stream.cpp, tuning, rates,
// sensors and settings in receiver_device_settings.cpp.
#include "soapy/receiver_device.h"

#include <stdexcept>

#include "core/protocol.h"
#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "soapy/device_args.h"
#include "soapy/plugin_choice.h"

namespace vqrsoapy {

namespace {

extio_client::Receiver openPlugin(const std::string& path) {
    try {
        extio_client::Receiver receiver = extio_client::loadReceiver(path);
        extio_client::openReceiver(receiver, withoutHardwareHint());
        return receiver;
    } catch (const extio_client::HostError& e) {
        const std::string what = "vqr2710: " + std::string(e.what());
        if (e.exitCode() == extio_client::EXIT_LIBRARY || e.exitCode() == extio_client::EXIT_EXPORT) {
            throw PluginUnavailable(what);
        }
        // No receiver: what the user can do, in the module's terms, with the
        // plug-in's codes after it.
        throw std::runtime_error(e.exitCode() == extio_client::EXIT_NO_RECEIVER ? "vqr2710: " + e.line() : what);
    }
}

}  // namespace

ReceiverDevice::ReceiverDevice(const SoapySDR::Kwargs& args)
    : pluginPath_(choosePlugin(args)), receiver_(openPlugin(pluginPath_)) {
    identity_ = readIdentity(receiver_, pluginPath_);
    slot_.publish(findResult());
    auto lossless = args.find(LOSSLESS_ARG);
    defaultBuffers_ = countArg(args, BUFFERS_ARG, DEFAULT_BUFFERS);
    queue_ = std::make_unique<extio_client::BlockQueue>(extio_client::BLOCK_SAMPLES, defaultBuffers_,
                                                   lossless != args.end() && truthy(lossless->second),
                                                   SampleStream::HOLD_BACK);
    decimator_ = std::make_unique<extio_client::BlockDecimator>(*queue_);
    extio_client::setDecimatingSink(decimator_.get());
    try {
        // The receiver powers on in band A; the module's default is band B,
        // the band most clients expect, selected before any stream starts.
        setSampleRate(SOAPY_SDR_RX, 0, vqr::BAND_B_SAMPLE_RATE);
    } catch (...) {
        closeReceiver();
        throw;
    }
}

ReceiverDevice::~ReceiverDevice() {
    // An unmake with the stream still set up: its readers are called back
    // and leave before anything goes.
    {
        std::lock_guard lock(control_);
        if (stream_) endStream();
    }
    closeReceiver();
}

void ReceiverDevice::closeReceiver() {
    // A lossless queue must let a waiting callback go before CloseHW waits
    // for the acquisition thread; after CloseHW no callback runs.
    queue_->close();
    receiver_.session->close();
    extio_client::setBlockSink(nullptr);
}

SoapySDR::Kwargs ReceiverDevice::findResult() const { return findResult(identity_, pluginPath_); }

SoapySDR::Kwargs ReceiverDevice::findResult(const ReceiverIdentity& id, const std::string& pluginPath) {
    return {{"driver", DRIVER_KEY},
            {"label", labelText(id, pluginPath)},
            {"serial", id.serial},
            {"identity", id.identity},
            {PLUGIN_ARG, pluginPath}};
}

std::string ReceiverDevice::getHardwareKey() const { return extio_client::hardwareText(receiver_.id); }

size_t ReceiverDevice::getNumChannels(int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }

bool ReceiverDevice::hasChannel(int direction, size_t channel) const {
    return direction == SOAPY_SDR_RX && channel == 0;
}

void ReceiverDevice::checkChannel(int direction, size_t channel) const {
    if (!hasChannel(direction, channel)) {
        throw std::runtime_error("vqr2710: the receiver has one RX channel (0)");
    }
}

}  // namespace vqrsoapy
