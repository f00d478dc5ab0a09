// SPDX-License-Identifier: MIT
#include "tests/wine/session/device_entries.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#endif

namespace vqr::session {

#if defined(_WIN32)

namespace {

// The entry's name: the path without its \\?\ prefix, in lower case.
std::wstring entryName(const std::u16string& path) {
    std::wstring name;
    // Starts after the last backslash. A path without one is taken whole, because npos + 1 wraps
    // to 0.
    for (std::size_t k = path.rfind(u'\\') + 1; k < path.size(); ++k) {
        const char16_t c = path[k];
        name.push_back(static_cast<wchar_t>(c >= u'A' && c <= u'Z' ? c + 32 : c));
    }
    return name;
}

}  // namespace

// Stops at the first failure with a message in *error. Entries made up to then stay listed and are
// removed by the destructor.
bool DeviceEntries::prepare(const std::vector<sim::DeviceConfig>& devices, std::string* error) {
    const wchar_t* prefix = _wgetenv(L"WINEPREFIX");
    if (prefix == nullptr || prefix[0] != L'/') {
        *error = "WINEPREFIX must name the Wine prefix (an absolute Unix path)";
        return false;
    }
    // Z: is Wine's usual drive for the Unix root, so a prefix /tmp/p becomes Z:\tmp\p\dosdevices\.
    // This is why the prefix must be absolute.
    std::wstring directory = L"Z:";
    for (const wchar_t* p = prefix; *p != L'\0'; ++p) directory.push_back(*p == L'/' ? L'\\' : *p);
    directory += L"\\dosdevices\\";
    for (const sim::DeviceConfig& device : devices) {
        const std::wstring entry = directory + entryName(device.path);
        if (!device.openable) {
            // Removes an entry left by an earlier run; that there is none is the normal case, so
            // the result is ignored.
            DeleteFileW(entry.c_str());
            continue;
        }
        HANDLE file = CreateFileW(entry.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *error = "cannot create a dosdevices entry (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        // Listed before the exclusive open below, so the file is removed even if that open fails.
        created_.push_back(entry);
        if (device.heldElsewhere) {
            // Open with no sharing: every later open of the path fails.
            CloseHandle(file);
            // The creating handle shared nothing either, so this open succeeds only once that one
            // is closed.
            file = CreateFileW(entry.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                *error = "cannot hold a dosdevices entry (error " + std::to_string(GetLastError()) + ")";
                return false;
            }
            // Kept open until the destructor, for as long as the device must appear taken.
            held_.push_back(file);
            continue;
        }
        CloseHandle(file);
    }
    return true;
}

DeviceEntries::~DeviceEntries() {
    // Handles first: a file held open without delete sharing cannot be deleted.
    for (void* file : held_) CloseHandle(file);
    for (const std::wstring& entry : created_) DeleteFileW(entry.c_str());
}

#else

bool DeviceEntries::prepare(const std::vector<sim::DeviceConfig>&, std::string*) { return true; }

DeviceEntries::~DeviceEntries() = default;

#endif

}  // namespace vqr::session
