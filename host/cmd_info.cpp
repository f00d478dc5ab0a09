// vqrhost info: what the receiver says about itself, one line per step.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/hex.h"
#include "host/host_error.h"
#include "host/receiver_open.h"
#include "host/report.h"
#include "host/status_names.h"

namespace vqrhost {

namespace {

int runInfo(const GlobalOptions& global) {
    Receiver rx = loadReceiver(global);
    std::FILE* out = stdout;
    printField(out, "plug-in", rx.library->path());
    printField(out, "identification", rx.id.name + ", model " + rx.id.model + ", type " + std::to_string(rx.id.type));
    std::fflush(out);

    const bool opened = rx.session->open();
    CommandReply open = rx.session->command(CMD_GET_OPEN_RESULT);
    printField(out, "open result", openResultText(readInt32(open.buffer.data())));
    if (!opened) {
        std::fflush(out);
        throw HostError(EXIT_NO_RECEIVER, "no receiver (OpenHW returned false)",
                        "connect the receiver and check its driver, or use the simulated library");
    }

    int failures = 0;
    auto failed = [&](const char* name, std::int32_t command, const CommandReply& reply) {
        printField(out, name, failureText(command, reply));
        ++failures;
    };

    CommandReply fw = rx.session->command(CMD_GET_FIRMWARE_VERSION);
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02u", fw.buffer[0], fw.buffer[1]);
    printField(out, "firmware version", version);

    CommandReply rev = rx.session->command(CMD_READ_REVISION);
    if (!rev.ok()) {
        failed("revision", CMD_READ_REVISION, rev);
    } else if (rev.length != 2) {
        printField(out, "revision", "not returned (result 1, length " + std::to_string(rev.length) + ")");
    } else {
        // Integer part and tenths, each a signed byte.
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d", static_cast<std::int8_t>(rev.buffer[0]),
                      static_cast<std::int8_t>(rev.buffer[1]));
        printField(out, "revision", std::string(text) + " (" + formatHexBytes(rev.buffer.data(), 2) + ")");
    }

    CommandReply identity = rx.session->command(CMD_READ_IDENTITY);
    if (!identity.ok()) {
        failed("identity", CMD_READ_IDENTITY, identity);
    } else {
        std::string text = formatHexBytes(identity.buffer.data(), 32);
        if (identity.length != 32) text += " (count " + std::to_string(identity.length) + ")";
        printField(out, "identity", text);
    }

    CommandReply gain = rx.session->command(CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) {
        printField(out, "gain calibration", decibelText(readFloat32(gain.buffer.data())));
    } else {
        failed("gain calibration", CMD_READ_GAIN_CALIBRATION, gain);
    }

    CommandReply clock = rx.session->command(CMD_GET_CORRECTED_CLOCK);
    printField(out, "corrected clock", std::to_string(readInt32(clock.buffer.data())) + " Hz");

    CommandReply status = rx.session->command(CMD_GET_DEVICE_STATUS);
    if (status.ok()) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(readInt32(status.buffer.data())));
        printField(out, "device status", text);
    } else {
        failed("device status", CMD_GET_DEVICE_STATUS, status);
    }
    std::fflush(out);
    rx.session->close();

    if (failures > 0) {
        throw HostError(EXIT_STEP_FAILED, std::to_string(failures) + " step(s) failed",
                        "see the lines marked failed; check the receiver's connection and try again");
    }
    return EXIT_OK;
}

}  // namespace

void addInfoCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    CLI::App* sub = app.add_subcommand(
        "info", "Identify the receiver and show its firmware, revision, identity, calibration and status");
    sub->footer(
        "Opens the receiver, prints one 'name: value' line per step and closes it again. A step that fails\n"
        "shows the command's result and length and the status code that the plug-in records for it.");
    sub->callback([&global, &run] { run = [&global] { return runInfo(global); }; });
}

}  // namespace vqrhost
