/*
 * Loads an ExtIO plug-in and resolves its entry points into exports_. Construction either yields a
 * library with every listed function found or throws HostError, with separate exit codes for a
 * failed load and for missing exports. The destructor unloads the library, so the function
 * pointers are valid only while the object lives.
 */
#include "host/plugin_library.h"

#include <vector>

#include "host/exit_codes.h"
#include "host/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vqrhost {

namespace {

#if defined(_WIN32)
std::wstring widen(const std::string& utf8) {
    // The length of -1 makes n count the terminating NUL: "abc" gives 4, hence a string of 3. An n
    // of 0 means the conversion failed and gives an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    return wide;
}

std::string lastErrorText() {
    // Read first, before another call can replace the thread's error code.
    DWORD code = GetLastError();
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would spoil the parentheses they
    // are quoted in.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}
#endif

// Function pointers come back from the loader as data pointers; the
// conversion is the documented way to use them on both platforms.
template <typename F>
void assign(F& target, void* address) {
    target = reinterpret_cast<F>(address);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str()));
    if (handle_ == nullptr) {
        throw HostError(EXIT_LIBRARY, "cannot load the plug-in library '" + path + "' (" + lastErrorText() + ")",
                        "check the path given with --plugin, or build the simulated library");
    }
#else
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // plug-in's symbols from serving libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw HostError(EXIT_LIBRARY,
                        "cannot load the plug-in library '" + path + "' (" + (reason ? reason : "unknown reason") + ")",
                        "check the path given with --plugin, or build the simulated library");
    }
#endif
    std::vector<std::string> missing;
    // Records a missing name and carries on, so that one error lists them all.
    auto resolve = [&](auto& target, const char* name) {
        void* address = symbol(name);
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
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) {
            names += (names.empty() ? "" : ", ") + name;
        }
        std::string what = "the library '" + path + "' does not export " + names;
#if defined(_WIN32)
        // The destructor does not run when a constructor throws, so the library has to be released
        // here.
        FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
        throw HostError(EXIT_EXPORT, what, "pass --plugin the VQR2710 ExtIO plug-in library");
    }
}

PluginLibrary::~PluginLibrary() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* PluginLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace vqrhost
