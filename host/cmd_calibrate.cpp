// SPDX-License-Identifier: MIT
// vqrhost calibrate: the receiver's calibration values - the measured
// tuning offset and the clock correction derived from it, the gain
// calibration, and whether the correction is applied. Values are checked
// before anything is opened; before a write to the receiver's memory the
// current values are saved to a file and the user confirms (or --yes).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/receiver_open.h"
#include "extio_client/status_names.h"
#include "host/calibration_values.h"
#include "host/commands.h"
#include "host/hardware_hint.h"
#include "host/report.h"
#include "host/units.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// The option text as typed. An empty string means the option was not given, and planCalibration
// and runCalibrate test for that before they use a field. Frequency, offset and gain stay text
// here so that the parsers called by planCalibration can check them and supply the reason for a
// refusal.
struct CalibrateOptions {
    std::string frequency;
    std::string offset;
    std::string gain;
    // Either "on" or "off", enforced by the IsMember check on the option; empty leaves the
    // receiver's setting alone.
    std::string correction;
    // Empty selects the name that defaultBackupName() makes.
    std::string backup;
    bool yes = false;
};

// The options, checked.
struct CalibratePlan {
    // LO in Hz. Given without an offset it only tunes the receiver.
    std::optional<std::int32_t> frequency;
    // In Hz, and set only when frequency is set too: planCalibration refuses an offset without its
    // LO, and confirmWrite dereferences both on the strength of that.
    std::optional<std::int32_t> offset;
    std::optional<float> gain;
    // Tests whether a value is present, not what it is, so an offset of 0 Hz still counts as a
    // write. Switching the clock correction does not count: on its own it runs with no backup and
    // no question.
    bool writes() const { return offset || gain; }
};

// Does not return, so planCalibration may use a parsed value on the next line without testing it
// again.
[[noreturn]] void badArgument(const std::string& what) {
    throw HostError(EXIT_USAGE, what, "run 'vqrhost calibrate --help' for the options and their ranges");
}

// Turns the text into values or throws the usage error. The frequency must be parsed first because
// the check of the offset depends on it. A parser that refuses its text returns no value and
// leaves the reason in why, which is read only in that case.
CalibratePlan planCalibration(const CalibrateOptions& o) {
    CalibratePlan p;
    std::string why;
    if (!o.frequency.empty()) {
        p.frequency = parseFrequencyHz(o.frequency, why);
        if (!p.frequency) badArgument(why);
    }
    if (!o.offset.empty()) {
        if (!p.frequency) badArgument("--offset needs -f: the LO frequency at which the offset was measured");
        // The LO is passed along because the same offset means a different clock error at each LO:
        // 100 ppm, the limit given in the help, is 1000 Hz at 10,000,000 Hz but only 100 Hz at
        // 1,000,000 Hz.
        p.offset = parseMeasuredOffset(o.offset, *p.frequency, why);
        if (!p.offset) badArgument(why);
    }
    if (!o.gain.empty()) {
        p.gain = parseGainCalibration(o.gain, why);
        if (!p.gain) badArgument(why);
    }
    return p;
}

// What will change, on standard error, and the user's answer from
// standard input; anything but y or yes (or no answer) declines.
void confirmWrite(const CalibratePlan& p, const CurrentCalibration& now, const std::string& backup) {
    std::fprintf(stderr, "vqrhost: about to write the receiver's non-volatile memory:\n");
    if (p.offset) {
        std::fprintf(stderr, "  measured offset %s -> %d Hz at %d Hz (clock correction about %+.2f ppm)\n",
                     now.measuredOffsetHz ? (std::to_string(*now.measuredOffsetHz) + " Hz").c_str() : "(unknown)",
                     *p.offset, *p.frequency, offsetPpm(*p.offset, *p.frequency));
    }
    if (p.gain) {
        std::fprintf(stderr, "  gain calibration %s -> %s\n",
                     now.gainCalibrationDb ? decibelText(*now.gainCalibrationDb).c_str() : "(unknown)",
                     decibelText(*p.gain).c_str());
    }
    std::fprintf(stderr, "  the current values are saved to %s first\nwrite? [y/N] ", backup.c_str());
    // The prompt does not end in a newline, so it is flushed before getline waits for the answer.
    std::fflush(stderr);
    std::string answer;
    // The comparison is exact: "Yes", "YES" or "y" followed by a space decline. End of input
    // declines as well, so a script with nothing on standard input has to give --yes.
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
        std::fprintf(stderr, "\n");
        // Thrown rather than returned, so that runCalibrate is left before the backup file is made
        // and before the clock correction is switched.
        throw HostError(EXIT_NOT_CONFIRMED, "not confirmed: nothing was written",
                        "answer y, or give --yes to write without asking");
    }
}

// The current values must be known before they can be kept.
void requireBackupable(const CalibratePlan& p, const CurrentCalibration& now) {
    // Only a value about to be replaced has to be readable: a gain that cannot be read does not
    // stop a write of the offset alone.
    if (p.offset && !now.measuredOffsetHz) {
        throw HostError(EXIT_STEP_FAILED,
                        "the current measured offset cannot be read (" + commandText(CMD_READ_MEASURED_OFFSET) +
                            " failed; the plug-in records " + statusText(STATUS_EEPROM_ERROR) +
                            "), so it cannot be saved before the write",
                        "check the receiver's connection; nothing was written");
    }
    if (p.gain && !now.gainCalibrationDb) {
        throw HostError(EXIT_STEP_FAILED,
                        "the current gain calibration cannot be read (" + commandText(CMD_READ_GAIN_CALIBRATION) +
                            " failed; the plug-in records " + statusText(STATUS_EEPROM_ERROR) +
                            "), so it cannot be saved before the write",
                        "check the receiver's connection; nothing was written");
    }
}

class Steps {
public:
    // Prints one line for each step and counts the failures instead of throwing, so that later
    // steps still run and runCalibrate can decide the exit code at the end. The stream is borrowed
    // and is not closed here.
    explicit Steps(std::FILE* out) : out_(out) {}
    void ok(const std::string& name, const std::string& value) { printField(out_, name, value); }
    void failed(const std::string& name, const std::string& value) {
        printField(out_, name, value);
        ++failures_;
    }
    // Goes through the other overload, so that a failed command is printed and counted once.
    void failed(const std::string& name, std::int32_t command, const CommandReply& reply) {
        failed(name, failureText(command, reply));
    }
    int failures() const { return failures_; }

private:
    std::FILE* out_;
    int failures_ = 0;
};

// Writes, then reads back even when the write failed, so that the report shows what the memory
// holds. One failed write can therefore count twice: once for the command and once for a read-back
// that differs.
void writeOffset(ReceiverSession& session, std::int32_t offset, Steps& steps) {
    std::uint8_t bytes[4];
    writeInt32(bytes, offset);
    CommandReply set = session.command(CMD_SET_MEASURED_OFFSET, bytes, 4);
    if (set.ok()) {
        steps.ok("offset written", std::to_string(offset) + " Hz (count " + std::to_string(set.length) + ")");
    } else {
        steps.failed("offset written", CMD_SET_MEASURED_OFFSET, set);
    }
    CommandReply back = session.command(CMD_READ_MEASURED_OFFSET);
    if (!back.ok()) {
        steps.failed("offset read back", CMD_READ_MEASURED_OFFSET, back);
    } else if (readInt32(back.buffer.data()) != offset) {
        // Shows the value found, so the user can tell an old value still in place from a damaged
        // one.
        steps.failed("offset read back", std::to_string(readInt32(back.buffer.data())) + " Hz, not the value written");
    } else {
        steps.ok("offset read back", std::to_string(readInt32(back.buffer.data())) + " Hz");
    }
}

// Follows the same steps as writeOffset, with the four bytes holding a float.
void writeGain(ReceiverSession& session, float gain, Steps& steps) {
    std::uint8_t bytes[4];
    writeFloat32(bytes, gain);
    CommandReply set = session.command(CMD_WRITE_GAIN_CALIBRATION, bytes, 4);
    if (set.ok()) {
        steps.ok("gain written", decibelText(gain) + " (count " + std::to_string(set.length) + ")");
    } else {
        steps.failed("gain written", CMD_WRITE_GAIN_CALIBRATION, set);
    }
    CommandReply back = session.command(CMD_READ_GAIN_CALIBRATION);
    if (!back.ok()) {
        steps.failed("gain read back", CMD_READ_GAIN_CALIBRATION, back);
    } else if (readFloat32(back.buffer.data()) != gain) {
        // The values are compared without a tolerance, since the float read back should be the one
        // that was sent.
        steps.failed("gain read back", decibelText(readFloat32(back.buffer.data())) + ", not the value written");
    } else {
        steps.ok("gain read back", decibelText(readFloat32(back.buffer.data())));
    }
}

// Sends one byte, 1 for on and 0 for off. When only the retune fails, the line still names the new
// setting, but the step counts as failed.
void switchCorrection(ReceiverSession& session, bool on, Steps& steps) {
    std::uint8_t byte = on ? 1 : 0;
    // The command always succeeds; its length says whether the retune did.
    CommandReply set = session.command(CMD_SET_CLOCK_CORRECTION, &byte, 1);
    if (set.length == 1) {
        steps.ok("clock correction", std::string(on ? "on" : "off") + ", retuned");
    } else {
        steps.failed("clock correction",
                     std::string(on ? "on" : "off") + ", retune " + failureText(CMD_SET_CLOCK_CORRECTION, set));
    }
}

// Where the receiver stands now.
void reportCurrent(ReceiverSession& session, Steps& steps) {
    // The values are read from the receiver again rather than taken from the plan, so the report
    // also holds after a failed write. With no options given, this is all the command does after
    // opening.
    CommandReply offset = session.command(CMD_READ_MEASURED_OFFSET);
    if (offset.ok()) {
        steps.ok("measured offset", std::to_string(readInt32(offset.buffer.data())) + " Hz");
    } else {
        steps.failed("measured offset", CMD_READ_MEASURED_OFFSET, offset);
    }
    CommandReply gain = session.command(CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) {
        steps.ok("gain calibration", decibelText(readFloat32(gain.buffer.data())));
    } else {
        steps.failed("gain calibration", CMD_READ_GAIN_CALIBRATION, gain);
    }
    CommandReply clock = session.command(CMD_GET_CORRECTED_CLOCK);
    steps.ok("corrected clock", std::to_string(readInt32(clock.buffer.data())) + " Hz");
}

int runCalibrate(const GlobalOptions& global, const CalibrateOptions& o) {
    const CalibratePlan p = planCalibration(o);

    Receiver rx = loadReceiver(global.plugin);
    openReceiver(rx, withoutHardwareHint());
    ReceiverSession& session = *rx.session;
    Steps steps(stdout);

    if (p.frequency) {
        // The correction is derived for the LO in use, and a retune uses it.
        if (session.setFrequency(*p.frequency) != 0) {
            // A failed tuning is counted and the run goes on; the exit code shows it at the end.
            steps.failed("tuning", "failed (SetHWLO returned 1; the plug-in records " + statusText(STATUS_TUNE_ERROR) + ")");
        } else {
            steps.ok("tuned", std::to_string(*p.frequency) + " Hz");
        }
    }

    if (p.writes()) {
        const CurrentCalibration now = readCurrentCalibration(session);
        // Checked before the question, so that the user is not asked to approve a write that could
        // not be backed up.
        requireBackupable(p, now);
        // The name is settled once, so that the prompt and the saved file agree; the default name
        // contains the time and could differ on a second call.
        const std::string backup = o.backup.empty() ? defaultBackupName() : o.backup;
        if (!o.yes) confirmWrite(p, now, backup);
        // Has to come before the first write, because afterwards the receiver no longer holds the
        // old values.
        saveCalibrationBackup(backup, now, hardwareText(rx.id));
        steps.ok("saved", backup);
        if (p.offset) writeOffset(session, *p.offset, steps);
        if (p.gain) writeGain(session, *p.gain, steps);
    }
    // Comes after the writes because switching retunes the receiver, and that retune should find
    // the new offset already stored.
    if (!o.correction.empty()) switchCorrection(session, o.correction == "on", steps);

    reportCurrent(session, steps);
    // Pushes the report out before the session closes and before the throw below, so that it comes
    // ahead of any error text.
    std::fflush(stdout);
    session.close();

    // For example, an offset write that fails and a read-back that then differs give "2 step(s)
    // failed".
    if (steps.failures() > 0) {
        throw HostError(EXIT_STEP_FAILED, std::to_string(steps.failures()) + " step(s) failed",
                        "see the lines marked failed; check the receiver's connection and try again");
    }
    return EXIT_OK;
}

}  // namespace

// The options live in a shared_ptr because CLI11 fills them in after this function has returned.
void addCalibrateCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App* sub = app.add_subcommand("calibrate", "Read and set the receiver's calibration");
    sub->add_option("-f,--frequency", o->frequency,
                    "Tune to this LO frequency in Hz first (needed with --offset: the offset's LO)");
    sub->add_option("--offset", o->offset,
                    "Store the measured tuning offset in Hz: where a known tone should be minus where it is seen "
                    "(a tone seen 70 Hz low needs +70). The clock correction derived from it must stay within "
                    "+-100 ppm")
        ->allow_extra_args(false);
    sub->add_option("--gain", o->gain, "Store the gain calibration in dB (-30 to +30), then read it back")
        ->allow_extra_args(false);
    sub->add_option("--clock-correction", o->correction, "Apply the stored clock correction (on) or not (off)")
        ->check(CLI::IsMember({"on", "off"}));
    sub->add_option("--backup", o->backup,
                    "Where to save the current values before a write (default: "
                    "vqr2710-calibration-<UTC time>.json here); an existing file is never replaced");
    sub->add_flag("-y,--yes", o->yes, "Write without asking for confirmation");
    sub->footer(
        "Without options it only reads: the measured offset, the gain calibration and the corrected clock.\n"
        "The values live in the receiver's memory; a clock correction takes effect at the next tuning.\n"
        "Before --offset or --gain writes, the current values are saved to the backup file and the change\n"
        "is shown for confirmation (exit code 10 when it is declined).");
    // Parsing does not run the command. The callback only stores it in run, to be called once
    // parsing is done. global and run are captured by reference, so both must outlive the parse,
    // and global the command as well.
    sub->callback([&global, &run, o] { run = [&global, o] { return runCalibrate(global, *o); }; });
}

}  // namespace vqrhost
