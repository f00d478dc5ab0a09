// SPDX-License-Identifier: MIT
// Listing the present devices as members of the receiver's interface class.
//
// A member is a device whose interface 0 has the vendor-specific class: the
// kind of interface the receiver presents and the only kind a driverless
// user-space program can claim. Members are ordered by bus and port chain,
// so the core meets them in the same order on every listing. Host threads.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "usb/libusb/device_path.h"
#include "usb/libusb/provider.h"

namespace vqr::transport {

namespace {

using libusb::DeviceLocation;

constexpr std::uint8_t VENDOR_SPECIFIC_CLASS = 0xFF;

struct Member {
    DeviceLocation location;
    std::u16string path;
};

struct DeviceList {
    InterfaceClass interfaceClass;
    std::vector<Member> members;
};

DeviceList* listOf(DeviceListHandle list) { return reinterpret_cast<DeviceList*>(list); }

bool sameClass(const InterfaceClass& a, const InterfaceClass& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && std::memcmp(a.data4, b.data4, 8) == 0;
}

bool hasVendorInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return false;
    const bool vendor = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
                        config->interface[0].altsetting[0].bInterfaceClass == VENDOR_SPECIFIC_CLASS;
    libusb_free_config_descriptor(config);
    return vendor;
}

bool locationBefore(const Member& a, const Member& b) {
    if (a.location.bus != b.location.bus) return a.location.bus < b.location.bus;
    return std::lexicographical_compare(a.location.ports, a.location.ports + a.location.depth, b.location.ports,
                                        b.location.ports + b.location.depth);
}

bool collectMembers(libusb_context* context, DeviceList& list) {
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) return false;
    for (ssize_t k = 0; k < count; ++k) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[k], &descriptor) != LIBUSB_SUCCESS) continue;
        const std::optional<DeviceLocation> location = libusb::locationOf(devices[k]);
        if (!location || !hasVendorInterface(devices[k])) continue;
        list.members.push_back(Member{*location, libusb::devicePath(descriptor.idVendor, descriptor.idProduct,
                                                                    *location, list.interfaceClass)});
    }
    libusb_free_device_list(devices, 1);
    std::sort(list.members.begin(), list.members.end(), locationBefore);
    return true;
}

}  // namespace

// Host thread. NO_HANDLE when libusb cannot be initialised, the device list
// cannot be read or memory runs out. The list keeps a context reference
// until listClose.
DeviceListHandle listOpen(const InterfaceClass& interfaceClass) {
    libusb_context* context = libusb::acquireContext();
    if (context == nullptr) return NO_HANDLE;
    auto* list = new (std::nothrow) DeviceList{interfaceClass, {}};
    bool ok = list != nullptr;
    if (ok) {
        try {
            ok = collectMembers(context, *list);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        delete list;
        libusb::releaseContext();
        return NO_HANDLE;
    }
    return reinterpret_cast<DeviceListHandle>(list);
}

// Host thread. PLATFORM_ERROR_NO_MORE_ITEMS past the last member or for
// another interface class than the list was opened with;
// PLATFORM_ERROR_INVALID_PARAMETER without a list.
CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass, std::uint32_t memberIndex) {
    const DeviceList* l = listOf(list);
    if (l == nullptr) return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    if (!sameClass(l->interfaceClass, interfaceClass) || memberIndex >= l->members.size())
        return {false, PLATFORM_ERROR_NO_MORE_ITEMS};
    return {true, PLATFORM_ERROR_NONE};
}

// Host thread. PLATFORM_ERROR_INSUFFICIENT_BUFFER for the sizing call and for
// a buffer too small; PLATFORM_ERROR_INVALID_PARAMETER for a record whose
// size field is not 8 or a buffer without room for it;
// PLATFORM_ERROR_NO_MORE_ITEMS for a member that does not exist.
CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail, std::uint32_t detailSize,
                      std::uint32_t* requiredSize) {
    const DeviceList* l = listOf(list);
    if (l == nullptr) return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    if (memberIndex >= l->members.size()) return {false, PLATFORM_ERROR_NO_MORE_ITEMS};
    const std::u16string& path = l->members[memberIndex].path;
    const std::uint32_t required = DETAIL_PATH_OFFSET + 2 * static_cast<std::uint32_t>(path.size() + 1);
    if (detail == nullptr) {
        if (detailSize != 0) return {false, PLATFORM_ERROR_INVALID_PARAMETER};
        if (requiredSize != nullptr) *requiredSize = required;
        return {false, PLATFORM_ERROR_INSUFFICIENT_BUFFER};
    }
    if (detailSize < DETAIL_PATH_OFFSET) return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    if (loadLittleEndian32(detail) != DETAIL_RECORD_SIZE) return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    if (requiredSize != nullptr) *requiredSize = required;
    if (detailSize < required) return {false, PLATFORM_ERROR_INSUFFICIENT_BUFFER};
    for (std::size_t k = 0; k <= path.size(); ++k)
        storeLittleEndian16(k < path.size() ? path[k] : u'\0', detail + DETAIL_PATH_OFFSET + 2 * k);
    return {true, PLATFORM_ERROR_NONE};
}

// Host thread. Releases the list and its context reference.
void listClose(DeviceListHandle list) {
    if (list == NO_HANDLE) return;
    delete listOf(list);
    libusb::releaseContext();
}

}  // namespace vqr::transport
