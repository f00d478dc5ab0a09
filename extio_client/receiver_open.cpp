// SPDX-License-Identifier: MIT
#include "extio_client/receiver_open.h"

#include "extio_client/block_queue.h"
#include "extio_client/default_plugin.h"
#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"
#include "extio_client/status_names.h"

namespace extio_client {

// The order matters: the session needs the resolved exports, and registerCallback throws
// std::logic_error unless identify has run. The receiver is returned loaded but not open;
// openReceiver does that step.
Receiver loadReceiver(const std::string& pluginPath) {
    Receiver r;
    std::string path = pluginPath.empty() ? defaultPluginPath() : pluginPath;
    r.library = std::make_unique<PluginLibrary>(path);
    // The session keeps a reference to the exports inside the heap-allocated PluginLibrary, so
    // moving the Receiver does not invalidate it.
    r.session = std::make_unique<ReceiverSession>(r.library->exports());
    r.id = r.session->identify();
    r.session->registerCallback(blockCallback());
    return r;
}

void openReceiver(Receiver& r, const std::string& withoutHardware) {
    if (r.session->open()) return;
    // Works although the open failed, since command does not require an open session; the result
    // is the little-endian integer in the first four bytes of the reply.
    CommandReply open = r.session->command(CMD_GET_OPEN_RESULT);
    // What the user can do first; the plug-in's own codes after it.
    throw HostError(EXIT_NO_RECEIVER, "no receiver",
                    noReceiverAdvice(r, withoutHardware) + " (OpenHW returned false, open result " +
                        openResultText(readInt32(open.buffer.data())) + ")");
}

bool usesSimulatedLibrary(const Receiver& r) {
    // Only the last path component is compared, so the simulated library is recognised in whatever
    // directory it lies.
    return pathFromUtf8(r.library->path()).filename() == pathFromUtf8(simulatedLibraryName());
}

std::string noReceiverAdvice(const Receiver& r, const std::string& withoutHardware) {
    if (usesSimulatedLibrary(r)) {
        return "the simulated receiver presents no device: check the scenario that VQR_SIM_SCENARIO names (its "
               "devices, and any complaint about the file above)";
    }
    return std::string(receiverAccessAdvice()) + ", " + withoutHardware;
}

std::string hardwareText(const Identification& id) { return id.name + " model " + id.model; }

}  // namespace extio_client
