// SPDX-License-Identifier: MIT
// One use of a loaded plug-in, in the calling order of the plug-in
// interface: InitHW, SetCallbackVorn, OpenHW, SetHWLO, StartHW ... StopHW,
// CloseHW. Cmd_ExtIO, GetHWLO and GetHWSR may come at any time. Whatever
// path a command leaves by, the destructor stops and closes what was
// started and opened, so an error or an interrupt never leaves the receiver
// streaming.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/protocol.h"
#include "extio_client/plugin_library.h"

namespace extio_client {

struct Identification {
    std::string name;
    std::string model;
    std::int32_t type = 0;
};

// The result and the length that Cmd_ExtIO reports, and its buffer.
struct CommandReply {
    std::int32_t result = 0;
    std::int32_t length = 0;
    std::array<std::uint8_t, 512> buffer{};

    bool ok() const { return result != 0; }
};

// Extended commands that the host uses (their codes: core/protocol.h).
using vqr::CMD_GET_OPEN_RESULT;
using vqr::CMD_GET_DEVICE_STATUS;
using vqr::CMD_READ_IDENTITY;
using vqr::CMD_READ_REVISION;
using vqr::CMD_SET_MEASURED_OFFSET;
using vqr::CMD_READ_MEASURED_OFFSET;
using vqr::CMD_SET_CLOCK_CORRECTION;
using vqr::CMD_WRITE_GAIN_CALIBRATION;
using vqr::CMD_READ_GAIN_CALIBRATION;
using vqr::CMD_GET_FIRMWARE_VERSION;
using vqr::CMD_GET_CORRECTED_CLOCK;
using vqr::CMD_WRITE_REGISTER_BLOCK;
using vqr::CMD_SEND_START;

class ReceiverSession {
public:
    explicit ReceiverSession(const PluginExports& exports) : x_(exports) {}
    ~ReceiverSession();
    ReceiverSession(const ReceiverSession&) = delete;
    ReceiverSession& operator=(const ReceiverSession&) = delete;

    Identification identify();                      // InitHW
    void registerCallback(HostCallback callback);   // SetCallbackVorn
    bool open();                                    // OpenHW
    std::int32_t setFrequency(std::int32_t hz);     // SetHWLO: 0 tuned, 1 not
    std::int32_t frequency();                       // GetHWLO
    std::int32_t sampleRate();                      // GetHWSR
    std::int32_t start(std::int32_t hz);            // StartHW: samples per block
    void stop();                                    // StopHW, once per start
    void close();                                   // StopHW if started, CloseHW

    // Cmd_ExtIO with `input` copied to the start of a zeroed 512-byte
    // buffer; `length` is what the length argument holds on entry.
    CommandReply command(std::int32_t code, const std::uint8_t* input = nullptr, std::size_t inputSize = 0,
                         std::int32_t length = 0);

    bool isOpen() const { return opened_; }

private:
    const PluginExports& x_;
    bool identified_ = false;
    bool opened_ = false;
    bool started_ = false;
};

// Little-endian values in a command buffer.
std::int32_t readInt32(const std::uint8_t* bytes);
float readFloat32(const std::uint8_t* bytes);
void writeInt32(std::uint8_t* bytes, std::int32_t value);
void writeFloat32(std::uint8_t* bytes, float value);

}  // namespace extio_client
