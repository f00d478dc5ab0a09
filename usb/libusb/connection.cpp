// SPDX-License-Identifier: MIT
// Opening a device path and claiming its first interface, and releasing
// both again. The descriptors of interface 0 are read once at open, from
// what the platform cached at enumeration (no request reaches the device).
// Host threads.
#include <new>

#include "usb/libusb/device_path.h"
#include "usb/libusb/provider.h"

namespace vqr::transport {

namespace {

constexpr int RECEIVER_INTERFACE = 0;

libusb_device* findDevice(libusb_device** devices, ssize_t count, const libusb::DeviceLocation& wanted) {
    for (ssize_t k = 0; k < count; ++k) {
        const std::optional<libusb::DeviceLocation> location = libusb::locationOf(devices[k]);
        if (location && libusb::sameLocation(*location, wanted)) return devices[k];
    }
    return nullptr;
}

// The speed byte as the core knows it: 1 for low and full speed, 3 for high
// speed and faster; 0 when the platform does not know.
std::uint8_t speedByte(int speed) {
    switch (speed) {
        case LIBUSB_SPEED_LOW:
        case LIBUSB_SPEED_FULL: return 1;
        case LIBUSB_SPEED_UNKNOWN: return 0;
        default: return 3;
    }
}

void describeInterface(libusb_device* device, libusb::Connection& c) {
    c.speed = speedByte(libusb_get_device_speed(device));
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        c.endpointCount = alt.bNumEndpoints < libusb::MAX_PIPES ? alt.bNumEndpoints : libusb::MAX_PIPES;
        for (int k = 0; k < c.endpointCount; ++k) {
            const libusb_endpoint_descriptor& e = alt.endpoint[k];
            libusb::Pipe& p = c.pipes[k];
            // The transfer type bits number the types as the core does.
            p.type = e.bmAttributes & 0x03;
            p.address = e.bEndpointAddress;
            p.maximumPacketSize = e.wMaxPacketSize & 0x07FF;
            p.interval = e.bInterval;
            p.policies[POLICY_MAXIMUM_TRANSFER_SIZE] = libusb::MAXIMUM_TRANSFER_BYTES;
        }
    }
    libusb_free_config_descriptor(config);
}

}  // namespace

// Host thread. NO_HANDLE for a path that this provider did not list, a
// device no longer present, one that cannot be opened (no permission:
// see the udev rule), or when memory runs out. The connection keeps a
// context reference until deviceClose.
DeviceHandle deviceOpen(const char16_t* path) {
    const std::optional<libusb::DeviceLocation> wanted = libusb::parseDevicePath(path);
    if (!wanted) return NO_HANDLE;
    libusb_context* context = libusb::acquireContext();
    if (context == nullptr) return NO_HANDLE;

    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    libusb_device* device = count < 0 ? nullptr : findDevice(devices, count, *wanted);
    auto* connection = device == nullptr ? nullptr : new (std::nothrow) libusb::Connection{};
    if (connection != nullptr && libusb_open(device, &connection->handle) == LIBUSB_SUCCESS) {
        describeInterface(device, *connection);
    } else {
        delete connection;
        connection = nullptr;
    }
    if (count >= 0) libusb_free_device_list(devices, 1);
    if (connection == nullptr) {
        libusb::releaseContext();
        return NO_HANDLE;
    }
    return reinterpret_cast<DeviceHandle>(connection);
}

// Host thread. Releases the interface if it is still claimed, closes the
// device and drops the context reference.
void deviceClose(DeviceHandle device) {
    libusb::Connection* c = libusb::connectionOf(device);
    if (c == nullptr) return;
    if (c->claimed) usbFree(device);
    libusb_close(c->handle);
    delete c;
    libusb::releaseContext();
}

// Host thread. Claims interface 0 and starts the event thread. NO_HANDLE
// when the claim fails: LIBUSB_ERROR_BUSY when a kernel driver or another
// program holds the interface (it is never detached: the user decides which
// program owns the receiver), LIBUSB_ERROR_NO_DEVICE after an unplug; or
// when the event thread cannot be started.
UsbHandle usbInitialize(DeviceHandle device) {
    libusb::Connection* c = libusb::connectionOf(device);
    if (c == nullptr || c->claimed) return NO_HANDLE;
    if (libusb_claim_interface(c->handle, RECEIVER_INTERFACE) != LIBUSB_SUCCESS) return NO_HANDLE;
    if (!libusb::startEventThread()) {
        libusb_release_interface(c->handle, RECEIVER_INTERFACE);
        return NO_HANDLE;
    }
    c->claimed = true;
    return reinterpret_cast<UsbHandle>(c);
}

// Host thread. Releases interface 0 (the platform ends whatever is still
// queued on its pipes) and stops the event thread when no other interface
// needs it. A failed release (the device is gone) changes nothing here.
void usbFree(UsbHandle usb) {
    libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || !c->claimed) return;
    libusb_release_interface(c->handle, RECEIVER_INTERFACE);
    libusb::stopEventThread();
    c->claimed = false;
}

}  // namespace vqr::transport
