// SPDX-License-Identifier: MIT
// The hold on Windows: a reference to the module that holds this code (the
// plug-in DLL; in a program that links the core directly, the program,
// whose count it leaves as it found it). Taken on the host's thread before
// the acquisition thread exists, so that a FreeLibrary right after OpenHW
// cannot come first; given back by whoever joins the thread, or by the
// thread itself through FreeLibraryAndExitThread, which frees the module
// and ends the thread in kernel32, so no code of the library runs once the
// module may be gone.
//
// Threads: as in stream/library_hold.h. The module handle is stored before
// the thread is created and taken once, after the join or by the thread
// itself (stream/acquisition.cpp decides which).
#include "stream/library_hold.h"

#include <windows.h>

#include <atomic>

namespace vqr {

namespace {

std::atomic<HMODULE> heldModule{nullptr};

}  // namespace

bool holdLibrary() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&holdLibrary),
                            &module)) {
        return false;
    }
    heldModule = module;
    return true;
}

void releaseLibraryHold() {
    if (HMODULE module = heldModule.exchange(nullptr); module != nullptr) FreeLibrary(module);
}

void leaveThreadReleasingLibrary() {
    if (HMODULE module = heldModule.exchange(nullptr); module != nullptr) FreeLibraryAndExitThread(module, 0);
}

}  // namespace vqr
