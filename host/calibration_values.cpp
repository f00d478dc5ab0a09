// SPDX-License-Identifier: MIT
#include "host/calibration_values.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "host/capture_info.h"
#include "host/hex.h"
#include "host/output_file.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// Formats with exactly the given number of decimals, for the limits and ppm values quoted in the
// refusal messages below.
std::string fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

}  // namespace

// Accepts the text only if strtod consumes all of it, so "3.5" passes while "3.5dB" and an empty
// string do not. A refusal returns nullopt with the reason in why; success leaves why untouched.
std::optional<float> parseGainCalibration(const std::string& text, std::string& why) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0') {
        why = "gain '" + text + "' is not a number of dB";
        return std::nullopt;
    }
    // strtod also reads "inf" and "nan", and turns an overflowing number into infinity. NaN has to
    // be caught here, because the range comparison below is false for it and would let it through.
    if (!std::isfinite(v)) {
        why = "gain '" + text + "' is not a finite number";
        return std::nullopt;
    }
    if (std::fabs(v) > GAIN_CALIBRATION_LIMIT_DB) {
        why = "gain " + text + " dB is outside the plausible range of -" + fixed(GAIN_CALIBRATION_LIMIT_DB, 0) +
              " to +" + fixed(GAIN_CALIBRATION_LIMIT_DB, 0) + " dB";
        return std::nullopt;
    }
    return static_cast<float>(v);
}

// The offset as a fraction of the LO, in millionths: 27 Hz at 27000000 Hz is 1 ppm. loHz must not
// be 0; parseMeasuredOffset rejects such values before calling.
double offsetPpm(std::int32_t offsetHz, std::int32_t loHz) {
    return static_cast<double>(offsetHz) / static_cast<double>(loHz) * 1e6;
}

std::optional<std::int32_t> parseMeasuredOffset(const std::string& text, std::int32_t loHz, std::string& why) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The 32-bit bounds also catch numbers too long for strtoll, which saturates at the ends of
    // the long long range. A fraction such as "12.5" fails because parsing stops at the point.
    if (text.empty() || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        why = "offset '" + text + "' is not a whole number of Hz";
        return std::nullopt;
    }
    if (loHz <= 0) {
        // A clock error moves a tone in proportion to its frequency: at 0 Hz not at all.
        why = "an offset measured at 0 Hz says nothing about the clock: give -f the LO at which it was measured";
        return std::nullopt;
    }
    const double ppm = offsetPpm(static_cast<std::int32_t>(v), loHz);
    if (std::fabs(ppm) > CLOCK_CORRECTION_LIMIT_PPM) {
        // The message also turns the limit into Hz at this LO, rounded down so that the quoted
        // figure stays within it: a limit of 100 ppm at 7055000 Hz would be 705.5 Hz, shown as
        // 705.
        why = "offset " + text + " Hz at " + std::to_string(loHz) + " Hz asks for a clock correction of " +
              fixed(ppm, 1) + " ppm, outside the plausible +-" + fixed(CLOCK_CORRECTION_LIMIT_PPM, 0) +
              " ppm (at this LO at most " + std::to_string(static_cast<long long>(
                                                  std::floor(CLOCK_CORRECTION_LIMIT_PPM * loHz / 1e6))) +
              " Hz)";
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

// Offset, gain, identity and revision stay empty when their command fails, so one failed read does
// not stop the others and saveCalibrationBackup can leave that entry out.
CurrentCalibration readCurrentCalibration(ReceiverSession& session) {
    CurrentCalibration c;
    CommandReply offset = session.command(CMD_READ_MEASURED_OFFSET);
    if (offset.ok()) c.measuredOffsetHz = readInt32(offset.buffer.data());
    CommandReply gain = session.command(CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) c.gainCalibrationDb = readFloat32(gain.buffer.data());
    c.correctedClockHz = readInt32(session.command(CMD_GET_CORRECTED_CLOCK).buffer.data());
    CommandReply identity = session.command(CMD_READ_IDENTITY);
    if (identity.ok()) {
        c.identity.emplace();
        std::copy_n(identity.buffer.begin(), 32, c.identity->begin());
    }
    CommandReply revision = session.command(CMD_READ_REVISION);
    // A revision counts only when the reply reports exactly two bytes; any other length leaves it
    // empty.
    if (revision.ok() && revision.length == 2) c.revision = std::array<std::uint8_t, 2>{revision.buffer[0], revision.buffer[1]};
    return c;
}

// Writes the values as JSON, each with its address and raw bytes in hex, most also in readable
// form. A value that was not read gets no entry, so it cannot be mistaken for a stored zero.
void saveCalibrationBackup(const std::string& path, const CurrentCalibration& c, const std::string& receiver) {
    using nlohmann::json;
    auto le = [](std::int32_t v) {
        std::uint8_t b[4];
        writeInt32(b, v);
        return formatHexBytes(b, 4);
    };
    json memory = json::array();
    if (c.identity) {
        memory.push_back({{"name", "identity"}, {"address", "0x4000"}, {"hex", formatHexBytes(c.identity->data(), 32)},
                          {"text", printableText(c.identity->data(), 32)}});
    }
    if (c.measuredOffsetHz) {
        memory.push_back({{"name", "measured offset"}, {"address", "0x4020"}, {"hex", le(*c.measuredOffsetHz)},
                          {"hz", *c.measuredOffsetHz}});
    }
    // The plug-in holds the correction read at open; it shows it only
    // added to the nominal clock.
    const auto correction =
        static_cast<std::int32_t>(std::int64_t{c.correctedClockHz} - std::int64_t{vqr::NOMINAL_CLOCK_HZ});
    // Derived, not read from memory, which the source field records: a corrected clock 50 Hz above
    // nominal gives 50. The subtraction is done in 64 bits so that it cannot overflow before the
    // result is narrowed.
    memory.push_back({{"name", "clock correction"}, {"address", "0x4024"}, {"hex", le(correction)}, {"hz", correction},
                      {"source", "corrected clock (Cmd_ExtIO 18) minus " + std::to_string(vqr::NOMINAL_CLOCK_HZ) +
                                     " Hz, as the plug-in read it at open"}});
    if (c.gainCalibrationDb) {
        std::uint8_t b[4];
        writeFloat32(b, *c.gainCalibrationDb);
        memory.push_back({{"name", "gain calibration"}, {"address", "0x4028"}, {"hex", formatHexBytes(b, 4)},
                          {"db", *c.gainCalibrationDb}});
    }
    if (c.revision) {
        memory.push_back({{"name", "revision"}, {"address", "0x404c"}, {"hex", formatHexBytes(c.revision->data(), 2)}});
    }
    json doc = {{"receiver", receiver}, {"saved", isoUtc(std::chrono::system_clock::now())}, {"memory", memory}};
    std::string text = doc.dump(2) + "\n";

    std::error_code ec;
    // Tested before OutputFile is given the path, so an earlier backup ends the save with an
    // error. With ec passed, a failed query does not throw but counts as absent, and the save goes
    // on.
    if (std::filesystem::exists(pathFromUtf8(path), ec)) {
        throw HostError(EXIT_OUTPUT, "the backup file '" + path + "' exists", "name another with --backup");
    }
    OutputFile out(path);
    out.write(text.data(), text.size());
    out.close();
}

std::string defaultBackupName() {
    const UtcTime u = utcTime(std::chrono::system_clock::now());
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 202503. The name resolves
    // to one second: a second backup within it gets the same name, which saveCalibrationBackup
    // refuses if the first file is there.
    std::snprintf(name, sizeof name, "vqr2710-calibration-%04d%02d%02dT%02d%02d%02dZ.json", u.fields.tm_year + 1900,
                  u.fields.tm_mon + 1, u.fields.tm_mday, u.fields.tm_hour, u.fields.tm_min, u.fields.tm_sec);
    return name;
}

}  // namespace vqrhost
