// SPDX-License-Identifier: MIT
// The module's entry in SoapySDR's registry: `driver=vqr2710`, with the
// find and make of receiver_find.h. Runs when SoapySDR loads the module.
#include <SoapySDR/Modules.hpp>
#include <SoapySDR/Registry.hpp>

#include "soapy/receiver_device.h"
#include "soapy/receiver_find.h"

namespace vqrsoapy {

namespace {

const SoapySDR::Registry registration(DRIVER_KEY, &findReceivers, &makeReceiver, SOAPY_SDR_ABI_VERSION);
// What SoapySDRUtil --info shows beside the module's path.
const SoapySDR::ModuleVersion moduleVersion(VQR_VERSION);

}  // namespace

}  // namespace vqrsoapy
