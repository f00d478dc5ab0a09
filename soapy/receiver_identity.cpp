// SPDX-License-Identifier: MIT
#include "soapy/receiver_identity.h"

#include <cstdio>
#include <filesystem>

#include "extio_client/build_record.h"
#include "extio_client/status_names.h"

namespace vqrsoapy {

namespace {

using extio_client::CommandReply;

// Reads at most 32 bytes and stops at the first zero byte, so the identity needs no terminator.
// The trailing spaces go last, so a field padded with blanks yields the same text as one ended by
// a zero.
std::string identityText(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && i < 32 && bytes[i] != 0; ++i) {
        const char c = static_cast<char>(bytes[i]);
        // Bytes from 0x80 up become '?' whether char is signed (negative, below 0x20) or unsigned
        // (above 0x7E), so the text stays printable ASCII.
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Takes the word after the first "SN ": "RX SN 0042 B" gives "0042". Without that marker the whole
// identity serves as the serial.
std::string serialOf(const std::string& identity) {
    const auto at = identity.find("SN ");
    if (at == std::string::npos) return identity;
    std::string serial = identity.substr(at + 3);
    const auto end = serial.find(' ');
    return end == std::string::npos ? serial : serial.substr(0, end);
}

// Stands in as the value of an info key, so the key stays present and says why the read failed.
std::string failed(const CommandReply& reply) {
    return "not read (result " + std::to_string(reply.result) + ", length " + std::to_string(reply.length) + ")";
}

}  // namespace

// Shared by readIdentity and the library probe in find, so both derive the same serial from the
// same bytes.
ReceiverIdentity identityOf(const std::uint8_t* bytes, std::size_t length) {
    ReceiverIdentity id;
    id.identity = identityText(bytes, length);
    id.serial = serialOf(id.identity);
    return id;
}

// Needs a receiver whose session and library are both set, as it dereferences them unchecked.
ReceiverIdentity readIdentity(extio_client::Receiver& receiver, const std::string& pluginPath) {
    extio_client::ReceiverSession& s = *receiver.session;
    const CommandReply reply = s.command(extio_client::CMD_READ_IDENTITY);
    // A failed read leaves identity and serial empty; labelText then falls back to a fixed name.
    ReceiverIdentity id = reply.ok() ? identityOf(reply.buffer.data(), reply.buffer.size()) : ReceiverIdentity{};
    SoapySDR::Kwargs& info = id.info;
    info["identity"] = id.identity;
    info["serial"] = id.serial;
    info["plugin"] = pluginPath;
    info["module_version"] = VQR_VERSION;
    // The library file's build record: its version and the FPGA image it
    // sends ("placeholder": the build's stand-in, which a real receiver
    // refuses).
    const extio_client::BuildRecord record = extio_client::readBuildRecord(receiver.library->path());
    const extio_client::FpgaImageReport image = extio_client::describeFpgaImage(record);
    info["plugin_version"] = record.get("version");
    // A named file counts only if it was found; otherwise the built-in image is reported.
    info["fpga_image"] = !image.known                         ? "not known"
                         : image.file.empty() || image.fileMissing ? image.builtIn
                                                                   : "file " + image.file;
    info["fpga_image_placeholder"] = image.placeholderSent ? "true" : "false";

    CommandReply fw = s.command(extio_client::CMD_GET_FIRMWARE_VERSION);
    char text[64];
    // The second byte is padded to two digits: bytes 1 and 5 give "1.05".
    std::snprintf(text, sizeof text, "%u.%02u", fw.buffer[0], fw.buffer[1]);
    info["firmware_version"] = text;

    CommandReply rev = s.command(extio_client::CMD_READ_REVISION);
    if (rev.ok() && rev.length == 2) {
        // Both bytes are signed: 1 and 255 give "1.-1".
        std::snprintf(text, sizeof text, "%d.%d", static_cast<std::int8_t>(rev.buffer[0]),
                      static_cast<std::int8_t>(rev.buffer[1]));
        info["revision"] = text;
    } else {
        info["revision"] = failed(rev);
    }

    CommandReply gain = s.command(extio_client::CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) {
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(extio_client::readFloat32(gain.buffer.data())));
        info["gain_calibration_db"] = text;
    } else {
        info["gain_calibration_db"] = failed(gain);
    }

    CommandReply clock = s.command(extio_client::CMD_GET_CORRECTED_CLOCK);
    const std::int32_t corrected = extio_client::readInt32(clock.buffer.data());
    info["corrected_clock_hz"] = std::to_string(corrected);
    // Widened to 64 bits before subtracting, so the difference cannot overflow; it is negative
    // when the clock is below nominal.
    info["clock_correction_hz"] = std::to_string(static_cast<std::int64_t>(corrected) -
                                                 std::int64_t{vqr::NOMINAL_CLOCK_HZ});
    std::snprintf(text, sizeof text, "%.3f", clockCorrectionPpm(s));
    info["clock_correction_ppm"] = text;
    return id;
}

// Only the file name of the path is shown: an empty identity with /opt/x/radio.so gives "VQR2710
// via radio.so".
std::string labelText(const ReceiverIdentity& id, const std::string& pluginPath) {
    const std::string name = id.identity.empty() ? "VQR2710" : id.identity;
    return name + " via " + std::filesystem::path(pluginPath).filename().string();
}

double clockCorrectionPpm(extio_client::ReceiverSession& session) {
    CommandReply clock = session.command(extio_client::CMD_GET_CORRECTED_CLOCK);
    const double corrected = extio_client::readInt32(clock.buffer.data());
    if (corrected == 0.0) return 0.0;  // not opened far enough to know the clock
    const double nominal = vqr::NOMINAL_CLOCK_HZ;
    // With a nominal clock of 100,000,000 Hz, for example, 250 Hz above it would give 2.5.
    return (corrected - nominal) / nominal * 1e6;
}

}  // namespace vqrsoapy
