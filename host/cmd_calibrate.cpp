// vqrhost calibrate: the receiver's calibration values - the measured
// tuning offset and the clock correction derived from it, the gain
// calibration, and whether the correction is applied.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/receiver_open.h"
#include "host/report.h"
#include "host/units.h"

namespace vqrhost {

namespace {

struct CalibrateOptions {
    std::string frequency;
    std::optional<std::int32_t> offset;
    std::optional<float> gain;
    std::string correction;
};

[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost calibrate --help' for the options");
}

int runCalibrate(const GlobalOptions& global, const CalibrateOptions& o) {
    std::optional<std::int32_t> frequency;
    if (!o.frequency.empty()) {
        frequency = parseFrequencyHz(o.frequency);
        if (!frequency) badArgument("frequency '" + o.frequency + "' is not a whole number of Hz from 1 to 2147483647");
    }
    if (o.offset && !frequency) {
        badArgument("--offset needs -f: the LO frequency at which the offset was measured");
    }

    Receiver rx = loadReceiver(global);
    openReceiver(rx);
    ReceiverSession& session = *rx.session;
    std::FILE* out = stdout;
    int failures = 0;
    auto failed = [&](const char* name, std::int32_t command, const CommandReply& reply) {
        printField(out, name, failureText(command, reply));
        ++failures;
    };

    if (frequency) {
        // The correction is derived for the LO in use, and a retune uses it.
        if (session.setFrequency(*frequency) != 0) {
            printField(out, "tuning", "failed (SetHWLO returned 1; the plug-in records STATUS_TUNE_ERROR (11))");
            ++failures;
        } else {
            printField(out, "tuned", std::to_string(*frequency) + " Hz");
        }
    }

    if (o.offset) {
        std::uint8_t bytes[4];
        writeInt32(bytes, *o.offset);
        CommandReply set = session.command(CMD_SET_MEASURED_OFFSET, bytes, 4);
        if (set.ok()) {
            printField(out, "offset written", std::to_string(*o.offset) + " Hz (count " + std::to_string(set.length) + ")");
        } else {
            failed("offset written", CMD_SET_MEASURED_OFFSET, set);
        }
        CommandReply back = session.command(CMD_READ_MEASURED_OFFSET);
        if (!back.ok()) {
            failed("offset read back", CMD_READ_MEASURED_OFFSET, back);
        } else if (readInt32(back.buffer.data()) != *o.offset) {
            printField(out, "offset read back",
                       std::to_string(readInt32(back.buffer.data())) + " Hz, not the value written");
            ++failures;
        } else {
            printField(out, "offset read back", std::to_string(readInt32(back.buffer.data())) + " Hz");
        }
    }

    if (o.gain) {
        std::uint8_t bytes[4];
        writeFloat32(bytes, *o.gain);
        CommandReply set = session.command(CMD_WRITE_GAIN_CALIBRATION, bytes, 4);
        if (set.ok()) {
            printField(out, "gain written", decibelText(*o.gain) + " (count " + std::to_string(set.length) + ")");
        } else {
            failed("gain written", CMD_WRITE_GAIN_CALIBRATION, set);
        }
        CommandReply back = session.command(CMD_READ_GAIN_CALIBRATION);
        if (!back.ok()) {
            failed("gain read back", CMD_READ_GAIN_CALIBRATION, back);
        } else if (readFloat32(back.buffer.data()) != *o.gain) {
            printField(out, "gain read back", decibelText(readFloat32(back.buffer.data())) + ", not the value written");
            ++failures;
        } else {
            printField(out, "gain read back", decibelText(readFloat32(back.buffer.data())));
        }
    }

    if (!o.correction.empty()) {
        std::uint8_t on = o.correction == "on" ? 1 : 0;
        // The command always succeeds; its length says whether the retune did.
        CommandReply set = session.command(CMD_SET_CLOCK_CORRECTION, &on, 1);
        if (set.length == 1) {
            printField(out, "clock correction", std::string(on ? "on" : "off") + ", retuned");
        } else {
            printField(out, "clock correction",
                       std::string(on ? "on" : "off") + ", retune " + failureText(CMD_SET_CLOCK_CORRECTION, set));
            ++failures;
        }
    }

    // Where the receiver stands now.
    CommandReply offset = session.command(CMD_READ_MEASURED_OFFSET);
    if (offset.ok()) {
        printField(out, "measured offset", std::to_string(readInt32(offset.buffer.data())) + " Hz");
    } else {
        failed("measured offset", CMD_READ_MEASURED_OFFSET, offset);
    }
    CommandReply gain = session.command(CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) {
        printField(out, "gain calibration", decibelText(readFloat32(gain.buffer.data())));
    } else {
        failed("gain calibration", CMD_READ_GAIN_CALIBRATION, gain);
    }
    CommandReply clock = session.command(CMD_GET_CORRECTED_CLOCK);
    printField(out, "corrected clock", std::to_string(readInt32(clock.buffer.data())) + " Hz");
    std::fflush(out);
    session.close();

    if (failures > 0) {
        throw HostError(EXIT_STEP_FAILED, std::to_string(failures) + " step(s) failed",
                        "see the lines marked failed; check the receiver's connection and try again");
    }
    return EXIT_OK;
}

}  // namespace

void addCalibrateCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* sub = app.add_subcommand("calibrate", "Read and set the receiver's calibration");
    sub->add_option("-f,--frequency", o->frequency,
                    "Tune to this LO frequency in Hz first (needed with --offset: the offset's LO)");
    sub->add_option("--offset", o->offset,
                    "Store the measured tuning offset in Hz (signed) and derive the clock correction from it, "
                    "then read it back");
    sub->add_option("--gain", o->gain, "Store the gain calibration in dB, then read it back");
    sub->add_option("--clock-correction", o->correction, "Apply the stored clock correction (on) or not (off)")
        ->check(CLI::IsMember({"on", "off"}));
    sub->footer(
        "Without options it only reads: the measured offset, the gain calibration and the corrected clock.\n"
        "The values live in the receiver's memory; a clock correction takes effect at the next tuning.");
    sub->callback([&global, &run, o] { run = [&global, o] { return runCalibrate(global, *o); }; });
}

}  // namespace vqrhost
