// SPDX-License-Identifier: MIT
#include "usb/libusb/device_path.h"

#include <cstdio>
#include <cstring>

namespace vqr::libusb {

namespace {

constexpr std::size_t LOCATION_FIELD = 2;  // fields split at '#': "\\?\usb", "vid_..&pid_..", location, class
// A longer path is cut to this many units rather than refused; it still parses when its location
// field and the '#' after it lie within them.
constexpr std::size_t MAX_PATH_UNITS = 256;

// For ASCII only: each byte becomes one code unit, with no decoding.
void appendAscii(std::u16string& out, const char* text) {
    for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

// Reads a decimal number of 1..3 digits from text at *at, up to 255.
std::optional<std::uint8_t> readNumber(const std::u16string& text, std::size_t* at) {
    unsigned value = 0;
    std::size_t digits = 0;
    // A fourth digit is left unread at *at, so the caller's check for a separator refuses "1234".
    while (*at < text.size() && text[*at] >= u'0' && text[*at] <= u'9' && digits < 3) {
        value = value * 10 + static_cast<unsigned>(text[*at] - u'0');
        ++*at;
        ++digits;
    }
    // Three digits reach 999, so the range is checked before narrowing: "256" is refused, not
    // wrapped to 0.
    if (digits == 0 || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<DeviceLocation> locationOf(libusb_device* device) {
    DeviceLocation location;
    location.bus = libusb_get_bus_number(device);
    // A negative result is a libusb error, such as a chain longer than the array, and is refused
    // along with 0.
    const int depth = libusb_get_port_numbers(device, location.ports, MAX_PORT_DEPTH);
    // A root hub has no port chain; it is never a receiver.
    if (depth <= 0) return std::nullopt;
    location.depth = depth;
    return location;
}

bool sameLocation(const DeviceLocation& a, const DeviceLocation& b) {
    // Equal depths are required first, so 1-2 does not match 1-2.3 and memcmp sees only ports that
    // both have.
    return a.bus == b.bus && a.depth == b.depth && std::memcmp(a.ports, b.ports, static_cast<std::size_t>(a.depth)) == 0;
}

// The zero-padded %04x keeps the identifiers at positions 12 and 21, where parsePathIdentifiers
// reads them.
std::u16string devicePath(std::uint16_t vendorId, std::uint16_t productId, const DeviceLocation& location,
                          const InterfaceClass& c) {
    char text[96];
    std::u16string path;
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#%u-", static_cast<unsigned>(vendorId),
                  static_cast<unsigned>(productId), static_cast<unsigned>(location.bus));
    appendAscii(path, text);
    // Bus 1 with ports 2 and 4 gives "1-2.4".
    for (int k = 0; k < location.depth; ++k) {
        std::snprintf(text, sizeof text, k == 0 ? "%u" : ".%u", static_cast<unsigned>(location.ports[k]));
        appendAscii(path, text);
    }
    std::snprintf(text, sizeof text, "#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(c.data1), static_cast<unsigned>(c.data2), static_cast<unsigned>(c.data3),
                  c.data4[0], c.data4[1], c.data4[2], c.data4[3], c.data4[4], c.data4[5], c.data4[6], c.data4[7]);
    appendAscii(path, text);
    return path;
}

// The identifiers and the class are skipped unchecked: the result names a place, whichever device
// sits there.
std::optional<DeviceLocation> parseDevicePath(const char16_t* path) {
    if (path == nullptr) return std::nullopt;
    std::u16string text;
    for (std::size_t k = 0; path[k] != 0 && k < MAX_PATH_UNITS; ++k) text.push_back(path[k]);
    std::size_t at = 0;
    for (std::size_t field = 0; field < LOCATION_FIELD; ++field) {
        at = text.find(u'#', at);
        if (at == std::u16string::npos) return std::nullopt;
        ++at;
    }
    DeviceLocation location;
    const std::optional<std::uint8_t> bus = readNumber(text, &at);
    if (!bus || at >= text.size() || text[at] != u'-') return std::nullopt;
    location.bus = *bus;
    // The step skips '-' on the first pass and '.' afterwards, so at least one port is required.
    do {
        ++at;
        const std::optional<std::uint8_t> port = readNumber(text, &at);
        // Testing the depth before the store keeps an eighth port from being written past the
        // array.
        if (!port || location.depth == MAX_PORT_DEPTH) return std::nullopt;
        location.ports[location.depth++] = *port;
    } while (at < text.size() && text[at] == u'.');
    if (at >= text.size() || text[at] != u'#') return std::nullopt;
    return location;
}

}  // namespace vqr::libusb
