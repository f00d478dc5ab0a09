// SPDX-License-Identifier: MIT
// SetupAPI's device listing, answered by the simulated world. The device
// information set is the simulated list handle; the interface data record
// remembers its member index in its Reserved field, as the real one keeps
// its own reference there.
#define _SETUPAPI_
#include "tests/wine/standins/standin.h"

#include <setupapi.h>

#include <mutex>
#include <vector>

namespace vqr::standin {

namespace {

std::mutex pathsMutex;
std::vector<std::u16string> listedPaths;

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (lowerAscii(a[k]) != lowerAscii(b[k])) return false;
    }
    return true;
}

InterfaceClass toInterfaceClass(const GUID& guid) {
    InterfaceClass c{};
    c.data1 = guid.Data1;
    c.data2 = guid.Data2;
    c.data3 = guid.Data3;
    for (int k = 0; k < 8; ++k) c.data4[k] = guid.Data4[k];
    return c;
}

// The path that a detail record holds from offset 4, up to its NUL.
std::u16string pathOfDetail(const std::uint8_t* detail, DWORD detailSize) {
    std::u16string path;
    for (DWORD k = 4; k + 1 < detailSize; k += 2) {
        const char16_t unit = static_cast<char16_t>(detail[k] | (detail[k + 1] << 8));
        if (unit == 0) break;
        path.push_back(unit);
    }
    return path;
}

}  // namespace

void rememberListedPath(const std::u16string& path) {
    std::lock_guard<std::mutex> lock(pathsMutex);
    for (const std::u16string& known : listedPaths) {
        if (known == path) return;
    }
    listedPaths.push_back(path);
}

std::optional<std::u16string> listedPathOfFile(HANDLE file) {
    // Wine opens \\?\NAME through $WINEPREFIX/dosdevices/NAME, looked up in
    // lower case; the file's final path ends in that entry's name.
    wchar_t finalPath[1024];
    const DWORD length = GetFinalPathNameByHandleW(file, finalPath, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= 1024) return std::nullopt;
    std::u16string name;
    for (DWORD k = 0; k < length; ++k) {
        if (finalPath[k] == L'\\') {
            name.clear();
        } else {
            name.push_back(static_cast<char16_t>(finalPath[k]));
        }
    }
    const std::u16string prefix = u"\\\\?\\";
    std::lock_guard<std::mutex> lock(pathsMutex);
    for (const std::u16string& path : listedPaths) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        if (equalIgnoringCase(path.substr(prefix.size()), name)) return path;
    }
    return std::nullopt;
}

}  // namespace vqr::standin

using namespace vqr;

extern "C" {

void* WINAPI VqrStandIn_GetClassDevs(const GUID* classGuid, DWORD flags) {
    // Only the form the product uses: present devices of one interface class.
    if (classGuid == nullptr || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    const DeviceListHandle list = transport::listOpen(standin::toInterfaceClass(*classGuid));
    if (list == NO_HANDLE) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<void*>(list);
}

BOOL WINAPI VqrStandIn_EnumDeviceInterfaces(void* set, const GUID* classGuid, DWORD memberIndex,
                                            void* interfaceData) {
    auto* data = static_cast<SP_DEVICE_INTERFACE_DATA*>(interfaceData);
    if (classGuid == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const CallResult r = transport::listEnumerate(reinterpret_cast<DeviceListHandle>(set),
                                                  standin::toInterfaceClass(*classGuid), memberIndex);
    if (!r.ok) {
        SetLastError(r.lastError);
        return FALSE;
    }
    // Success leaves the thread's last error as it was.
    data->InterfaceClassGuid = *classGuid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = memberIndex;
    return TRUE;
}

BOOL WINAPI VqrStandIn_GetDeviceInterfaceDetail(void* set, void* interfaceData, void* detail, DWORD detailSize,
                                                DWORD* requiredSize) {
    const auto* data = static_cast<const SP_DEVICE_INTERFACE_DATA*>(interfaceData);
    if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint32_t required = requiredSize != nullptr ? *requiredSize : 0;
    auto* bytes = static_cast<std::uint8_t*>(detail);
    const CallResult r =
        transport::listDetail(reinterpret_cast<DeviceListHandle>(set), static_cast<std::uint32_t>(data->Reserved),
                              bytes, detailSize, requiredSize != nullptr ? &required : nullptr);
    if (requiredSize != nullptr) *requiredSize = required;
    if (!r.ok) {
        SetLastError(r.lastError);
        return FALSE;
    }
    if (bytes != nullptr) standin::rememberListedPath(standin::pathOfDetail(bytes, detailSize));
    return TRUE;
}

BOOL WINAPI VqrStandIn_DestroyDeviceInfoList(void* set) {
    transport::listClose(reinterpret_cast<DeviceListHandle>(set));
    return TRUE;
}

}  // extern "C"
