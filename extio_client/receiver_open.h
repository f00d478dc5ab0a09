// SPDX-License-Identifier: MIT
// What every use of a receiver starts with: load the library, identify,
// register the data callback, open. OpenHW returning false ends it with
// "no receiver".
#pragma once

#include <memory>
#include <string>

#include "extio_client/plugin_library.h"
#include "extio_client/receiver_session.h"

namespace extio_client {

struct Receiver {
    // The session is declared last so that it closes before the library
    // is unloaded.
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<ReceiverSession> session;
    Identification id;
};

// Loads the library at pluginPath (UTF-8; empty: the simulated library,
// found by defaultPluginPath) and calls InitHW and SetCallbackVorn with the
// host's block callback.
Receiver loadReceiver(const std::string& pluginPath);

// OpenHW. Throws HostError (EXIT_NO_RECEIVER) when it returns false: "no
// receiver", what to do (noReceiverAdvice), then the open result.
void openReceiver(Receiver& receiver, const std::string& withoutHardware);

// "VQR2710 model 1"
std::string hardwareText(const Identification& id);

// Whether the loaded library is the simulated receiver's, by its file name.
bool usesSimulatedLibrary(const Receiver& receiver);

// What to do when OpenHW found no receiver, for the library in use: for the
// simulated library, its scenario; otherwise what to check on this system,
// then withoutHardware, the host's own way to the simulated receiver (a
// command or setting that works as it stands, "or try without hardware:
// ...").
std::string noReceiverAdvice(const Receiver& receiver, const std::string& withoutHardware);

}  // namespace extio_client
