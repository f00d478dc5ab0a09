// SPDX-License-Identifier: MIT
// vqrhost info: what the receiver says about itself, one "name: value" line
// per step, or one JSON object (--json) for scripts. A step that fails or
// whose answer cannot be trusted is shown as such and makes the exit code
// 1; the other steps still run.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "extio_client/build_record.h"
#include "extio_client/exit_codes.h"
#include "dsp/rates.h"
#include "extio_client/host_error.h"
#include "extio_client/offered_rates.h"
#include "extio_client/receiver_open.h"
#include "extio_client/status_names.h"
#include "host/commands.h"
#include "host/hardware_hint.h"
#include "host/hex.h"
#include "host/report.h"
#include "host/units.h"

namespace vqrhost {
using namespace extio_client;

namespace {

using nlohmann::json;

// The steps' results, as lines and as JSON at once.
class InfoReport {
public:
    void field(const std::string& name, const std::string& text, const std::string& key, json value) {
        line(name, text);
        doc_[key] = std::move(value);
    }
    // A line whose value the JSON already holds under another field.
    void line(const std::string& name, const std::string& text) { lines_.push_back({name, text}); }
    void failed(const std::string& name, const std::string& key, const std::string& text) {
        field(name, text, key, nullptr);
        doc_["failures"].push_back(name + ": " + text);
    }
    std::size_t failures() const { return doc_.contains("failures") ? doc_["failures"].size() : 0; }
    void print(std::FILE* out, bool asJson) const {
        if (asJson) {
            std::fprintf(out, "%s\n", doc_.dump(2).c_str());
        } else {
            for (const auto& [name, text] : lines_) printField(out, name, text);
        }
        std::fflush(out);
    }

private:
    std::vector<std::pair<std::string, std::string>> lines_;
    json doc_ = json::object();
};

// InitHW gives the model as text; scripts get it as the number it is, like
// the type (null for a library whose model is not a whole number).
json modelNumber(const std::string& model) {
    const WholeNumber n = parseWholeNumber(model);
    if (n.kind != WholeNumber::Kind::Whole || model.find_first_not_of("0123456789") != std::string::npos) {
        return nullptr;
    }
    return n.value;
}

void firmware(ReceiverSession& session, InfoReport& r) {
    CommandReply fw = session.command(CMD_GET_FIRMWARE_VERSION);
    // The plug-in reads the version at OpenHW and gives 00 00 when that
    // read failed; no receiver has version 0.00.
    if (fw.buffer[0] == 0 && fw.buffer[1] == 0) {
        r.failed("firmware version", "firmwareVersion",
                 "not known (the plug-in reports 0.00, which it also gives when the version read at OpenHW failed)");
        return;
    }
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02u", fw.buffer[0], fw.buffer[1]);
    r.field("firmware version", version, "firmwareVersion", version);
}

void revision(ReceiverSession& session, InfoReport& r) {
    CommandReply rev = session.command(CMD_READ_REVISION);
    if (!rev.ok()) return r.failed("revision", "revision", failureText(CMD_READ_REVISION, rev));
    if (rev.length != 2) {
        return r.failed("revision", "revision", "not returned (result 1, length " + std::to_string(rev.length) + ")");
    }
    // Integer part and tenths, each a signed byte.
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", static_cast<std::int8_t>(rev.buffer[0]),
                  static_cast<std::int8_t>(rev.buffer[1]));
    const std::string hex = formatHexBytes(rev.buffer.data(), 2);
    r.field("revision", std::string(text) + " (" + hex + ")", "revision", {{"value", text}, {"hex", hex}});
}

void identity(ReceiverSession& session, InfoReport& r) {
    CommandReply id = session.command(CMD_READ_IDENTITY);
    if (!id.ok()) return r.failed("identity", "identity", failureText(CMD_READ_IDENTITY, id));
    const std::string text = printableText(id.buffer.data(), 32);
    const std::string hex = formatHexBytes(id.buffer.data(), 32);
    std::string count = id.length != 32 ? " (count " + std::to_string(id.length) + ")" : "";
    r.field("identity", text + count, "identity", {{"text", text}, {"hex", hex}, {"count", id.length}});
    r.line("identity bytes", hex);
}

void calibration(ReceiverSession& session, InfoReport& r) {
    CommandReply gain = session.command(CMD_READ_GAIN_CALIBRATION);
    if (gain.ok()) {
        const float db = readFloat32(gain.buffer.data());
        r.field("gain calibration", decibelText(db), "gainCalibrationDb", db);
    } else {
        r.failed("gain calibration", "gainCalibrationDb", failureText(CMD_READ_GAIN_CALIBRATION, gain));
    }
    CommandReply clock = session.command(CMD_GET_CORRECTED_CLOCK);
    const std::int32_t hz = readInt32(clock.buffer.data());
    r.field("corrected clock", std::to_string(hz) + " Hz", "correctedClockHz", hz);
}

void deviceStatus(ReceiverSession& session, InfoReport& r) {
    CommandReply status = session.command(CMD_GET_DEVICE_STATUS);
    if (!status.ok()) return r.failed("device status", "deviceStatus", failureText(CMD_GET_DEVICE_STATUS, status));
    const auto byte = static_cast<unsigned>(readInt32(status.buffer.data()));
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    r.field("device status", text, "deviceStatus", byte);
}

// What the library file's build record says: its version and the FPGA
// image it sends, so that a library built with the placeholder says so
// before the receiver refuses it.
void build(const Receiver& rx, InfoReport& r) {
    const std::string& libraryPath = rx.library->path();
    const BuildRecord record = readBuildRecord(libraryPath);
    const std::string version = record.get("version");
    r.field("plug-in version", version.empty() ? "not known" : version, "pluginVersion",
            version.empty() ? json(nullptr) : json(version));
    const FpgaImageReport image = describeFpgaImage(record);
    json doc = {{"builtIn", image.known ? json(image.builtIn) : json(nullptr)},
                {"builtInSha256", image.builtInSha256.empty() ? json(nullptr) : json(image.builtInSha256)},
                {"file", image.file.empty() ? json(nullptr) : json(image.file)},
                {"fileSource", image.fileSource.empty() ? json(nullptr) : json(image.fileSource)},
                {"fileMissing", image.fileMissing},
                {"placeholder", image.placeholderSent}};
    r.field("fpga image", image.text(usesSimulatedLibrary(rx)), "fpgaImage", std::move(doc));
}

// The rates a capture may ask for (-s): each with its band, decimation
// and passband.
void sampleRates(InfoReport& r) {
    json rates = json::array();
    for (const vqrdsp::RateChoice& c : vqrdsp::offeredRates()) {
        rates.push_back({{"rate", c.outputRate},
                         {"band", c.bandA ? "A" : "B"},
                         {"decimation", c.factor},
                         {"bandwidthHz", vqrdsp::passbandHz(c)}});
    }
    r.field("sample rates", offeredRatesText(), "sampleRates", std::move(rates));
}

int runInfo(const GlobalOptions& global, bool asJson) {
    Receiver rx = loadReceiver(global.plugin);
    std::FILE* out = stdout;
    InfoReport r;
    r.field("plug-in", rx.library->path(), "plugin", rx.library->path());
    build(rx, r);
    r.field("identification", rx.id.name + ", model " + rx.id.model + ", type " + std::to_string(rx.id.type),
            "identification", {{"name", rx.id.name}, {"model", modelNumber(rx.id.model)}, {"type", rx.id.type}});
    sampleRates(r);

    const bool opened = rx.session->open();
    CommandReply open = rx.session->command(CMD_GET_OPEN_RESULT);
    const std::int32_t result = readInt32(open.buffer.data());
    // The record must not read as a success when OpenHW said otherwise.
    const std::string resultText =
        !opened && result == vqr::OPEN_OK ? openResultText(result) + ", yet OpenHW returned false" : openResultText(result);
    r.field("open result", resultText, "openResult", {{"value", result}, {"name", openResultText(result)}});
    if (!opened) {
        r.print(out, asJson);
        throw HostError(EXIT_NO_RECEIVER, "no receiver",
                        noReceiverAdvice(rx, withoutHardwareHint()) + " (OpenHW returned false)");
    }

    firmware(*rx.session, r);
    revision(*rx.session, r);
    identity(*rx.session, r);
    calibration(*rx.session, r);
    deviceStatus(*rx.session, r);
    rx.session->close();
    r.print(out, asJson);

    if (r.failures() > 0) {
        throw HostError(EXIT_STEP_FAILED, std::to_string(r.failures()) + " step(s) failed",
                        "see the steps shown as failed or not known; check the receiver's connection and try again");
    }
    return EXIT_OK;
}

}  // namespace

void addInfoCommand(CLI::App& app, const GlobalOptions& global, Runner& run) {
    auto asJson = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand(
        "info", "Identify the receiver and show its sample rates, firmware, revision, identity, calibration and status");
    sub->add_flag("--json", *asJson, "Print one JSON object instead of the lines (failed steps are null)");
    sub->footer(
        "Opens the receiver, prints one 'name: value' line per step and closes it again. A step that fails\n"
        "shows the command's result and length and the status code that the plug-in records for it.\n"
        "The plug-in's exports offer no choice of receiver: it opens the first one it finds.");
    sub->callback([&global, &run, asJson] { run = [&global, asJson] { return runInfo(global, *asJson); }; });
}

}  // namespace vqrhost
