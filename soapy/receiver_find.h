// SPDX-License-Identifier: MIT
// SoapySDR's find and make for `driver=vqr2710`. find asks the plug-in
// library's probe for the identity of the receiver that it would open,
// which reads the identity alone (no FPGA download, no bulk read); with a
// library that lacks the probe it opens the plug-in, reads the identity
// and closes it again. While a device of this process holds the receiver,
// find reports that device, from what its open read. Both keep to SoapySDR's convention for filters: a key of
// the find result that the arguments name (serial, label, identity,
// plugin) must have the value given, or the receiver is not the one asked
// for. Called on any application thread.
#pragma once

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Types.hpp>

namespace vqrsoapy {

// Whether `found` (a find result) passes the filter keys in `args`.
bool matchesFilter(const SoapySDR::Kwargs& found, const SoapySDR::Kwargs& args);

// The receiver that answers, as a one-entry list, or none. A plug-in
// library that cannot be loaded is said in SoapySDR's log, as a warning;
// finding no receiver is only a debug message.
SoapySDR::KwargsList findReceivers(const SoapySDR::Kwargs& args);

// Opens the receiver. Throws std::runtime_error when it does not open or
// is not the one that the filter keys ask for.
SoapySDR::Device* makeReceiver(const SoapySDR::Kwargs& args);

}  // namespace vqrsoapy
