// SPDX-License-Identifier: MIT
// The emulated kernel side: sysfs entries built from the simulated world's
// devices, and the usbfs ioctls answered by the simulated platform
// (sim/provider.h), so that the receiver model's pacing, faults and log
// apply to libusb exactly as to the other providers. A device node client
// (one open of /dev/bus/usb/BBB/DDD) opens the simulated device with its
// first request; claiming interface 0 initialises the model's interface,
// and releasing it (or a claim refused) frees the interface and closes the
// model's device at once: umockdev learns of the node's close only later,
// on its own thread, and the log must keep the order in which the plug-in
// let the device go. Each bulk URB is a read on one of the model's slots,
// chosen by the URB's buffer (the read ring's slot k always reads into the
// same buffer, so slot numbers match the ring's).
#include "tests/libusb/usbfs_bed.h"

#include <umockdev.h>

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "sim/provider.h"
#include "usb/discovery.h"

namespace vqr::usbfs {

namespace {

namespace model = vqr::sim::detail;

constexpr std::uint8_t BUS = 1;
constexpr std::size_t SETUP_BYTES = 8;

struct Urb {
    UMockdevIoctlData* urb;     // the submitted struct usbdevfs_urb, resolved
    UMockdevIoctlData* buffer;  // its data, resolved
    int slot = -1;              // the model's slot for a bulk read
    int status = 0;             // for a control URB: its result, ready to reap
};

struct Client {
    int device = -1;
    bool opened = false;  // the model's device was opened (at the first request)
    DeviceHandle modelDevice = NO_HANDLE;
    UsbHandle modelUsb = NO_HANDLE;
    std::map<gulong, int> slotOfBuffer;
    std::deque<Urb> inFlight;  // bulk reads, in submission order
    std::deque<Urb> ready;     // ended, to be reaped
};

struct Bed {
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::vector<sim::DeviceConfig> devices;
    KernelFault fault;
    std::mutex mutex;  // clients and counters: the handler's thread and the tests' reads
    std::map<UMockdevIoctlClient*, Client> clients;
    int readsEnded = 0;
    std::optional<clockid_t> handlerClock;
    bool vanished = false;
    bool halted = false;
    BedCounters counters;
};

Bed bed;

std::string nodeOf(int device) {
    char text[32];
    std::snprintf(text, sizeof text, "bus/usb/%03u/%03u", static_cast<unsigned>(BUS),
                  static_cast<unsigned>(device + 2));
    return text;
}

void appendHex(std::string& out, std::initializer_list<unsigned> bytes) {
    char text[4];
    for (unsigned b : bytes) {
        std::snprintf(text, sizeof text, "%02x", b & 0xFF);
        out += text;
    }
}

// The device, configuration, interface and endpoint descriptors, as the
// kernel caches them in sysfs: one configuration, interface 0 of the vendor
// class with the device's endpoints.
std::string descriptorsOf(const sim::DeviceConfig& d) {
    const PathIdentifiers ids = parsePathIdentifiers(d.path.c_str(), d.path.size());
    const unsigned vendor = ids.vendorId;
    const unsigned product = ids.productId;
    const unsigned endpoints = static_cast<unsigned>(d.endpoints.size());
    const unsigned total = 9 + 9 + 7 * endpoints;
    std::string hex;
    appendHex(hex, {18, 1, 0x00, 0x02, 0, 0, 0, 64, vendor, vendor >> 8, product, product >> 8, 0x00, 0x01, 0, 0, 0, 1});
    appendHex(hex, {9, 2, total, total >> 8, 1, 1, 0, 0x80, 250});
    appendHex(hex, {9, 4, 0, 0, endpoints, 0xFF, 0, 0, 0});
    for (const sim::EndpointConfig& e : d.endpoints) {
        const unsigned packet = e.maximumPacketSize;
        appendHex(hex, {7, 5, e.address, e.type, packet, packet >> 8, e.interval});
    }
    return hex;
}

std::string sysfsRecord(int k, const sim::DeviceConfig& d) {
    const std::string node = nodeOf(k);
    const unsigned address = static_cast<unsigned>(k + 2);
    char text[512];
    std::snprintf(text, sizeof text,
                  "P: /devices/pci0000:00/0000:00:14.0/usb%u/%u-%d\n"
                  "%s"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: DEVNAME=/dev/%s\n"
                  "A: busnum=%u\\n\nA: devnum=%u\\n\nA: speed=%s\\n\nA: bConfigurationValue=1\\n\n",
                  static_cast<unsigned>(BUS), static_cast<unsigned>(BUS), k + 1,
                  d.openable ? ("N: " + node + "\n").c_str() : "", static_cast<unsigned>(BUS), address, node.c_str(),
                  static_cast<unsigned>(BUS), address, d.speed == 3 ? "480" : "12");
    return std::string(text) + "H: descriptors=" + descriptorsOf(d) + "\n";
}

void complete(UMockdevIoctlClient* client, int result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

void release(Urb& u) {
    umockdev_ioctl_data_unref(u.buffer);
    umockdev_ioctl_data_unref(u.urb);
}

usbdevfs_urb& urbOf(const Urb& u) { return *reinterpret_cast<usbdevfs_urb*>(u.urb->data); }

// The device goes away: the reads in flight end as the kernel ends them on
// a disconnect, and the model's reads with them.
void vanish(Client& c) {
    bed.vanished = true;
    while (!c.inFlight.empty()) {
        Urb u = c.inFlight.front();
        c.inFlight.pop_front();
        model::slotCancel(c.modelUsb, urbOf(u).endpoint, u.slot);
        model::slotReset(u.slot);
        u.status = -ESHUTDOWN;
        c.ready.push_back(u);
    }
}

void closeInterface(Client& c) {
    if (c.modelUsb == NO_HANDLE) return;
    for (Urb& u : c.inFlight) release(u);
    c.inFlight.clear();
    for (int k = 0; k < SLOT_COUNT; ++k) model::slotClose(k);
    model::usbFree(c.modelUsb);
    c.modelUsb = NO_HANDLE;
    c.slotOfBuffer.clear();
}

void closeDevice(Client& c) {
    closeInterface(c);
    if (c.modelDevice != NO_HANDLE) model::deviceClose(c.modelDevice);
    c.modelDevice = NO_HANDLE;
}

bool claim(Client& c) {
    if (c.modelUsb != NO_HANDLE) return true;
    c.modelUsb = model::usbInitialize(c.modelDevice);
    if (c.modelUsb == NO_HANDLE) {
        closeDevice(c);
        return false;
    }
    for (int k = 0; k < SLOT_COUNT; ++k) model::slotCreate(k);
    return true;
}

void submitControl(Client& c, Urb u) {
    usbdevfs_urb& urb = urbOf(u);
    const std::uint8_t* setup = u.buffer->data;
    const std::uint32_t wLength = setup[6] | (setup[7] << 8);
    std::uint32_t transferred = 0;
    const bool ok = c.modelUsb != NO_HANDLE && wLength + SETUP_BYTES <= static_cast<std::uint32_t>(urb.buffer_length) &&
                    model::usbControlTransfer(c.modelUsb, setup, u.buffer->data + SETUP_BYTES, wLength, &transferred);
    urb.actual_length = ok ? static_cast<int>(transferred) : 0;
    u.status = ok ? 0 : -EPIPE;
    ++bed.counters.controls;
    c.ready.push_back(u);
}

// 0 or the errno that refuses the submit.
int submitBulkRead(Client& c, Urb u) {
    usbdevfs_urb& urb = urbOf(u);
    if (c.modelUsb == NO_HANDLE || (urb.endpoint & 0x80) == 0) return EINVAL;
    auto [slot, added] = c.slotOfBuffer.emplace(u.buffer->client_addr, static_cast<int>(c.slotOfBuffer.size()));
    if (slot->second >= SLOT_COUNT) return ENOMEM;
    u.slot = slot->second;
    const std::uint32_t issued = model::slotQueueRead(c.modelUsb, urb.endpoint, u.slot, u.buffer->data,
                                                      static_cast<std::uint32_t>(urb.buffer_length));
    if (issued != PLATFORM_ERROR_IO_PENDING) return EIO;
    c.inFlight.push_back(u);
    return 0;
}

// The status with which a completed read is handed back, after the faults.
int endingStatus(Client& c) {
    const int n = ++bed.readsEnded;
    if (bed.halted) return -EPIPE;
    if (n != bed.fault.read) return 0;
    switch (bed.fault.kind) {
        case KernelFault::Kind::UrbError: return -EPROTO;
        case KernelFault::Kind::Stall: bed.halted = true; return -EPIPE;
        case KernelFault::Kind::Vanish: vanish(c); return 0;
        case KernelFault::Kind::None: return 0;
    }
    return 0;
}

// Moves the oldest bulk read to the ready list once the model has completed it.
void collectCompletedRead(Client& c) {
    if (c.inFlight.empty()) return;
    Urb u = c.inFlight.front();
    std::uint32_t transferred = 0;
    if (!model::slotPoll(c.modelUsb, u.slot, &transferred)) return;
    model::slotReset(u.slot);
    c.inFlight.pop_front();
    urbOf(u).actual_length = static_cast<int>(transferred);
    u.status = endingStatus(c);
    if (u.status != 0) urbOf(u).actual_length = 0;
    c.ready.push_back(u);
}

void reap(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg) {
    if (c.ready.empty() && !bed.vanished) collectCompletedRead(c);
    if (c.ready.empty()) {
        complete(client, -1, bed.vanished ? ENODEV : EAGAIN);
        return;
    }
    Urb u = c.ready.front();
    c.ready.pop_front();
    urbOf(u).status = u.status;
    if (u.slot >= 0) {
        if (u.status == 0) ++bed.counters.readsHandedBack;
        else if (u.status != -ENOENT) ++bed.counters.readsFailed;
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, u.urb);
    complete(client, 0, 0);
    umockdev_ioctl_data_unref(pointer);
    release(u);
}

void discard(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg) {
    const gulong wanted = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    for (auto it = c.inFlight.begin(); it != c.inFlight.end(); ++it) {
        if (it->urb->client_addr != wanted) continue;
        Urb u = *it;
        c.inFlight.erase(it);
        model::slotCancel(c.modelUsb, urbOf(u).endpoint, u.slot);
        model::slotReset(u.slot);
        urbOf(u).actual_length = 0;
        u.status = -ENOENT;
        ++bed.counters.readsDiscarded;
        c.ready.push_back(u);
        complete(client, 0, 0);
        return;
    }
    complete(client, -1, EINVAL);
}

void submit(UMockdevIoctlClient* client, Client& c, UMockdevIoctlData* arg) {
    Urb u{};
    u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb& urb = urbOf(u);
    u.buffer = umockdev_ioctl_data_resolve(u.urb, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb.buffer_length, nullptr);
    umockdev_ioctl_data_ref(u.urb);
    int error = 0;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.buffer_length >= static_cast<int>(SETUP_BYTES)) {
        submitControl(c, u);
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK) {
        error = submitBulkRead(c, u);
    } else {
        error = EINVAL;
    }
    if (error != 0) release(u);
    complete(client, error == 0 ? 0 : -1, error);
    umockdev_ioctl_data_unref(u.urb);
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    std::lock_guard<std::mutex> lock(bed.mutex);
    const auto found = bed.clients.find(client);
    if (found == bed.clients.end()) return FALSE;
    Client& c = found->second;
    if (!bed.handlerClock) {
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0) bed.handlerClock = clock;
    }
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // A device that is gone opens nothing in the model.
    if (!c.opened && !bed.vanished) {
        c.opened = true;
        c.modelDevice = model::deviceOpen(bed.devices[static_cast<std::size_t>(c.device)].path.c_str());
    }
    if (bed.vanished && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
        // The release fails, but the plug-in has let the device go.
        if (request == USBDEVFS_RELEASEINTERFACE) closeDevice(c);
        complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
            // What an xHCI host reports: scatter-gather lets libusb send each
            // bulk read as one URB, as the ring issued it.
            const std::uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            complete(client, 0, 0);
            umockdev_ioctl_data_unref(caps);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
            // A device whose interface the model cannot initialise is held by
            // another driver.
            if (claim(c)) complete(client, 0, 0);
            else complete(client, -1, EBUSY);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
            closeDevice(c);
            complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB: submit(client, c, arg); return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: reap(client, c, arg); return TRUE;
        case USBDEVFS_DISCARDURB: discard(client, c, arg); return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
            unsigned endpoint = 0;
            std::memcpy(&endpoint, number->data, sizeof endpoint);
            umockdev_ioctl_data_unref(number);
            const bool ok = c.modelUsb != NO_HANDLE && model::usbResetPipe(c.modelUsb, static_cast<std::uint8_t>(endpoint));
            if (ok) bed.halted = false;
            complete(client, ok ? 0 : -1, ok ? 0 : EPIPE);
            return TRUE;
        }
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_RESETEP: complete(client, 0, 0); return TRUE;
        case USBDEVFS_GET_SPEED: complete(client, 3, 0); return TRUE;  // USB_SPEED_HIGH
        default: return FALSE;
    }
}

void clientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    std::lock_guard<std::mutex> lock(bed.mutex);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    for (std::size_t k = 0; k < bed.devices.size(); ++k) {
        if (node != "/dev/" + nodeOf(static_cast<int>(k))) continue;
        Client c;
        c.device = static_cast<int>(k);
        bed.clients.emplace(client, std::move(c));
        return;
    }
}

void clientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    std::lock_guard<std::mutex> lock(bed.mutex);
    const auto found = bed.clients.find(client);
    if (found == bed.clients.end()) return;
    Client& c = found->second;
    closeDevice(c);
    for (Urb& u : c.ready) release(u);
    bed.clients.erase(found);
}

}  // namespace

std::optional<KernelFault> parseKernelFault(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string kind = text.substr(0, colon);
    KernelFault fault;
    if (kind == "urbError") fault.kind = KernelFault::Kind::UrbError;
    else if (kind == "stall") fault.kind = KernelFault::Kind::Stall;
    else if (kind == "vanish") fault.kind = KernelFault::Kind::Vanish;
    else return std::nullopt;
    char* end = nullptr;
    const long read = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (end == text.c_str() + colon + 1 || *end != '\0' || read < 1) return std::nullopt;
    fault.read = static_cast<int>(read);
    return fault;
}

bool startBed(const std::vector<sim::DeviceConfig>& devices, KernelFault fault, std::string* error) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        *error = "not under umockdev-wrapper: the emulated usbfs needs its preload library";
        return false;
    }
    bed.devices = devices;
    bed.fault = fault;
    bed.testbed = umockdev_testbed_new();
    bed.handler = umockdev_ioctl_base_new();
    g_signal_connect_after(bed.handler, "handle-ioctl", G_CALLBACK(handleIoctl), nullptr);
    g_signal_connect(bed.handler, "client-connected", G_CALLBACK(clientConnected), nullptr);
    g_signal_connect(bed.handler, "client-vanished", G_CALLBACK(clientVanished), nullptr);
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const int index = static_cast<int>(k);
        GError* failure = nullptr;
        // The handler first, so that the node answers from its first open.
        if (devices[k].openable &&
            !umockdev_testbed_attach_ioctl(bed.testbed, ("/dev/" + nodeOf(index)).c_str(), bed.handler, &failure)) {
            *error = std::string("attach_ioctl: ") + (failure != nullptr ? failure->message : "failed");
            g_clear_error(&failure);
            return false;
        }
        if (!umockdev_testbed_add_from_string(bed.testbed, sysfsRecord(index, devices[k]).c_str(), &failure)) {
            *error = std::string("add_from_string: ") + (failure != nullptr ? failure->message : "failed");
            g_clear_error(&failure);
            return false;
        }
    }
    return true;
}

double handlerCpuSeconds() {
    std::lock_guard<std::mutex> lock(bed.mutex);
    timespec t{};
    if (!bed.handlerClock || clock_gettime(*bed.handlerClock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

BedCounters bedCounters() {
    std::lock_guard<std::mutex> lock(bed.mutex);
    return bed.counters;
}

}  // namespace vqr::usbfs
