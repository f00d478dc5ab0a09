// SPDX-License-Identifier: MIT
#include "host/receiver_open.h"

#include "host/block_queue.h"
#include "host/default_plugin.h"
#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/status_names.h"

namespace vqrhost {

// Loads and identifies the plug-in and registers the block callback, but leaves the hardware
// closed; openReceiver does that afterwards. The library comes first because the session is built
// on its exports.
Receiver loadReceiver(const GlobalOptions& global) {
    Receiver r;
    std::string path = global.plugin.empty() ? defaultPluginPath() : global.plugin;
    r.library = std::make_unique<PluginLibrary>(path);
    r.session = std::make_unique<ReceiverSession>(r.library->exports());
    r.id = r.session->identify();
    r.session->registerCallback(blockCallback());
    return r;
}

// Needs a receiver filled by loadReceiver, since the failure path uses both the session and the
// library.
void openReceiver(Receiver& r) {
    if (r.session->open()) return;
    // Asked only after a failed open, to put the plug-in's own result into the message.
    CommandReply open = r.session->command(CMD_GET_OPEN_RESULT);
    throw HostError(EXIT_NO_RECEIVER,
                    "no receiver (OpenHW returned false, open result " + openResultText(readInt32(open.buffer.data())) +
                        ")",
                    noReceiverAdvice(r));
}

// Compares the file name alone, so the simulated library is recognised in whatever directory it
// lies.
bool usesSimulatedLibrary(const Receiver& r) {
    return pathFromUtf8(r.library->path()).filename() == pathFromUtf8(simulatedLibraryName());
}

// The simulated library needs a different hint: there the scenario decides which devices exist,
// not a cable or a driver.
std::string noReceiverAdvice(const Receiver& r) {
    if (usesSimulatedLibrary(r)) {
        return "the simulated receiver presents no device: check the scenario that VQR_SIM_SCENARIO names (its "
               "devices, and any complaint about the file above)";
    }
    return "connect the receiver and check its driver, or try without hardware: --plugin " +
           std::string(simulatedLibraryName());
}

std::string hardwareText(const Identification& id) { return id.name + " model " + id.model; }

}  // namespace vqrhost
