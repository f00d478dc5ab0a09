// SPDX-License-Identifier: MIT
#include "usb/discovery.h"

#include <charconv>
#include <cstring>

#include "core/byte_order.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/connection_lock.h"
#include "usb/scratch.h"
#include "usb/vendor_request.h"

namespace vqr {

namespace {

constexpr std::size_t VENDOR_DIGITS_AT = 12;
constexpr std::size_t PRODUCT_DIGITS_AT = 21;

// Four code units from `at`, low 8 bits of each, parsed as hexadecimal up to
// the first non-digit (none: 0).
std::uint32_t parseHexField(const char16_t* path, std::size_t length, std::size_t at) {
    char digits[4];
    std::size_t count = 0;
    for (std::size_t k = at; k < at + 4 && k < length; ++k) digits[count++] = static_cast<char>(path[k] & 0xFF);
    std::uint32_t value = 0;
    std::from_chars(digits, digits + count, value, 16);
    return value;
}

// Stores a policy value in its field of the record; numbers outside 1..9
// change nothing.
void storePolicy(PipeRecord& pipe, std::uint32_t policy, std::uint32_t value) {
    const bool flag = value != 0;
    switch (policy) {
        case POLICY_SHORT_PACKET_TERMINATE: pipe.shortPacketTerminate = flag; break;
        case POLICY_AUTO_CLEAR_STALL: pipe.autoClearStall = flag; break;
        case POLICY_PIPE_TRANSFER_TIMEOUT: pipe.pipeTransferTimeout = value; break;
        case POLICY_IGNORE_SHORT_PACKETS: pipe.ignoreShortPackets = flag; break;
        case POLICY_ALLOW_PARTIAL_READS: pipe.allowPartialReads = flag; break;
        case POLICY_AUTO_FLUSH: pipe.autoFlush = flag; break;
        case POLICY_RAW_IO: pipe.rawIo = flag; break;
        case POLICY_MAXIMUM_TRANSFER_SIZE: pipe.maximumTransferSize = value; break;
        case POLICY_RESET_PIPE_ON_RESUME: pipe.resetPipeOnResume = flag; break;
        default: break;
    }
}

// RAW_IO hands each read to the host controller as it stands, so the
// platform refuses one longer than the pipe's maximum transfer size or not
// a whole number of maximum packets. Where the ring's read breaks that rule
// (or the limit is unknown), RAW_IO stays off and the platform splits the
// reads itself.
bool rawIoTakes(const PipeRecord& pipe, std::uint32_t readSize) {
    return pipe.maximumTransferSize != 0 && readSize <= pipe.maximumTransferSize && pipe.maximumPacketSize != 0 &&
           readSize % pipe.maximumPacketSize == 0;
}

void closeOpenHandles() {
    // No call on the interface may still be running when it is freed.
    const std::unique_lock<std::shared_mutex> lock = lockConnectionForRelease();
    const UsbHandle usb = state.usbHandle.exchange(NO_HANDLE);
    if (usb != NO_HANDLE) transport::usbFree(usb);
    if (state.deviceHandle != NO_HANDLE) {
        transport::deviceClose(state.deviceHandle);
        state.deviceHandle = NO_HANDLE;
    }
}

void setUpConnection(const PathIdentifiers& ids) {
    std::uint8_t identity[NV_IDENTITY_LENGTH] = {};
    if (std::uint8_t* scratch = allocateScratch(NV_IDENTITY_LENGTH)) {
        std::memset(scratch, 0, NV_IDENTITY_LENGTH);
        const RequestResult r = vendorRequest(inRequest(REQ_EEPROM, NV_IDENTITY, NV_IDENTITY_LENGTH), scratch);
        if (r.ok) {
            std::memcpy(identity, scratch, NV_IDENTITY_LENGTH);
        } else {
            state.statusCode = STATUS_EEPROM_ERROR;
        }
        releaseScratch(scratch);
    }

    storeIdentity(ids.vendorId, ids.productId, identity);

    if (!transport::usbDeviceSpeed(state.usbHandle.load(), &state.deviceSpeed)) {
        state.statusCode = STATUS_PIPE_ERROR;
    }

    queryPipes(state.bulkInPipe, state.bulkOutPipe);
    readPipePolicies(state.bulkOutPipe);
    readPipePolicies(state.bulkInPipe);
    for (int k = 0; k < 6; ++k) {
        const std::uint8_t policy = state.pipePolicyTypes[k];
        std::int32_t value = state.pipePolicyValues[k];
        if (policy == POLICY_RAW_IO && !rawIoTakes(state.bulkInPipe, READ_SIZE)) value = 0;
        setPipePolicy(state.bulkInPipe, policy, value);
    }
}

// Under lockIdentity.
void freeIdentityBlock() {
    if (state.identityBlock != nullptr) {
        releaseScratch(state.identityBlock);
        state.identityBlock = nullptr;
    }
}

// The identity of the previous connection; a failed search leaves none.
void forgetIdentity() {
    const std::unique_lock<std::mutex> lock = lockIdentity();
    state.vendorId = 0;
    state.productId = 0;
    freeIdentityBlock();
}

// The scratch buffers of one search, reused from member to member and
// released by discoverDevice when the search ends.
struct SearchBuffers {
    std::uint8_t* detail = nullptr;
    char16_t* path = nullptr;
    std::size_t pathUnits = 0;
};

// Copies the device path of list member `member` into search.path. False
// when the platform or an allocation fails, which ends the search.
bool readMemberPath(DeviceListHandle list, std::uint32_t member, SearchBuffers& search) {
    std::uint32_t required = 0;
    const CallResult sizing = transport::listDetail(list, member, nullptr, 0, &required);
    if (sizing.ok || sizing.lastError != PLATFORM_ERROR_INSUFFICIENT_BUFFER || required == 0) return false;

    releaseScratch(search.detail);
    const std::size_t detailBytes = 4 * (std::size_t(required) + 16);
    search.detail = allocateScratch(detailBytes);
    if (search.detail == nullptr) return false;
    std::memset(search.detail, 0, detailBytes);
    search.detail[0] = DETAIL_RECORD_SIZE;
    if (!transport::listDetail(list, member, search.detail, required + 16, &required).ok) return false;

    // The path runs from offset 4 up to its NUL, within the buffer.
    const std::size_t maxUnits = (detailBytes - DETAIL_PATH_OFFSET) / 2;
    std::size_t units = 0;
    auto unitAt = [&](std::size_t k) {
        const std::uint8_t* p = search.detail + DETAIL_PATH_OFFSET + 2 * k;
        return static_cast<char16_t>(loadLittleEndian16(p));
    };
    while (units < maxUnits - 1 && unitAt(units) != 0) ++units;

    releaseScratch(reinterpret_cast<std::uint8_t*>(search.path));
    search.path = reinterpret_cast<char16_t*>(allocateScratch((units + 1) * sizeof(char16_t)));
    if (search.path == nullptr) return false;
    for (std::size_t k = 0; k < units; ++k) search.path[k] = unitAt(k);
    search.path[units] = 0;
    search.pathUnits = units;
    return true;
}

// Opens the receiver at `path` and prepares the connection. OPEN_FAILED
// leaves whatever was opened for closeOpenHandles.
std::int32_t openReceiver(const char16_t* path, const PathIdentifiers& ids) {
    const DeviceHandle device = transport::deviceOpen(path);
    if (device == NO_HANDLE) return OPEN_FAILED;
    state.deviceHandle = device;

    const UsbHandle usb = transport::usbInitialize(device);
    if (usb == NO_HANDLE) {
        state.statusCode = STATUS_PIPE_ERROR;
        return OPEN_FAILED;
    }
    state.usbHandle = usb;

    // A new connection is released once more, even if the ring reset that
    // normally re-arms the release does not run (no slot records).
    state.connectionReleased = 0;
    setUpConnection(ids);
    return OPEN_OK;
}

// Walks the list's members up to the receiver's, whose path is left in
// search.path and its identifiers in *ids: OPEN_OK, OPEN_NOT_FOUND at the
// end of the list, OPEN_FAILED when a step fails.
std::int32_t findMember(DeviceListHandle list, SearchBuffers& search, PathIdentifiers* ids) {
    for (std::uint32_t member = 0;; ++member) {
        const CallResult enumerated = transport::listEnumerate(list, RECEIVER_INTERFACE_GUID, member);
        if (enumerated.lastError == PLATFORM_ERROR_NO_MORE_ITEMS) return OPEN_NOT_FOUND;
        if (!enumerated.ok) return OPEN_FAILED;
        if (!readMemberPath(list, member, search)) return OPEN_FAILED;

        // Judged by its path before anything is opened: devices open
        // exclusively, so another program's device (another product of the
        // family, say) must not end the search for the receiver.
        *ids = parsePathIdentifiers(search.path, search.pathUnits);
        if (ids->vendorId != RECEIVER_VENDOR_ID || ids->productId != RECEIVER_PRODUCT_ID) continue;
        return OPEN_OK;
    }
}

// The receiver found and opened: OPEN_NOT_FOUND at the end of the list,
// OPEN_FAILED when a step fails.
std::int32_t searchList(DeviceListHandle list, SearchBuffers& search) {
    PathIdentifiers ids{};
    const std::int32_t found = findMember(list, search, &ids);
    return found == OPEN_OK ? openReceiver(search.path, ids) : found;
}

// Opens the member at `path` for as long as the identity read takes.
std::int32_t readIdentityAt(const char16_t* path, std::uint8_t* identity) {
    const DeviceHandle device = transport::deviceOpen(path);
    if (device == NO_HANDLE) return OPEN_FAILED;
    const UsbHandle usb = transport::usbInitialize(device);
    if (usb == NO_HANDLE) {
        transport::deviceClose(device);
        return OPEN_FAILED;
    }
    if (std::uint8_t* scratch = allocateScratch(NV_IDENTITY_LENGTH)) {
        std::memset(scratch, 0, NV_IDENTITY_LENGTH);
        if (vendorRequestOn(usb, inRequest(REQ_EEPROM, NV_IDENTITY, NV_IDENTITY_LENGTH), scratch).ok) {
            std::memcpy(identity, scratch, NV_IDENTITY_LENGTH);
        }
        releaseScratch(scratch);
    }
    transport::usbFree(usb);
    transport::deviceClose(device);
    return OPEN_OK;
}

}  // namespace

PathIdentifiers parsePathIdentifiers(const char16_t* path, std::size_t length) {
    return PathIdentifiers{static_cast<std::uint16_t>(parseHexField(path, length, VENDOR_DIGITS_AT)),
                           static_cast<std::uint16_t>(parseHexField(path, length, PRODUCT_DIGITS_AT))};
}

std::int32_t discoverDevice() {
    forgetIdentity();
    SearchBuffers search;
    const DeviceListHandle list = transport::listOpen(RECEIVER_INTERFACE_GUID);
    const std::int32_t result = list != NO_HANDLE ? searchList(list, search) : OPEN_FAILED;

    if (result == OPEN_FAILED) closeOpenHandles();

    releaseScratch(reinterpret_cast<std::uint8_t*>(search.path));
    releaseScratch(search.detail);
    if (list != NO_HANDLE) transport::listClose(list);
    state.openResult = result;
    return result;
}

std::int32_t probeIdentity(std::uint8_t identity[NV_IDENTITY_LENGTH]) {
    std::memset(identity, 0, NV_IDENTITY_LENGTH);
    SearchBuffers search;
    const DeviceListHandle list = transport::listOpen(RECEIVER_INTERFACE_GUID);
    std::int32_t result = OPEN_FAILED;
    if (list != NO_HANDLE) {
        PathIdentifiers ids{};
        result = findMember(list, search, &ids);
        if (result == OPEN_OK) result = readIdentityAt(search.path, identity);
    }
    releaseScratch(reinterpret_cast<std::uint8_t*>(search.path));
    releaseScratch(search.detail);
    if (list != NO_HANDLE) transport::listClose(list);
    return result;
}

void releaseConnection() {
    // The exchange makes the release happen once even when two closes race.
    if (state.connectionReleased.exchange(1)) return;
    {
        // A CMD_SET_DEVICE_INFO on a host thread may be filling the block right now.
        const std::unique_lock<std::mutex> lock = lockIdentity();
        freeIdentityBlock();
    }
    closeOpenHandles();
}

bool storeIdentity(std::uint16_t vendorId, std::uint16_t productId, const std::uint8_t* identity) {
    const std::unique_lock<std::mutex> lock = lockIdentity();
    state.vendorId = vendorId;
    state.productId = productId;
    if (state.identityBlock == nullptr) {
        state.identityBlock = allocateScratch(NV_IDENTITY_LENGTH);
        if (state.identityBlock == nullptr) return false;
    }
    std::memcpy(state.identityBlock, identity, NV_IDENTITY_LENGTH);
    return true;
}

bool queryPipes(PipeRecord& inPipe, PipeRecord& outPipe) {
    const UsbHandle usb = state.usbHandle.load();
    std::uint8_t alternateSetting = 0;
    // A failed read leaves setting 0, the interface's default.
    transport::usbCurrentAlternateSetting(usb, &alternateSetting);

    std::uint8_t endpoints = 0;
    if (!transport::usbEndpointCount(usb, alternateSetting, &endpoints)) {
        state.statusCode = STATUS_PIPE_ERROR;
        return false;
    }

    bool lastQueryOk = true;
    for (std::uint8_t index = 0; index < endpoints; ++index) {
        PipeInformation info{};
        lastQueryOk = transport::usbQueryPipe(usb, 0, index, &info);
        if (!lastQueryOk || info.pipeType != PIPE_TYPE_BULK) continue;
        PipeRecord& record = isInPipe(info.pipeId) ? inPipe : outPipe;
        record.pipeId = info.pipeId;
        record.maximumPacketSize = info.maximumPacketSize;
        record.interval = info.interval;
    }
    return lastQueryOk;
}

bool readPipePolicies(PipeRecord& pipe) {
    const UsbHandle usb = state.usbHandle.load();
    for (std::uint32_t policy = 1; policy <= POLICY_COUNT; ++policy) {
        std::uint8_t value[4] = {0, 0, 0, 0};
        std::uint32_t length = policyValueSize(policy);
        const CallResult r = transport::usbGetPipePolicy(usb, pipe.pipeId, policy, &length, value);
        if (!r.ok && r.lastError != PLATFORM_ERROR_INVALID_PARAMETER) {
            state.statusCode = STATUS_PIPE_ERROR;
            return false;
        }
        if (!r.ok) std::memset(value, 0, sizeof value);
        const std::uint32_t number = loadLittleEndian32(value);
        storePolicy(pipe, policy, number);
    }
    return true;
}

bool setPipePolicy(PipeRecord& pipe, std::uint8_t policy, std::int32_t value) {
    const std::uint32_t length = policyValueSize(policy);
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    std::uint8_t bytes[4];
    storeLittleEndian32(v, bytes);
    if (!transport::usbSetPipePolicy(state.usbHandle.load(), pipe.pipeId, policy, length, bytes)) {
        state.statusCode = STATUS_PIPE_ERROR;
        return false;
    }
    storePolicy(pipe, policy, length == 4 ? v : (v & 0xFF));
    return true;
}

}  // namespace vqr
