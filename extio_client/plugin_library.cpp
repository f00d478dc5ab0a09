// SPDX-License-Identifier: MIT
#include "extio_client/plugin_library.h"

#include <vector>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/platform.h"

namespace extio_client {

namespace {

// Function pointers come back from the loader as data pointers; the
// conversion is the documented way to use them on both platforms.
template <typename F>
void assign(F& target, void* address) {
    target = reinterpret_cast<F>(address);
}

}  // namespace

// Either finishes with a loaded library and the required exports set, or throws with nothing left
// loaded.
PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    std::string reason;
    handle_ = openLibrary(path, reason);
    if (handle_ == nullptr) {
        throw HostError(EXIT_LIBRARY, "cannot load the plug-in library '" + path + "' (" + reason + ")",
                        "check the library named by --plugin or VQR_PLUGIN: that it exists and is the VQR2710 "
                        "plug-in for this system");
    }
    std::vector<std::string> missing;
    // A missing name is noted instead of thrown at once, so a single error can list them all; its
    // target is set to null meanwhile.
    auto resolve = [&](auto& target, const char* name) {
        void* address = librarySymbol(handle_, name);
        if (address == nullptr) {
            missing.emplace_back(name);
        }
        assign(target, address);
    };
    resolve(exports_.InitHW, "InitHW");
    resolve(exports_.OpenHW, "OpenHW");
    resolve(exports_.StartHW, "StartHW");
    resolve(exports_.StopHW, "StopHW");
    resolve(exports_.CloseHW, "CloseHW");
    resolve(exports_.SetHWLO, "SetHWLO");
    resolve(exports_.GetHWLO, "GetHWLO");
    resolve(exports_.GetHWSR, "GetHWSR");
    resolve(exports_.GetStatus, "GetStatus");
    resolve(exports_.SetCallbackVorn, "SetCallbackVorn");
    resolve(exports_.Cmd_ExtIO, "Cmd_ExtIO");
    // Bypasses resolve so that a library without ProbeHW still loads; callers must test this
    // pointer for null before using it.
    assign(exports_.ProbeHW, librarySymbol(handle_, "ProbeHW"));
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) {
            // The separator is left out before the first name, so two missing exports read
            // "InitHW, OpenHW".
            names += (names.empty() ? "" : ", ") + name;
        }
        std::string what = "the library '" + path + "' does not export " + names;
        // The destructor does not run for an object whose constructor throws, so the handle has to
        // be released here.
        closeLibrary(handle_);
        handle_ = nullptr;
        throw HostError(EXIT_EXPORT, what, "pass --plugin the VQR2710 ExtIO plug-in library");
    }
}

PluginLibrary::~PluginLibrary() {
    if (handle_ == nullptr) return;
    // The pointers in exports_ must not be called after this, so a session using them has to be
    // destroyed first.
    closeLibrary(handle_);
}

}  // namespace extio_client
