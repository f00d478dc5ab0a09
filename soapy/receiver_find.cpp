// SPDX-License-Identifier: MIT
#include "soapy/receiver_find.h"

#include <SoapySDR/Logger.hpp>

#include <memory>
#include <stdexcept>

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
            // Opening a device is the one way to ask the plug-in; it is
            // closed again when this one goes.
            ReceiverDevice device(args);
            found = device.findResult();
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
