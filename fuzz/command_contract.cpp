// SPDX-License-Identifier: MIT
#include "fuzz/command_contract.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "calibration/nv_parameters.h"
#include "config/register_blocks.h"
#include "core/byte_order.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "fuzz/fuzz_check.h"
#include "plugin/extended_commands.h"

namespace vqr::fuzz {

namespace {

// Checks one recorded command call in two stages: general rules taken from a table row, then rules
// specific to the command. contractOf picks the row for a code, and commandBufferBytes turns the
// code and the length argument into a buffer size. checkCommand applies the row to the result,
// status, request count and buffer, and passes the call to checkContent. That last stage compares
// reported values with the global receiver state as it stands at that moment, so a call has to be
// checked before anything else changes the state.
enum Buffer { WRITES, LEAVES, LEAVES_ON_FAILURE };

// One table row. The fields are filled by position in contractOf, so reordering them would
// silently change the meaning of the rows.
struct Contract {
    std::size_t bytes;
    bool needsConnection;
    Buffer buffer;
    std::uint8_t code1;  // status codes the command may record, 0 for none
    std::uint8_t code2;
    // An upper limit, not an exact count: a command that gives up after its first request still
    // passes.
    std::size_t maxRequests;
};

// The row for unknown codes permits no request and no status change. With 0 bytes, the buffer
// comparison covers an empty range.
constexpr Contract NOT_A_COMMAND{0, false, LEAVES, 0, 0, 0};

Contract contractOf(std::int32_t code) {
    switch (code) {
        case CMD_GET_OPEN_RESULT: return {4, false, WRITES, 0, 0, 0};
        case CMD_GET_DEVICE_STATUS: return {4, true, WRITES, STATUS_REGISTER_ERROR, 0, 1};
        case CMD_WRITE_IDENTITY: return {32, true, LEAVES, STATUS_EEPROM_ERROR, 0, 1};
        // A failed read must leave the buffer as it was, unlike CMD_READ_REVISION, whose row is
        // WRITES because a read that returns nothing still zeroes its two bytes.
        case CMD_READ_IDENTITY: return {32, true, LEAVES_ON_FAILURE, STATUS_EEPROM_ERROR, 0, 1};
        case CMD_WRITE_REVISION: return {2, true, LEAVES, STATUS_EEPROM_ERROR, 0, 1};
        case CMD_READ_REVISION: return {2, true, WRITES, STATUS_EEPROM_ERROR, 0, 1};
        case CMD_SET_MEASURED_OFFSET: return {4, true, LEAVES, STATUS_EEPROM_ERROR, 0, 2};
        // The offset arrives with the first read; the second may still fail.
        case CMD_READ_MEASURED_OFFSET: return {4, true, WRITES, STATUS_EEPROM_ERROR, 0, 2};
        // The only row with two status codes. It is also the one command that may record a status
        // and still return 1.
        case CMD_SET_CLOCK_CORRECTION: return {1, true, LEAVES, STATUS_EEPROM_ERROR, STATUS_CONTROL_ERROR, 2};
        case CMD_SET_DEVICE_INFO: return {36, false, LEAVES, 0, 0, 0};
        case CMD_GET_DESCRIPTION: return {DESCRIPTION_BUFFER_BYTES, false, WRITES, 0, 0, 0};
        case CMD_WRITE_GAIN_CALIBRATION: return {4, true, LEAVES, STATUS_EEPROM_ERROR, 0, 1};
        case CMD_READ_GAIN_CALIBRATION: return {4, true, LEAVES_ON_FAILURE, STATUS_EEPROM_ERROR, 0, 1};
        case CMD_SET_GAIN_CALIBRATION: return {4, false, LEAVES, 0, 0, 0};
        case CMD_GET_FIRMWARE_VERSION: return {2, false, WRITES, 0, 0, 0};
        case CMD_IGNORED_FLAG: return {1, false, LEAVES, 0, 0, 0};
        case CMD_SET_SWAP_IQ: return {1, false, LEAVES, 0, 0, 0};
        case CMD_GET_CORRECTED_CLOCK: return {4, false, WRITES, 0, 0, 0};
        // The 0 here is not the buffer size; commandBufferBytes works that out from the length
        // argument before it looks at the table.
        case CMD_WRITE_REGISTER_BLOCK: return {0, true, LEAVES, STATUS_REGISTER_ERROR, 0, 1};
        case CMD_NO_OPERATION: return {0, false, LEAVES, 0, 0, 0};
        case CMD_SEND_START: return {0, true, LEAVES, STATUS_ACK_ERROR, 0, 1};
        case CMD_GET_SAMPLE_RATES: return {8, false, WRITES, 0, 0, 0};
        case CMD_SEND_CONTROL_BYTE: return {1, true, LEAVES, STATUS_PIPE_ERROR, 0, 1};
        default: return NOT_A_COMMAND;
    }
}

// Relies on commandName returning null for a code it does not know. This is a separate source from
// contractOf, so a new command needs an entry in both.
bool isCommand(std::int32_t code) { return commandName(code) != nullptr; }

std::uint32_t le32(const std::uint8_t* p) { return loadLittleEndian32(p); }

// Runs after the buffer comparison in checkCommand. For commands that must leave the buffer alone,
// the bytes after the call are therefore also the input, and the cases below read them as such.
void checkContent(const CommandCall& c) {
    const std::uint8_t* b = c.after;
    switch (c.code) {
        case CMD_GET_OPEN_RESULT:
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 4, "result %d length %d", c.result, c.lengthBack);
            FUZZ_REQUIRE(le32(b) == static_cast<std::uint32_t>(state.openResult.load()), "open result %#x", le32(b));
            break;
        case CMD_GET_DEVICE_STATUS:
            FUZZ_REQUIRE(c.lengthBack == 4, "length %d", c.lengthBack);
            FUZZ_REQUIRE(b[1] == 0 && b[2] == 0 && b[3] == 0, "status byte not zero-extended");
            // Together with the line above, a failed read has to leave all four bytes zero.
            FUZZ_REQUIRE(c.result == 1 || b[0] == 0, "failed status read left %#x", b[0]);
            break;
        case CMD_WRITE_IDENTITY:
        case CMD_READ_IDENTITY:
        case CMD_WRITE_GAIN_CALIBRATION:
        case CMD_READ_GAIN_CALIBRATION:
            // A failure must report 0, but a success with a count of 0 is accepted for the
            // identity commands. The gain commands are held to more below: they succeed exactly
            // when the count is above 0.
            FUZZ_REQUIRE(c.result == 1 || c.lengthBack == 0, "failure with length %d", c.lengthBack);
            FUZZ_REQUIRE(c.lengthBack >= 0 && c.lengthBack <= 255, "count %d", c.lengthBack);
            if (c.code == CMD_WRITE_GAIN_CALIBRATION || c.code == CMD_READ_GAIN_CALIBRATION) {
                FUZZ_REQUIRE((c.result == 1) == (c.lengthBack > 0), "result %d count %d", c.result, c.lengthBack);
            }
            if (c.code == CMD_READ_GAIN_CALIBRATION && c.result == 1) {
                // The held value is converted to float and compared by its bits, so a NaN can
                // match, which a floating-point == would never allow.
                const auto expected = std::bit_cast<std::uint32_t>(static_cast<float>(state.gainCalibrationDb));
                FUZZ_REQUIRE(le32(b) == expected, "gain bytes %#x, held %#x", le32(b), expected);
            }
            break;
        case CMD_WRITE_REVISION:
            // Length 2 is allowed only with success, and length 0 with either result; any other
            // length fails.
            FUZZ_REQUIRE(c.lengthBack == 0 || (c.lengthBack == 2 && c.result == 1), "result %d length %d", c.result,
                         c.lengthBack);
            break;
        case CMD_READ_REVISION:
            FUZZ_REQUIRE(c.lengthBack == 0 || (c.lengthBack == 2 && c.result == 1), "result %d length %d", c.result,
                         c.lengthBack);
            if (c.lengthBack == 0) FUZZ_REQUIRE(b[0] == 0 && b[1] == 0, "revision not cleared");
            break;
        case CMD_SET_MEASURED_OFFSET:
        case CMD_READ_MEASURED_OFFSET:
            FUZZ_REQUIRE(c.lengthBack >= 0 && c.lengthBack <= 255, "count %d", c.lengthBack);
            break;
        case CMD_SET_CLOCK_CORRECTION:
            FUZZ_REQUIRE(c.result == 1, "result %d", c.result);
            FUZZ_REQUIRE(c.lengthBack == 0 || c.lengthBack == 1, "length %d", c.lengthBack);
            // Only the byte 1 switches the correction on. A byte of 2, for example, must leave the
            // flag at 0.
            FUZZ_REQUIRE(state.correctionEnabled == (c.before[0] == 1 ? 1 : 0), "correction flag %d",
                         state.correctionEnabled);
            break;
        case CMD_SET_DEVICE_INFO:
            if (c.result == 1) {
                FUZZ_REQUIRE(c.lengthBack == 36, "length %d", c.lengthBack);
                // The null test comes first so that memcmp never sees a null block. The identity
                // starts at byte 4, after the two 16-bit identifiers.
                FUZZ_REQUIRE(state.identityBlock != nullptr &&
                                 std::memcmp(state.identityBlock, b + 4, NV_IDENTITY_LENGTH) == 0,
                             "identity block not taken over");
            } else {
                // Failure is accepted only when an allocation failure was armed, and the length of
                // 4 then covers just the identifiers.
                FUZZ_REQUIRE(c.lengthBack == 4 && c.scratchMayFail, "failed without an allocation failure, length %d",
                             c.lengthBack);
            }
            // Checked on both paths: the identifiers must be stored even when the identity block
            // was not. Bytes 34 12 (hex) at the start give a vendorId of 0x1234.
            FUZZ_REQUIRE(state.vendorId == loadLittleEndian16(b) && state.productId == loadLittleEndian16(b + 2),
                         "identifiers %#x %#x", state.vendorId, state.productId);
            break;
        case CMD_GET_DESCRIPTION:
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == DESCRIPTION_BUFFER_BYTES, "length %d", c.lengthBack);
            FUZZ_REQUIRE(std::memcmp(b, DESCRIPTION_TEXT, sizeof DESCRIPTION_TEXT - 1) == 0, "description text");
            // sizeof counts the terminating zero, so the loop starts at the terminator and
            // requires zeros from there to the end of the buffer.
            for (int k = sizeof DESCRIPTION_TEXT - 1; k < DESCRIPTION_BUFFER_BYTES; ++k) {
                FUZZ_REQUIRE(b[k] == 0, "description byte %d is %#x", k, b[k]);
            }
            break;
        case CMD_SET_GAIN_CALIBRATION: {
            // The reported length is 8 although the command's buffer is 4 bytes, so lengthBack
            // cannot serve as a bound for reading b.
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 8, "length %d", c.lengthBack);
            const float given = std::bit_cast<float>(le32(b));
            // NaN never equals itself, so a NaN input needs its own test.
            FUZZ_REQUIRE(std::isnan(given) ? std::isnan(state.gainCalibrationDb) : state.gainCalibrationDb == given,
                         "gain %g", state.gainCalibrationDb);
            break;
        }
        case CMD_GET_FIRMWARE_VERSION: {
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 2, "length %d", c.lengthBack);
            const FirmwareVersionBytes v = splitFirmwareVersion(state.firmwareVersion);
            FUZZ_REQUIRE(b[0] == v.major && b[1] == v.minor, "version %d.%d", b[0], b[1]);
            break;
        }
        case CMD_IGNORED_FLAG:
        case CMD_NO_OPERATION:
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 1, "result %d length %d", c.result, c.lengthBack);
            break;
        case CMD_SET_SWAP_IQ:
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 1, "result %d length %d", c.result, c.lengthBack);
            FUZZ_REQUIRE(state.swapIQ.load() == (b[0] == 1 ? 1 : 0), "swap %d for byte %d", state.swapIQ.load(), b[0]);
            break;
        case CMD_GET_CORRECTED_CLOCK:
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 4, "length %d", c.lengthBack);
            // Adding as unsigned wraps instead of overflowing, and a negative correction still
            // subtracts: 100 with a correction of -3 gives 97.
            FUZZ_REQUIRE(le32(b) == static_cast<std::uint32_t>(state.nominalClock) +
                                        static_cast<std::uint32_t>(state.clockCorrection),
                         "clock %u", le32(b));
            break;
        case CMD_WRITE_REGISTER_BLOCK: {
            FUZZ_REQUIRE(c.lengthBack == c.lengthOnEntry, "length %d, given %d", c.lengthBack, c.lengthOnEntry);
            const bool bandA = (b[0] & REGISTER_FLAG_BAND_A) != 0;
            // blockTaken decides here, not the result. If the receiver did not take the flags
            // byte, band and rate must both still have their values from before the call.
            const std::uint8_t wantBand = c.blockTaken ? (bandA ? 1 : 0) : c.bandABefore;
            const std::int32_t wantRate =
                c.blockTaken ? (bandA ? BAND_A_SAMPLE_RATE : BAND_B_SAMPLE_RATE) : c.rateBefore;
            FUZZ_REQUIRE(state.requestedBandA.load() == wantBand, "band %d, taken %d", state.requestedBandA.load(),
                         c.blockTaken);
            FUZZ_REQUIRE(state.sampleRate.load() == wantRate, "rate %d, taken %d", state.sampleRate.load(),
                         c.blockTaken);
            break;
        }
        case CMD_SEND_START:
            FUZZ_REQUIRE(c.lengthBack == 0, "length %d", c.lengthBack);
            break;
        case CMD_GET_SAMPLE_RATES: {
            static constexpr std::uint8_t RATES[8] = {0x00, 0x80, 0x3B, 0x48, 0x00, 0x80, 0xBB, 0x4A};
            FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 8, "length %d", c.lengthBack);
            FUZZ_REQUIRE(std::memcmp(b, RATES, 8) == 0, "sample rate bytes");
            break;
        }
        case CMD_SEND_CONTROL_BYTE:
            // Length and result must agree: 1 and 1 on success, 0 and 0 on failure.
            FUZZ_REQUIRE(c.lengthBack == c.result, "result %d length %d", c.result, c.lengthBack);
            break;
        default:
            break;
    }
}

}  // namespace

std::size_t commandBufferBytes(std::int32_t code, std::int32_t lengthOnEntry) {
    if (code == CMD_WRITE_REGISTER_BLOCK) {
        // Only the low 16 bits of the length count: 65541 means 5 bytes and -1 means 65535. A
        // length of 65536 masks to 0 and still needs one byte, because the flags byte is read
        // regardless.
        const std::size_t block = static_cast<std::uint32_t>(lengthOnEntry) & 0xFFFF;
        return block == 0 ? 1 : block;
    }
    return contractOf(code).bytes;
}

void checkCommand(const CommandCall& c) {
    const Contract k = contractOf(c.code);
    const std::size_t bytes = commandBufferBytes(c.code, c.lengthOnEntry);
    FUZZ_REQUIRE(c.result == 0 || c.result == 1, "code %d: result %d", c.code, c.result);

    if (!isCommand(c.code)) {
        FUZZ_REQUIRE(c.result == 0 && c.lengthBack == 0, "code %d: result %d length %d", c.code, c.result, c.lengthBack);
    }

    // Status: unchanged, or one of the command's own codes; a success
    // records nothing (command 9 reports success whatever its retune did).
    if (c.statusAfter != c.statusBefore) {
        // The test for nonzero matters because unused code slots hold 0; without it, a status
        // reset to 0 would match an empty slot.
        FUZZ_REQUIRE(c.statusAfter != 0 && (c.statusAfter == k.code1 || c.statusAfter == k.code2),
                     "code %d: status %d -> %d", c.code, c.statusBefore, c.statusAfter);
        FUZZ_REQUIRE(c.result == 0 || c.code == CMD_SET_CLOCK_CORRECTION, "code %d: success recorded status %d", c.code,
                     c.statusAfter);
    }

    // Requests: only the commands that talk to the receiver send them, and
    // only while a connection is open.
    FUZZ_REQUIRE(c.requestsSent <= k.maxRequests, "code %d: %zu requests", c.code, c.requestsSent);
    if (!c.connected) {
        FUZZ_REQUIRE(c.requestsSent == 0, "code %d: %zu requests without a connection", c.code, c.requestsSent);
        if (k.needsConnection) {
            // The clock correction is the exception among the commands that need a connection: it
            // reports success when closed, and only the length of 0 shows that nothing was
            // written.
            if (c.code == CMD_SET_CLOCK_CORRECTION) {
                FUZZ_REQUIRE(c.result == 1 && c.lengthBack == 0, "code 9 closed: result %d length %d", c.result,
                             c.lengthBack);
            } else {
                FUZZ_REQUIRE(c.result == 0, "code %d succeeded without a connection", c.code);
            }
        }
    }

    if (k.buffer == LEAVES || (k.buffer == LEAVES_ON_FAILURE && c.result == 0)) {
        // c.before must hold at least this many bytes. For commands with a size of 0 the range is
        // empty and c.after is not read.
        FUZZ_REQUIRE(std::equal(c.before.begin(), c.before.begin() + static_cast<std::ptrdiff_t>(bytes), c.after),
                     "code %d wrote into the buffer", c.code);
    }
    checkContent(c);
}

}  // namespace vqr::fuzz
