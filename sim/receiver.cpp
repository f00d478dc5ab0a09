// SPDX-License-Identifier: MIT
#include "sim/receiver.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/fpga_image.h"
#include "core/protocol.h"

namespace vqr::sim::detail {

namespace {

// loadFpga expects this byte right after the last image byte, at position FPGA_IMAGE_LENGTH, so a
// full load is one byte longer than the image.
constexpr std::uint8_t SIM_FPGA_CLOSING_BYTE = 0xFF;
constexpr std::uint8_t SIM_FPGA_DONE_REPLY = 0x01;

// Targets of the blocks that the plug-in builds itself; every other block
// comes from the host and carries the band in its flags.
constexpr std::uint32_t SIM_TARGET_TUNING = 0x200000;
// Blocks to this target and the two settings below are stored, but their flags never switch the
// band.
constexpr std::uint32_t SIM_TARGET_FRONT_END = 0x002010;
constexpr std::uint32_t SIM_TARGET_SETTING_1 = 0x800000;
constexpr std::uint32_t SIM_TARGET_SETTING_2 = 0x400000;

// The catalogue's directions; the names are the protocol's (requestName).
struct RequestInfo {
    std::uint8_t code;
    bool in;
    bool out;
};

// acceptable() lets through whatever is listed here in the listed direction, so a new entry also
// needs a case in answerIn or takeOut. REQ_EEPROM is the one request that goes both ways: IN reads
// the memory, OUT writes it.
constexpr RequestInfo SIM_REQUESTS[] = {
    {REQ_EEPROM, true, true},
    {REQ_FPGA_BEGIN, true, false},
    {REQ_FPGA_DATA, false, true},
    {REQ_FPGA_DONE, true, false},
    {REQ_FPGA_END, true, false},
    {REQ_STOP, true, false},
    {REQ_CONTROL_BYTE, true, false},
    {REQ_STATUS, true, false},
    {REQ_REGISTER_WRITE, false, true},
    {REQ_START, true, false},
    {REQ_VERSION, true, false},
};

const RequestInfo* findRequest(std::uint8_t code) {
    for (const RequestInfo& r : SIM_REQUESTS)
        if (r.code == code) return &r;
    return nullptr;
}

struct Setup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

// The 16-bit fields arrive low byte first: 34 12 at offset 2 gives a value of 0x1234.
Setup parseSetup(const std::uint8_t b[8]) {
    return Setup{b[0], b[1], loadLittleEndian16(b + 2), loadLittleEndian16(b + 4), loadLittleEndian16(b + 6)};
}

// What the matching fault rules ask of one transfer. An unset count or replyByte leaves the real
// result alone.
struct FiredFaults {
    bool fail = false;
    std::optional<std::uint32_t> count;
    std::optional<std::uint8_t> replyByte;
};

// A rule without a request or value matches any. Several rules may fire on the same transfer; for
// count and replyByte the last one in the list wins.
FiredFaults evaluateFaults(World& w, const Setup& s) {
    FiredFaults fired;
    for (FaultRule<ControlFault>& rule : w.controlFaults) {
        const ControlFault& f = rule.fault;
        if (f.request && *f.request != s.request) continue;
        if (f.value && *f.value != s.value) continue;
        // Counted before the occurrence test, because the count is what that test compares.
        // Occurrence 3 lets two matching transfers pass, fires on the third and stays quiet
        // afterwards; occurrence 0 fires on each match.
        ++rule.matches;
        if (f.occurrence != 0 && rule.matches != f.occurrence) continue;
        switch (f.kind) {
            case ControlFault::Kind::Fail:
                fired.fail = true;
                break;
            case ControlFault::Kind::ShortCount:
                fired.count = f.argument;
                break;
            case ControlFault::Kind::ReplyByte:
                fired.replyByte = static_cast<std::uint8_t>(f.argument);
                break;
        }
    }
    return fired;
}

// The loader takes bytes after REQ_FPGA_BEGIN and configures exactly when
// they are the accepted image (the carried one unless the scenario names
// another) followed by the closing byte.
void loadFpga(Receiver& r, const std::uint8_t* bytes, std::size_t n, Clock::time_point now) {
    // The comparison below indexes this up to FPGA_IMAGE_LENGTH - 1, so another accepted image
    // must have at least that many bytes.
    const std::uint8_t* image = r.acceptedImage ? r.acceptedImage->data() : vqr_fpga_image;
    for (std::size_t k = 0; k < n && r.loadIntact; ++k) {
        // The position counts from REQ_FPGA_BEGIN across transfers, so it does not matter how the
        // host splits the image.
        const std::uint64_t at = r.loaded + k;
        const bool expected = at < FPGA_IMAGE_LENGTH ? bytes[k] == image[at]
                                                     : at == FPGA_IMAGE_LENGTH && bytes[k] == SIM_FPGA_CLOSING_BYTE;
        // One wrong byte spoils the whole load: loadIntact is set again only by REQ_FPGA_BEGIN,
        // and later bytes are counted but not compared.
        if (!expected) r.loadIntact = false;
    }
    r.loaded += n;
    // Decided anew after each transfer. With an image of L bytes, the closing byte at position L
    // configures the receiver; a further byte at L + 1 matches nothing and takes the configuration
    // away again.
    r.configured = r.loadIntact && r.loaded == FPGA_IMAGE_LENGTH + 1;
    updateStream(r, now);
}

// Byte 0 holds the flags and bytes 2 to 4 the target, high byte first: 00 20 10 is 0x002010. A
// block shorter than five bytes has no target, so only its flags count.
void applyRegisterBlock(Receiver& r, const std::uint8_t* b, std::size_t n, Clock::time_point now) {
    if (n >= 5) {
        const std::uint32_t target = (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 8) | b[4];
        r.blocks[target].assign(b, b + n);
        if (target == SIM_TARGET_TUNING) {
            // A tuning block of another shape is still stored above, but leaves the tuning as it
            // was. The word is high byte first: 00 01 00 00 is 65536.
            if (n >= 10 && b[5] == 4) {
                r.tuningWord =
                    (std::uint32_t{b[6]} << 24) | (std::uint32_t{b[7]} << 16) | (std::uint32_t{b[8]} << 8) | b[9];
                r.stream.setTuning(r.tuningWord);
            }
            return;
        }
        if (target == SIM_TARGET_FRONT_END || target == SIM_TARGET_SETTING_1 || target == SIM_TARGET_SETTING_2) return;
    }
    if (n >= 1) {
        const bool bandA = (b[0] & REGISTER_FLAG_BAND_A) != 0;
        // The stream hears of the band only when it changes, so repeated blocks for the same band
        // do not select it again.
        if (bandA != r.bandA) {
            r.bandA = bandA;
            r.stream.selectBand(bandA, now);
        }
    }
}

// The reply of an IN request, at most `reply` capacity bytes; false when
// the firmware refuses the request.
bool answerIn(Receiver& r, const Setup& s, std::uint8_t* reply, std::size_t* replyLength, Clock::time_point now) {
    // A request of length 0 still takes effect; it just gets no reply byte.
    auto one = [&](std::uint8_t byte) {
        if (s.length >= 1) {
            reply[0] = byte;
            *replyLength = 1;
        }
    };
    switch (s.request) {
        case REQ_EEPROM:
            // Addresses wrap at the end of the memory, here and when takeOut writes.
            for (std::size_t k = 0; k < s.length; ++k) reply[k] = r.memory[(s.value + k) % SIM_MEMORY_BYTES];
            *replyLength = s.length;
            return true;
        case REQ_FPGA_BEGIN:
            // Until REQ_FPGA_END clears this flag, acceptable() admits REQ_FPGA_DATA. The old
            // configuration is lost at once, not when new bytes arrive.
            r.loading = true;
            r.loaded = 0;
            r.loadIntact = true;
            r.configured = false;
            updateStream(r, now);
            one(REQ_FPGA_BEGIN);
            return true;
        case REQ_FPGA_DONE:
            one(r.configured ? SIM_FPGA_DONE_REPLY : 0x00);
            return true;
        case REQ_FPGA_END:
            // Only closes the loader; the configured state stays as the load left it, so
            // REQ_FPGA_DONE answers the same before and after.
            r.loading = false;
            one(REQ_FPGA_END);
            return true;
        case REQ_STOP:
            r.started = false;
            r.awaitingFlush = false;
            updateStream(r, now);
            one(REQ_STOP);
            return true;
        case REQ_CONTROL_BYTE:
            r.controlValue = s.value;
            one(REQ_CONTROL_BYTE);
            return true;
        case REQ_STATUS:
            one(r.statusByte);
            return true;
        case REQ_START:
            // Remembered even when the receiver is not configured, in which case no stream begins
            // here.
            r.started = true;
            r.awaitingFlush = true;
            // A start restarts a running stream too: a new marker pair.
            if (r.configured) r.stream.begin(r.bandA, now);
            one(REQ_START);
            return true;
        case REQ_VERSION: {
            const std::uint8_t version[2] = {r.firmwareMajor, r.firmwareMinor};
            *replyLength = std::min<std::size_t>(2, s.length);
            std::memcpy(reply, version, *replyLength);
            return true;
        }
        default:
            return false;
    }
}

// `n` may be less than the packet's length when a fault cuts the transfer short; only those bytes
// take effect.
bool takeOut(Receiver& r, const Setup& s, const std::uint8_t* data, std::size_t n, Clock::time_point now) {
    switch (s.request) {
        case REQ_EEPROM:
            for (std::size_t k = 0; k < n; ++k) r.memory[(s.value + k) % SIM_MEMORY_BYTES] = data[k];
            if (!r.memoryFile.empty()) saveMemoryFile(r);
            return true;
        case REQ_FPGA_DATA:
            loadFpga(r, data, n, now);
            return true;
        case REQ_REGISTER_WRITE:
            applyRegisterBlock(r, data, n, now);
            return true;
        default:
            return false;
    }
}

// Checks that need no receiver state: the packet's shape and the buffer.
bool acceptable(const Receiver& r, const Setup& s, const std::uint8_t* buffer, std::uint32_t length) {
    if (!r.speaksProtocol) return false;
    const RequestInfo* info = findRequest(s.request);
    if (info == nullptr) return false;
    const bool in = s.requestType == REQUEST_TYPE_IN;
    if (!in && s.requestType != REQUEST_TYPE_OUT) return false;
    if (in ? !info->in : !info->out) return false;
    if (s.length > length || (s.length > 0 && buffer == nullptr)) return false;
    // FPGA data must repeat its length in the value field and come between REQ_FPGA_BEGIN and
    // REQ_FPGA_END.
    if (s.request == REQ_FPGA_DATA && (s.value != s.length || !r.loading)) return false;
    return true;
}

}  // namespace

std::optional<std::uint8_t> requestCode(const std::string& name) {
    for (const RequestInfo& r : SIM_REQUESTS)
        if (name == requestName(r.code)) return r.code;
    return std::nullopt;
}

// Checks the shape, then evaluates the faults, then lets the receiver act, and logs the outcome on
// every path. The log entry comes last because it records the delivered bytes and the count.
ControlOutcome controlTransfer(World& w, int device, const std::uint8_t setup[8], std::uint8_t* buffer,
                               std::uint32_t length, Clock::time_point now) {
    Receiver& r = w.devices[static_cast<std::size_t>(device)].receiver;
    const Setup s = parseSetup(setup);
    const bool in = s.requestType == REQUEST_TYPE_IN;
    const bool shapeOk = acceptable(r, s, buffer, length);
    // Refused packets do not reach the fault rules, so they do not use up an occurrence.
    const FiredFaults faults = shapeOk ? evaluateFaults(w, s) : FiredFaults{};

    // A Fail fault stops the transfer before the receiver acts on it, so its state does not
    // change.
    if (!shapeOk || faults.fail) {
        recordControl(w, device, setup, in ? nullptr : buffer, in ? 0 : std::min<std::size_t>(s.length, length), false,
                      0);
        return ControlOutcome{false, 0};
    }

    if (in) {
        std::vector<std::uint8_t> reply(std::max<std::size_t>(s.length, 2));
        std::size_t replyLength = 0;
        answerIn(r, s, reply.data(), &replyLength, now);
        // A count fault alters the report and can shorten the reply, but not lengthen it: for a
        // one-byte reply, count 0 delivers nothing, while count 5 delivers one byte and reports
        // five. The request has already taken effect.
        const std::uint32_t transferred = faults.count.value_or(static_cast<std::uint32_t>(replyLength));
        const std::size_t delivered = std::min<std::size_t>(transferred, replyLength);
        if (faults.replyByte && delivered >= 1) reply[0] = *faults.replyByte;
        std::memcpy(buffer, reply.data(), delivered);
        recordControl(w, device, setup, reply.data(), delivered, true, transferred);
        return ControlOutcome{true, transferred};
    }

    const std::uint32_t transferred = faults.count.value_or(s.length);
    // With 10 bytes sent, count 3 applies three and reports three; count 20 applies ten and
    // reports twenty.
    const std::size_t taken = std::min<std::size_t>(transferred, s.length);
    takeOut(r, s, buffer, taken, now);
    // The log gets all the bytes the host sent, even those a short count kept from the receiver.
    recordControl(w, device, setup, buffer, s.length, true, transferred);
    return ControlOutcome{true, transferred};
}

}  // namespace vqr::sim::detail
