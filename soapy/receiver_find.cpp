// SPDX-License-Identifier: MIT
#include "soapy/receiver_find.h"

#include <SoapySDR/Logger.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/protocol.h"
#include "core/status.h"
#include "extio_client/host_error.h"
#include "extio_client/plugin_library.h"
#include "extio_client/status_names.h"
#include "soapy/plugin_choice.h"
#include "soapy/process_slot.h"
#include "soapy/receiver_device.h"

namespace vqrsoapy {

namespace {

// "serial=1, label=..." for the filter keys that `found` does not match.
std::string mismatchText(const SoapySDR::Kwargs& found, const SoapySDR::Kwargs& args) {
    std::string text;
    for (const auto& [key, value] : args) {
        auto it = found.find(key);
        if (it != found.end() && it->second != value) text += (text.empty() ? "" : ", ") + key + "=" + value;
    }
    return text;
}

// The find result of the receiver behind the library at `path`, as its
// probe reports it; nullopt when the library lacks the probe. Throws
// std::runtime_error when the probe finds no receiver, PluginUnavailable
// when the library does not load. Holds the process's slot meanwhile, so
// no device of this process opens the library under it (std::runtime_error
// when one holds it already).
std::optional<SoapySDR::Kwargs> probeReceiver(const std::string& path) {
    const ProcessSlot slot;
    std::unique_ptr<extio_client::PluginLibrary> library;
    try {
        library = std::make_unique<extio_client::PluginLibrary>(path);
    } catch (const extio_client::HostError& e) {
        throw PluginUnavailable("vqr2710: " + std::string(e.what()));
    }
    const auto probe = library->exports().ProbeHW;
    if (probe == nullptr) return std::nullopt;
    std::uint8_t identity[vqr::NV_IDENTITY_LENGTH] = {};
    std::int32_t length = sizeof identity;
    const std::int32_t result = probe(identity, &length);
    if (result != vqr::OPEN_OK) {
        throw std::runtime_error("no receiver (the probe's result " + extio_client::openResultText(result) + ")");
    }
    return ReceiverDevice::findResult(identityOf(identity, static_cast<std::size_t>(length)), path);
}

}  // namespace

bool matchesFilter(const SoapySDR::Kwargs& found, const SoapySDR::Kwargs& args) {
    for (const auto& [key, value] : args) {
        auto it = found.find(key);
        if (it != found.end() && it->second != value) return false;
    }
    return true;
}

SoapySDR::KwargsList findReceivers(const SoapySDR::Kwargs& args) {
    std::optional<SoapySDR::Kwargs> found = ProcessSlot::holder();
    if (!found) {
        try {
            found = probeReceiver(choosePlugin(args));
            if (!found) {
                // A library without the probe: opening a device is the one
                // way to ask it; it is closed again when this one goes.
                ReceiverDevice device(args);
                found = device.findResult();
            }
        } catch (const PluginUnavailable& e) {
            SoapySDR::logf(SOAPY_SDR_WARNING,
                           "%s: set VQR_PLUGIN (or VQR_SOAPY_PLUGIN) or the device argument plugin=PATH to the "
                           "receiver's plug-in library",
                           e.what());
            return {};
        } catch (const std::exception& e) {
            found = ProcessSlot::holder();
            if (!found) {
                // Which library said so: the one the arguments and the
                // environment chose, or the installed default.
                SoapySDR::logf(SOAPY_SDR_DEBUG, "%s: %s", choosePlugin(args).c_str(), e.what());
                return {};
            }
        }
    }
    if (!matchesFilter(*found, args)) return {};
    return {*found};
}

SoapySDR::Device* makeReceiver(const SoapySDR::Kwargs& args) {
    auto device = std::make_unique<ReceiverDevice>(args);
    const SoapySDR::Kwargs found = device->findResult();
    if (!matchesFilter(found, args)) {
        throw std::runtime_error("vqr2710: no receiver with " + mismatchText(found, args) + ": the plug-in opened " +
                                 found.at("label") + " (serial=" + found.at("serial") +
                                 "), the first receiver it finds");
    }
    return device.release();
}

}  // namespace vqrsoapy
