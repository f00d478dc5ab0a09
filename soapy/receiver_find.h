// SPDX-License-Identifier: MIT
// SoapySDR's find and make for `driver=vqr2710`. find opens the plug-in to
// see whether a receiver answers, reads its identity and closes it again;
// while a device of this process holds the receiver, find reports that
// device instead. Both keep to SoapySDR's convention for filters: a key of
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
