// SPDX-License-Identifier: MIT
// Listing the present interfaces of a class through SetupAPI.
#include <cstddef>
#include <new>

#include "usb/winusb/platform.h"

namespace vqr::transport {

namespace {

// SetupAPI checks cbSize against the platform's layout of these records:
// 32 and 8 bytes on 64-bit Windows (the detail record's size the core
// writes, DETAIL_RECORD_SIZE), 28 and 6 on 32-bit Windows.
constexpr DWORD INTERFACE_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD DETAIL_DATA_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == DETAIL_PATH_OFFSET);

// A device information set and the member that was enumerated last: the
// detail call needs that member's interface data, which the core never sees.
struct DeviceList {
    HDEVINFO set;
    bool haveMember;
    std::uint32_t memberIndex;
    SP_DEVICE_INTERFACE_DATA member;
};

DeviceList* toList(DeviceListHandle list) { return reinterpret_cast<DeviceList*>(list); }

}  // namespace

DeviceListHandle listOpen(const InterfaceClass& interfaceClass) {
    const GUID guid = winusb::toGuid(interfaceClass);
    // Present devices exposing the interface class; no enumerator, no window.
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return NO_HANDLE;
    auto* list = new (std::nothrow) DeviceList{set, false, 0, {}};
    if (list == nullptr) {
        SetupDiDestroyDeviceInfoList(set);
        return NO_HANDLE;
    }
    return reinterpret_cast<DeviceListHandle>(list);
}

CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass,
                         std::uint32_t memberIndex) {
    DeviceList* l = toList(list);
    const GUID guid = winusb::toGuid(interfaceClass);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = INTERFACE_DATA_SIZE;
    // The caller judges the last error before the result, and a successful
    // enumeration need not touch it: start from "no error" so that a value
    // left by an earlier call on this thread cannot end the list.
    SetLastError(ERROR_SUCCESS);
    // Past the last member this fails with ERROR_NO_MORE_ITEMS.
    const BOOL ok = SetupDiEnumDeviceInterfaces(l->set, nullptr, &guid, memberIndex, &data);
    const DWORD error = GetLastError();
    if (ok) {
        l->haveMember = true;
        l->memberIndex = memberIndex;
        l->member = data;
    }
    return CallResult{ok != FALSE, error};
}

CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail,
                      std::uint32_t detailSize, std::uint32_t* requiredSize) {
    DeviceList* l = toList(list);
    if (l == nullptr || !l->haveMember || l->memberIndex != memberIndex) {
        return CallResult{false, PLATFORM_ERROR_INVALID_PARAMETER};
    }
    // The caller's buffer already has the layout of the platform's detail
    // record (cbSize 8 in its first four bytes, the path from offset 4).
    auto* record = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(detail);
    // The core's size field in the platform's terms; any other value is
    // passed on for SetupAPI to refuse.
    if (DETAIL_DATA_SIZE != DETAIL_RECORD_SIZE && record != nullptr && detailSize >= sizeof(DWORD) &&
        record->cbSize == DETAIL_RECORD_SIZE) {
        record->cbSize = DETAIL_DATA_SIZE;
    }
    DWORD required = requiredSize != nullptr ? *requiredSize : 0;
    // Asked with no buffer and size 0 it fails with ERROR_INSUFFICIENT_BUFFER
    // and reports the size the record needs; no device information element.
    const BOOL ok = SetupDiGetDeviceInterfaceDetailW(l->set, &l->member, record, detailSize,
                                                     requiredSize != nullptr ? &required : nullptr,
                                                     nullptr);
    const DWORD error = GetLastError();
    if (requiredSize != nullptr) *requiredSize = required;
    return CallResult{ok != FALSE, error};
}

void listClose(DeviceListHandle list) {
    DeviceList* l = toList(list);
    if (l == nullptr) return;
    SetupDiDestroyDeviceInfoList(l->set);
    delete l;
}

}  // namespace vqr::transport
