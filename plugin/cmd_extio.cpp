// SPDX-License-Identifier: MIT
// Cmd_ExtIO: the extended commands. Values in the host's buffer are little-
// endian; the length is written back on every path, for every code. The
// commands run one at a time, and one at a time with tuning, start, stop
// and the opening sequence (plugin/control_lock.h).
#include <bit>
#include <cstring>

#include "calibration/nv_parameters.h"
#include "config/register_blocks.h"
#include "config/tuning.h"
#include "core/byte_order.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/control_lock.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "plugin/no_throw.h"
#include "stream/decoder.h"
#include "usb/discovery.h"
#include "usb/vendor_request.h"

namespace vqr {

namespace {

// The result becomes the return value of Cmd_ExtIO and the length goes back through the host's
// pointer. The two are independent: a failed status read answers {0, 4}, a good start {1, 0}.
struct Outcome {
    std::int32_t result;
    std::int32_t length;
};

void putFloat(std::uint8_t* out, float v) { storeLittleEndian32(std::bit_cast<std::uint32_t>(v), out); }

Outcome getDeviceStatus(std::uint8_t* buffer) {
    // The zero goes in first because the failure path also reports four bytes, so the host then
    // reads a defined value.
    storeLittleEndian32(0, buffer);
    std::uint8_t reply = 0;
    const RequestResult r = vendorRequest(inRequest(REQ_STATUS, 0, 1), &reply);
    // A transfer that succeeds without delivering its one byte counts as a failure, as reply would
    // still hold its initial zero.
    if (!r.ok || r.count != 1) {
        state.statusCode = STATUS_REGISTER_ERROR;
        return {0, 4};
    }
    storeLittleEndian32(reply, buffer);
    return {1, 4};
}

Outcome writeIdentity(const std::uint8_t* buffer) {
    const EepromResult r = writeEeprom(NV_IDENTITY, buffer, NV_IDENTITY_LENGTH);
    // A short count with r.ok set still gives result 1; the host sees the shortfall only in the
    // length.
    return r.ok ? Outcome{1, r.count} : Outcome{0, 0};
}

Outcome readIdentity(std::uint8_t* buffer) {
    const EepromResult r = readEeprom(NV_IDENTITY, NV_IDENTITY_LENGTH, buffer);
    return r.ok ? Outcome{1, r.count} : Outcome{0, 0};
}

Outcome writeRevision(const std::uint8_t* buffer) {
    const EepromResult r = writeEeprom(NV_REVISION, buffer, 2);
    // Three outcomes: a failed write gives {0, 0}, a full one {1, 2}, and one that succeeded with
    // another count {1, 0}.
    return {r.ok ? 1 : 0, r.ok && r.count == 2 ? 2 : 0};
}

Outcome readRevision(std::uint8_t* buffer) {
    // Read into a local first, so that the host's buffer receives either both bytes or two zeros,
    // never half a revision.
    std::uint8_t revision[2] = {0, 0};
    const EepromResult r = readEeprom(NV_REVISION, 2, revision);
    if (r.ok && r.count == 2) {
        buffer[0] = revision[0];
        buffer[1] = revision[1];
        return {1, 2};
    }
    buffer[0] = 0;
    buffer[1] = 0;
    return {r.ok ? 1 : 0, 0};
}

// Bytes 0 and 1 form one 16-bit value, bytes 2 and 3 another, and the rest is passed on from byte
// 4. A refusal still reports length 4.
Outcome setDeviceInfo(const std::uint8_t* buffer) {
    // The block is the connection's: a close may free it, and an open
    // replace it, on another thread meanwhile.
    if (!storeIdentity(loadLittleEndian16(buffer), loadLittleEndian16(buffer + 2), buffer + 4)) return {0, 4};
    return {1, 36};
}

Outcome getDescription(std::uint8_t* buffer) {
    // Clears the full 512 bytes, so the host must provide that much room. The copy leaves out the
    // terminator because the zeros supply it: 170 characters, then 342 zeros.
    std::memset(buffer, 0, DESCRIPTION_BUFFER_BYTES);
    std::memcpy(buffer, DESCRIPTION_TEXT, sizeof DESCRIPTION_TEXT - 1);
    return {1, DESCRIPTION_BUFFER_BYTES};
}

Outcome writeGain(const std::uint8_t* buffer) {
    const int n = writeGainCalibration(buffer);
    // The count is passed on as it came, even when it is zero or negative and the result is
    // therefore 0.
    return {n > 0 ? 1 : 0, n};
}

Outcome readGain(std::uint8_t* buffer) {
    const int n = readGainCalibration();
    // On failure the host's buffer keeps its old content, unlike in getDeviceStatus and
    // readRevision, which zero it.
    if (n <= 0) return {0, 0};
    putFloat(buffer, static_cast<float>(state.gainCalibrationDb));
    return {1, n};
}

// Sends the same request as startStreaming in plugin/lifecycle.cpp, but checks the echoed byte and
// neither sets state.streaming nor flushes the bulk pipe.
Outcome sendStart() {
    // Cleared so that a reply left from an earlier start cannot pass the echo check below.
    state.startReply = 0;
    state.startReplyLength = 0;
    markStreamStart();
    const RequestResult r = vendorRequest(inRequest(REQ_START, 0, 1), &state.startReply);
    // Marked a second time once the request has returned, before its result is looked at, so a
    // failed start is marked too.
    markStreamStart();
    if (!r.ok) {
        state.statusCode = STATUS_ACK_ERROR;
        return {0, 0};
    }
    state.startReplyLength = r.count;
    if (state.startReply != REQ_START) {
        state.statusCode = STATUS_ACK_ERROR;
        return {0, 0};
    }
    return {1, 0};
}

Outcome sendControlByte(const std::uint8_t* buffer) {
    // The control value travels in wValue as a signed byte, sign-extended.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(buffer[0])));
    // For example 0xFF is -1 and is sent as 0xFFFF, while 0x7F is sent as 0x007F.
    if (!echoRequest(REQ_CONTROL_BYTE, value)) {
        state.statusCode = STATUS_PIPE_ERROR;
        return {0, 0};
    }
    return {1, 1};
}

// The codes that neither read nor write the buffer: they run without one.
// Every other code is refused without a buffer, as a code that is no
// command is.
bool runsWithoutBuffer(std::int32_t command) {
    // Keep this list in step with runCommand: a code listed here may arrive there with a null
    // buffer, so its case must not touch it.
    switch (command) {
        case CMD_IGNORED_FLAG:  // its byte has no effect and is not read
        case CMD_NO_OPERATION:
        case CMD_SEND_START: return true;
        default: return false;
    }
}

Outcome runCommand(std::int32_t command, std::uint8_t* buffer, std::int32_t lengthOnEntry) {
    switch (command) {
        case CMD_GET_OPEN_RESULT:
            storeLittleEndian32(static_cast<std::uint32_t>(state.openResult.load()), buffer);
            return {1, 4};
        case CMD_GET_DEVICE_STATUS: return getDeviceStatus(buffer);
        case CMD_WRITE_IDENTITY: return writeIdentity(buffer);
        case CMD_READ_IDENTITY: return readIdentity(buffer);
        case CMD_WRITE_REVISION: return writeRevision(buffer);
        case CMD_READ_REVISION: return readRevision(buffer);
        case CMD_SET_MEASURED_OFFSET: {
            const OffsetResult r = setMeasuredOffset(buffer);
            return {r.ok ? 1 : 0, r.count};
        }
        case CMD_READ_MEASURED_OFFSET: {
            const OffsetResult r = readMeasuredOffset(buffer);
            return {r.ok ? 1 : 0, r.count};
        }
        // The result is 1 either way; only the length, 1 or 0, tells whether the correction was
        // accepted.
        case CMD_SET_CLOCK_CORRECTION: return {1, setClockCorrection(buffer[0]) ? 1 : 0};
        case CMD_SET_DEVICE_INFO: return setDeviceInfo(buffer);
        case CMD_GET_DESCRIPTION: return getDescription(buffer);
        case CMD_WRITE_GAIN_CALIBRATION: return writeGain(buffer);
        case CMD_READ_GAIN_CALIBRATION: return readGain(buffer);
        case CMD_SET_GAIN_CALIBRATION:
            setGainCalibration(std::bit_cast<float>(loadLittleEndian32(buffer)));
            return {1, 8};
        case CMD_GET_FIRMWARE_VERSION: {
            const FirmwareVersionBytes v = splitFirmwareVersion(state.firmwareVersion);
            buffer[0] = v.major;
            buffer[1] = v.minor;
            return {1, 2};
        }
        case CMD_IGNORED_FLAG: return {1, 1};
        case CMD_SET_SWAP_IQ:
            // Only the value 1 turns swapping on; 0, 2 or 0xFF turn it off.
            state.swapIQ = buffer[0] == 1 ? 1 : 0;
            return {1, 1};
        case CMD_GET_CORRECTED_CLOCK:
            // Added as unsigned, where wrapping is well defined and a negative correction still
            // subtracts: -5 becomes 0xFFFFFFFB, and adding that lowers the clock by 5.
            storeLittleEndian32(static_cast<std::uint32_t>(state.nominalClock) + static_cast<std::uint32_t>(state.clockCorrection), buffer);
            return {1, 4};
        case CMD_WRITE_REGISTER_BLOCK: {
            // The block length is the low 16 bits of the entry length; the length reported back is
            // the entry value, also on failure.
            const auto length = static_cast<std::uint16_t>(static_cast<std::uint32_t>(lengthOnEntry) & 0xFFFF);
            return {writeHostRegisterBlock(buffer, length) ? 1 : 0, lengthOnEntry};
        }
        case CMD_NO_OPERATION: return {1, 1};
        case CMD_SEND_START: return sendStart();
        case CMD_GET_SAMPLE_RATES:
            putFloat(buffer, static_cast<float>(BAND_A_SAMPLE_RATE));
            putFloat(buffer + 4, static_cast<float>(BAND_B_SAMPLE_RATE));
            return {1, 8};
        case CMD_SEND_CONTROL_BYTE: return sendControlByte(buffer);
        default: return {0, 0};
    }
}

}  // namespace

}  // namespace vqr

extern "C" std::int32_t EXTIO_CALL Cmd_ExtIO(std::int32_t command, std::uint8_t* buffer, std::int32_t* length) noexcept {
    // Every path writes the length back: without one nothing runs.
    if (length == nullptr) return 0;
    if (buffer == nullptr && !vqr::runsWithoutBuffer(command)) {
        *length = 0;
        return 0;
    }
    // Only the register block command reads the length on entry.
    const std::int32_t lengthOnEntry = command == vqr::CMD_WRITE_REGISTER_BLOCK ? *length : 0;
    // The lock is taken inside the guarded body, so an exception from locking also ends as {0, 0},
    // and it is released before the length is written.
    const vqr::Outcome outcome = vqr::withoutThrowing(vqr::Outcome{0, 0}, [&] {
        const std::unique_lock<std::mutex> control = vqr::lockControl();
        return vqr::runCommand(command, buffer, lengthOnEntry);
    });
    *length = outcome.length;
    return outcome.result;
}
