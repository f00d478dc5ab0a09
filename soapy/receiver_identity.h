// SPDX-License-Identifier: MIT
// What the receiver says about itself, read once after the open through the
// extended commands: the text of the find result and of getHardwareInfo;
// or, for a find, from the identity bytes alone. Called on the thread that
// opens the device or finds it.
#pragma once

#include <SoapySDR/Types.hpp>

#include <string>

#include "extio_client/receiver_open.h"

namespace vqrsoapy {

struct ReceiverIdentity {
    std::string identity;   // the identity record's text, "VQR2710 SN 27100001"
    std::string serial;     // the word after "SN", or the whole text when it has none
    SoapySDR::Kwargs info;  // getHardwareInfo
};

ReceiverIdentity readIdentity(extio_client::Receiver& receiver, const std::string& pluginPath);

// The identity and serial of the 32 identity bytes, as command 4 and the
// plug-in's probe return them (no hardware info).
ReceiverIdentity identityOf(const std::uint8_t* bytes, std::size_t length);

// "VQR2710 SN 27100001 via libvqr2710_sim.so"
std::string labelText(const ReceiverIdentity& id, const std::string& pluginPath);

// The active clock correction in ppm: the corrected clock against the
// nominal one (0 while the correction is off, which clears it).
double clockCorrectionPpm(extio_client::ReceiverSession& session);

}  // namespace vqrsoapy
