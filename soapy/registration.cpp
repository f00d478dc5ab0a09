// SPDX-License-Identifier: MIT
// The module's entry in SoapySDR's registry: `driver=vqr2710`. find opens
// the plug-in to see whether a receiver answers, reads its identity and
// closes it again; while a device of this process holds the receiver, find
// reports that device instead. Called on any application thread.
#include <SoapySDR/Logger.hpp>
#include <SoapySDR/Modules.hpp>
#include <SoapySDR/Registry.hpp>

#include "soapy/plugin_choice.h"
#include "soapy/process_slot.h"
#include "soapy/receiver_device.h"

namespace vqrsoapy {

namespace {

SoapySDR::KwargsList findReceivers(const SoapySDR::Kwargs& args) {
    if (auto held = ProcessSlot::holder()) return {*held};
    try {
        // Opening a device is the one way to ask the plug-in; it is closed
        // again when this one goes.
        ReceiverDevice device(args);
        return {device.findResult()};
    } catch (const std::exception& e) {
        if (auto held = ProcessSlot::holder()) return {*held};
        // Which library said so: the one the arguments and environment
        // chose, or the installed default.
        SoapySDR::logf(SOAPY_SDR_DEBUG, "%s: %s", choosePlugin(args).c_str(), e.what());
        return {};
    }
}

SoapySDR::Device* makeReceiver(const SoapySDR::Kwargs& args) { return new ReceiverDevice(args); }

const SoapySDR::Registry registration(DRIVER_KEY, &findReceivers, &makeReceiver, SOAPY_SDR_ABI_VERSION);
// What SoapySDRUtil --info shows beside the module's path.
const SoapySDR::ModuleVersion moduleVersion(VQR_VERSION);

}  // namespace

}  // namespace vqrsoapy
