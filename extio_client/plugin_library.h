// SPDX-License-Identifier: MIT
// A plug-in library loaded at run time by path, with the exports that the
// host calls resolved by name. The host never links the plug-in: whatever
// library the user names is used, as an ExtIO host would.
#pragma once

#include <cstdint>
#include <string>

#include "core/extio.h"

namespace extio_client {

struct PluginExports {
    bool(EXTIO_CALL* InitHW)(char* name, char* model, std::int32_t* type) = nullptr;
    bool(EXTIO_CALL* OpenHW)() = nullptr;
    std::int32_t(EXTIO_CALL* StartHW)(std::int32_t frequency) = nullptr;
    void(EXTIO_CALL* StopHW)() = nullptr;
    void(EXTIO_CALL* CloseHW)() = nullptr;
    std::int32_t(EXTIO_CALL* SetHWLO)(std::int32_t frequency) = nullptr;
    std::int32_t(EXTIO_CALL* GetHWLO)() = nullptr;
    std::int32_t(EXTIO_CALL* GetHWSR)() = nullptr;
    std::int32_t(EXTIO_CALL* GetStatus)() = nullptr;
    void(EXTIO_CALL* SetCallbackVorn)(HostCallback callback) = nullptr;
    std::int32_t(EXTIO_CALL* Cmd_ExtIO)(std::int32_t command, std::uint8_t* buffer,
                                        std::int32_t* length) = nullptr;
    // Optional: the Linux libraries' probe of the receiver's identity
    // without an open; nullptr when the library lacks it.
    std::int32_t(EXTIO_CALL* ProbeHW)(std::uint8_t* identity, std::int32_t* length) = nullptr;
};

class PluginLibrary {
public:
    // Loads the library and resolves every export in PluginExports. Throws
    // HostError: EXIT_LIBRARY when the library does not load, EXIT_EXPORT
    // naming each missing export (the optional ones left null).
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const PluginExports& exports() const { return exports_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    PluginExports exports_;
};

}  // namespace extio_client
