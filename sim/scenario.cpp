// SPDX-License-Identifier: MIT
// The scenario file: devices, memory, firmware, signal, pacing and faults
// of a simulated world, as JSON (format in docs/simulator.md).
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/byte_order.h"
#include "core/fpga_image.h"
#include "sim/json_document.h"
#include "sim/receiver.h"
#include "sim/sim.h"
#include "usb/transport.h"

namespace vqr::sim {

namespace {

using json = nlohmann::json;
using detail::JsonDocument;

// Endpoint types by their names in the file.
constexpr NamedCode<std::uint8_t> ENDPOINT_TYPES[] = {
    {PIPE_TYPE_CONTROL, "control"},
    {PIPE_TYPE_ISOCHRONOUS, "isochronous"},
    {PIPE_TYPE_BULK, "bulk"},
    {PIPE_TYPE_INTERRUPT, "interrupt"},
};

// Builds a Scenario from the parsed document, starting from the defaults. Each method takes a JSON
// value together with its path in the document, such as "/devices/0/speed", so that an error can
// name the place. The code after a doc.fail relies on it not returning.
class ScenarioReader {
public:
    // Keeps a reference to the document, which must outlive the reader. The directory is the
    // scenario file's own and serves readFile.
    ScenarioReader(const JsonDocument& document, std::string directory) : doc(document), folder(std::move(directory)) {}

    // A key left out keeps its default. A new key belongs both in the list passed to allowKeys and
    // among the reads below. The `contains` tests are needed because operator[] on a const json is
    // undefined for a missing key.
    Scenario read() {
        const json& root = doc.root();
        doc.expectObject(root, "");
        doc.allowKeys(root, "",
                      {"devices", "memory", "firmware", "statusByte", "fpgaLoaded", "fpgaImageFile", "pacing", "signal",
                       "controlFaults", "platformFaults"});
        Scenario s = defaultScenario();
        // The file's list replaces the default devices altogether, and an empty array gives a
        // world without devices. The memory below is instead patched over its default contents.
        if (root.contains("devices")) s.devices = devices(root["devices"], "/devices");
        if (root.contains("memory")) memory(root["memory"], "/memory", &s.memory);
        if (root.contains("firmware")) firmware(root["firmware"], "/firmware", &s);
        if (root.contains("statusByte")) s.statusByte = byte(root["statusByte"], "/statusByte");
        if (root.contains("fpgaLoaded")) s.fpgaLoaded = doc.boolean(root["fpgaLoaded"], "/fpgaLoaded");
        if (root.contains("fpgaImageFile")) {
            s.fpgaImage = readFile(doc.text(root["fpgaImageFile"], "/fpgaImageFile"), "/fpgaImageFile");
            // The loader compares the image byte by byte over exactly this length, so another size
            // is refused here. The closing byte that ends a load is not part of the file.
            if (s.fpgaImage.size() != FPGA_IMAGE_LENGTH)
                doc.fail("/fpgaImageFile", "the image must be " + std::to_string(FPGA_IMAGE_LENGTH) + " bytes, not " +
                                               std::to_string(s.fpgaImage.size()));
        }
        if (root.contains("pacing"))
            s.pacing = doc.choice(root["pacing"], "/pacing", PACINGS);
        if (root.contains("signal")) signal(root["signal"], "/signal", &s.signal);
        if (root.contains("controlFaults")) s.controlFaults = controlFaults(root["controlFaults"], "/controlFaults");
        if (root.contains("platformFaults"))
            s.platformFaults = platformFaults(root["platformFaults"], "/platformFaults");
        return s;
    }

private:
    // The range check comes before the cast, so 256 or -1 is an error and not a wrapped byte.
    std::uint8_t byte(const json& v, const std::string& p) const {
        return static_cast<std::uint8_t>(doc.integer(v, p, 0, 0xFF));
    }

    std::vector<DeviceConfig> devices(const json& list, const std::string& p) const {
        doc.expectArray(list, p);
        std::vector<DeviceConfig> out;
        // The element's index extends the path: the second device is reported under "/devices/1".
        for (std::size_t k = 0; k < list.size(); ++k) out.push_back(device(list[k], p + "/" + std::to_string(k)));
        return out;
    }

    // The interface path is either taken literally or built from the ids and the serial; mixing
    // the two is an error, since the literal path would hide the other values. Without any of them
    // the device gets the receiver's own ids and serial 1.
    DeviceConfig device(const json& d, const std::string& p) const {
        doc.expectObject(d, p);
        doc.allowKeys(d, p,
                      {"path", "vendorId", "productId", "serial", "upperCaseDigits", "openable", "initialisable",
                       "heldElsewhere", "speed", "maximumTransferSize", "endpoints"});
        DeviceConfig config;
        if (d.contains("path")) {
            if (d.contains("vendorId") || d.contains("productId") || d.contains("serial"))
                doc.fail(p + "/path", "give either a path or vendorId/productId/serial, not both");
            const std::string path = doc.text(d["path"], p + "/path");
            // The cast matters where char is signed: a byte such as 0xC3 would be negative there
            // and slip past the comparison.
            for (char c : path)
                if (static_cast<unsigned char>(c) >= 0x80) doc.fail(p + "/path", "an interface path is plain ASCII");
            // Copies one character per byte, which holds only because the loop above admits
            // nothing but ASCII.
            config.path.assign(path.begin(), path.end());
        } else {
            const auto vid =
                d.contains("vendorId") ? doc.integer(d["vendorId"], p + "/vendorId", 0, 0xFFFF) : RECEIVER_VENDOR_ID;
            const auto pid =
                d.contains("productId") ? doc.integer(d["productId"], p + "/productId", 0, 0xFFFF) : RECEIVER_PRODUCT_ID;
            const auto serial = d.contains("serial") ? doc.integer(d["serial"], p + "/serial", 0, 9999) : 1;
            const bool upper =
                d.contains("upperCaseDigits") && doc.boolean(d["upperCaseDigits"], p + "/upperCaseDigits");
            // The ranges given to doc.integer above make these casts lossless.
            config.path = devicePath(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                                     static_cast<int>(serial), upper);
        }
        if (d.contains("openable")) config.openable = doc.boolean(d["openable"], p + "/openable");
        if (d.contains("initialisable")) config.initialisable = doc.boolean(d["initialisable"], p + "/initialisable");
        if (d.contains("heldElsewhere")) config.heldElsewhere = doc.boolean(d["heldElsewhere"], p + "/heldElsewhere");
        if (d.contains("speed")) config.speed = byte(d["speed"], p + "/speed");
        if (d.contains("maximumTransferSize"))
            config.maximumTransferSize = static_cast<std::uint32_t>(
                doc.integer(d["maximumTransferSize"], p + "/maximumTransferSize", 1, UINT32_MAX));
        if (d.contains("endpoints")) {
            const json& list = d["endpoints"];
            doc.expectArray(list, p + "/endpoints");
            // A given list replaces the default endpoints rather than adding to them; an empty one
            // leaves the device with none.
            config.endpoints.clear();
            for (std::size_t k = 0; k < list.size(); ++k)
                config.endpoints.push_back(endpoint(list[k], p + "/endpoints/" + std::to_string(k)));
        }
        return config;
    }

    // Only the address is required; the other fields keep the defaults of EndpointConfig.
    EndpointConfig endpoint(const json& e, const std::string& p) const {
        doc.expectObject(e, p);
        doc.allowKeys(e, p, {"type", "address", "maximumPacketSize", "interval"});
        EndpointConfig config;
        if (e.contains("type")) config.type = doc.choice(e["type"], p + "/type", ENDPOINT_TYPES);
        if (!e.contains("address")) doc.fail(p, "an endpoint needs an address");
        config.address = byte(e["address"], p + "/address");
        if (e.contains("maximumPacketSize"))
            config.maximumPacketSize =
                static_cast<std::uint16_t>(doc.integer(e["maximumPacketSize"], p + "/maximumPacketSize", 0, 0xFFFF));
        if (e.contains("interval")) config.interval = byte(e["interval"], p + "/interval");
        return config;
    }

    // Writes over contents that are already there, so the vector must have its full size on entry.
    // The order is fixed here, whatever the order of keys in the file: fill first, then the named
    // records, then the raw bytes, so each later step can override an earlier one.
    void memory(const json& m, const std::string& p, std::vector<std::uint8_t>* memory) const {
        doc.expectObject(m, p);
        doc.allowKeys(
            m, p, {"fill", "identity", "measuredOffset", "clockCorrection", "gainCalibration", "revision", "bytes"});
        std::vector<std::uint8_t>& mem = *memory;
        // Stores the low byte first: -2, cast to unsigned by the callers, becomes FE FF FF FF.
        auto putLe32 = [&](std::size_t at, std::uint32_t v) { storeLittleEndian32(v, mem.data() + at); };
        if (m.contains("fill")) std::fill(mem.begin(), mem.end(), byte(m["fill"], p + "/fill"));
        if (m.contains("identity")) {
            const std::string identity = doc.text(m["identity"], p + "/identity");
            if (identity.size() > NV_IDENTITY_LENGTH) doc.fail(p + "/identity", "the identity record holds at most 32 bytes");
            // Clears the whole record first, so that a shorter identity is not followed by
            // leftovers of the fill or the default. Five characters leave 27 zero bytes; 32
            // characters fill the record with no terminating zero.
            std::fill_n(mem.begin() + NV_IDENTITY, NV_IDENTITY_LENGTH, std::uint8_t{0});
            std::memcpy(mem.data() + NV_IDENTITY, identity.data(), identity.size());
        }
        if (m.contains("measuredOffset"))
            putLe32(NV_MEASURED_OFFSET, static_cast<std::uint32_t>(
                                doc.integer(m["measuredOffset"], p + "/measuredOffset", INT32_MIN, INT32_MAX)));
        if (m.contains("clockCorrection"))
            putLe32(NV_CLOCK_CORRECTION, static_cast<std::uint32_t>(
                                doc.integer(m["clockCorrection"], p + "/clockCorrection", INT32_MIN, INT32_MAX)));
        // The number is narrowed to a float and its bit pattern stored, not its integer value: 1.0
        // becomes the bytes 00 00 80 3F.
        if (m.contains("gainCalibration"))
            putLe32(NV_GAIN_CALIBRATION, std::bit_cast<std::uint32_t>(
                                static_cast<float>(doc.number(m["gainCalibration"], p + "/gainCalibration"))));
        if (m.contains("revision")) {
            const json& r = m["revision"];
            doc.expectArray(r, p + "/revision");
            if (r.size() != 2) doc.fail(p + "/revision", "expected [integer part, tenths]");
            // Two signed bytes, the integer part first; -1 is stored as 0xFF.
            for (std::size_t k = 0; k < 2; ++k)
                mem[0x404C + k] =
                    static_cast<std::uint8_t>(doc.integer(r[k], p + "/revision/" + std::to_string(k), -128, 127));
        }
        if (m.contains("bytes")) {
            const json& list = m["bytes"];
            doc.expectArray(list, p + "/bytes");
            // Entries are applied in list order, so where two overlap the later one wins.
            for (std::size_t k = 0; k < list.size(); ++k) {
                const std::string q = p + "/bytes/" + std::to_string(k);
                doc.expectObject(list[k], q);
                doc.allowKeys(list[k], q, {"address", "hex"});
                if (!list[k].contains("address") || !list[k].contains("hex")) doc.fail(q, "expected address and hex");
                const auto address = doc.integer(list[k]["address"], q + "/address", 0, 0xFFFF);
                const std::vector<std::uint8_t> bytes = doc.hexBytes(list[k]["hex"], q + "/hex");
                // A run that passes the end of the memory continues at address 0, as the
                // receiver's own memory transfers do.
                for (std::size_t b = 0; b < bytes.size(); ++b)
                    mem[(static_cast<std::size_t>(address) + b) % SIM_MEMORY_BYTES] = bytes[b];
            }
        }
    }

    // Each number can be given alone; the other then keeps its default.
    void firmware(const json& f, const std::string& p, Scenario* s) const {
        doc.expectObject(f, p);
        doc.allowKeys(f, p, {"major", "minor"});
        if (f.contains("major")) s->firmwareMajor = byte(f["major"], p + "/major");
        if (f.contains("minor")) s->firmwareMinor = byte(f["minor"], p + "/minor");
    }

    // Updates the signal in place, so keys left out keep what `out` already holds. The check that
    // a replay has data must stay last, because it looks at the final source and bytes.
    void signal(const json& g, const std::string& p, SignalConfig* out) const {
        doc.expectObject(g, p);
        doc.allowKeys(g, p, {"source", "carriers", "noiseDbfs", "clockPpm", "seed", "replayFile", "replayHex"});
        if (g.contains("source"))
            out->source = doc.choice(g["source"], p + "/source", SIGNAL_SOURCES);
        if (g.contains("carriers")) {
            const json& list = g["carriers"];
            doc.expectArray(list, p + "/carriers");
            // The default carriers go as soon as the key is present, so an empty array means a
            // signal without carriers.
            out->carriers.clear();
            for (std::size_t k = 0; k < list.size(); ++k) {
                const std::string q = p + "/carriers/" + std::to_string(k);
                doc.expectObject(list[k], q);
                doc.allowKeys(list[k], q, {"frequencyHz", "levelDbfs"});
                if (!list[k].contains("frequencyHz") || !list[k].contains("levelDbfs"))
                    doc.fail(q, "a carrier needs frequencyHz and levelDbfs");
                const double level = doc.number(list[k]["levelDbfs"], q + "/levelDbfs");
                // Exactly 0 dBFS is allowed; only levels above it are refused. The check applies
                // to each carrier by itself, not to their sum.
                if (level > 0.0) doc.fail(q + "/levelDbfs", "a level above full scale (0 dBFS) would clip");
                out->carriers.push_back(Carrier{doc.number(list[k]["frequencyHz"], q + "/frequencyHz"), level});
            }
        }
        if (g.contains("noiseDbfs")) {
            // null stands for no noise. At -300 dBFS the amplitude is 1e-15 of full scale, so the
            // field can stay a plain number.
            out->noiseDbfs = g["noiseDbfs"].is_null() ? -300.0 : doc.number(g["noiseDbfs"], p + "/noiseDbfs");
            if (out->noiseDbfs > 0.0) doc.fail(p + "/noiseDbfs", "noise above full scale (0 dBFS) would clip");
        }
        if (g.contains("clockPpm")) out->clockPpm = doc.number(g["clockPpm"], p + "/clockPpm");
        // The field is an unsigned 64-bit number, but the file can give only its lower half, up to
        // INT64_MAX.
        if (g.contains("seed"))
            out->seed = static_cast<std::uint64_t>(doc.integer(g["seed"], p + "/seed", 0, INT64_MAX));
        // Tested before either is read, since both fill the same replay buffer and the second
        // would silently replace the first.
        if (g.contains("replayFile") && g.contains("replayHex"))
            doc.fail(p + "/replayHex", "give either replayFile or replayHex, not both");
        if (g.contains("replayHex")) out->replay = doc.hexBytes(g["replayHex"], p + "/replayHex");
        if (g.contains("replayFile"))
            out->replay = readFile(doc.text(g["replayFile"], p + "/replayFile"), p + "/replayFile");
        // Also catches an empty replay file. The error points at the source key if the file gives
        // one, otherwise at the signal object. Replay bytes under another source are accepted and
        // just stored.
        if (out->source == SignalSource::Replay && out->replay.empty())
            doc.fail(g.contains("source") ? p + "/source" : p, "a replay needs replayFile or replayHex with bytes");
    }

    // Relative names are resolved against the scenario file's directory, not the working
    // directory, so a scenario and its data files can move together. With folder "cases", "a.bin"
    // is read from "cases/a.bin".
    std::vector<std::uint8_t> readFile(const std::string& name, const std::string& p) const {
        // Covers both platforms' forms: a leading slash or backslash, or a drive letter as in
        // "C:".
        const bool absolute =
            !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
        const std::string path = absolute || folder.empty() ? name : folder + "/" + name;
        std::ifstream in(path, std::ios::binary);
        // Only a failure to open is reported here. An empty file gives an empty vector, which the
        // callers judge: the image by its length, the replay by having bytes.
        if (!in) doc.fail(p, "cannot read " + path);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Accepts a protocol name or a number. An unknown string that starts with REQ_ is reported as
    // a misspelt name; any other string goes on to the number check, which decides about it and
    // words the error.
    std::uint8_t request(const json& v, const std::string& p) const {
        if (v.is_string()) {
            const std::string name = v.get<std::string>();
            // Names are looked up in the receiver's own catalogue, so a request added there can be
            // named in scenario files without a change here.
            if (auto code = detail::requestCode(name)) return *code;
            if (name.rfind("REQ_", 0) == 0) doc.fail(p, "unknown request name \"" + name + "\"");
        }
        return byte(v, p);
    }

    // Builds the rules in file order, which counts: when two fire on one transfer, the later one's
    // reply count or byte holds. A fault whose request or value is unset matches any.
    std::vector<ControlFault> controlFaults(const json& list, const std::string& p) const {
        doc.expectArray(list, p);
        std::vector<ControlFault> out;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::string q = p + "/" + std::to_string(k);
            const json& f = list[k];
            doc.expectObject(f, q);
            doc.allowKeys(f, q, {"kind", "request", "value", "occurrence", "argument"});
            if (!f.contains("kind")) doc.fail(q, "a fault needs a kind");
            ControlFault fault;
            fault.kind = doc.choice(f["kind"], q + "/kind", CONTROL_FAULT_KINDS);
            if (f.contains("request")) fault.request = request(f["request"], q + "/request");
            if (f.contains("value"))
                fault.value = static_cast<std::uint16_t>(doc.integer(f["value"], q + "/value", 0, 0xFFFF));
            // 0 means each matching transfer; n means only the nth one.
            if (f.contains("occurrence"))
                fault.occurrence = static_cast<int>(doc.integer(f["occurrence"], q + "/occurrence", 0, INT32_MAX));
            // What the argument means depends on the kind: a short count reports it as the number
            // of bytes transferred, a reply byte uses its low eight bits (0x1FF gives 0xFF), and a
            // plain failure ignores it.
            if (f.contains("argument"))
                fault.argument = static_cast<std::uint32_t>(doc.integer(f["argument"], q + "/argument", 0, UINT32_MAX));
            out.push_back(fault);
        }
        return out;
    }

    // Like the control faults, but without a request or value to match on.
    std::vector<PlatformFault> platformFaults(const json& list, const std::string& p) const {
        doc.expectArray(list, p);
        std::vector<PlatformFault> out;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::string q = p + "/" + std::to_string(k);
            const json& f = list[k];
            doc.expectObject(f, q);
            doc.allowKeys(f, q, {"kind", "occurrence", "argument"});
            if (!f.contains("kind")) doc.fail(q, "a fault needs a kind");
            // The kind goes in as the first member of the initialiser, so it must stay the first
            // field of PlatformFault.
            PlatformFault fault{doc.choice(f["kind"], q + "/kind", PLATFORM_FAULT_KINDS)};
            if (f.contains("occurrence"))
                fault.occurrence = static_cast<int>(doc.integer(f["occurrence"], q + "/occurrence", 0, INT32_MAX));
            // A refused read takes this as its error code, with 0 giving the general failure; a
            // short read takes it as its byte count, limited to the length asked for.
            if (f.contains("argument"))
                fault.argument = static_cast<std::uint32_t>(doc.integer(f["argument"], q + "/argument", 0, UINT32_MAX));
            out.push_back(fault);
        }
        return out;
    }

    const JsonDocument& doc;
    // Empty when the scenario's path has no directory part; names are then used as they stand.
    std::string folder;
};

}  // namespace

std::optional<Scenario> loadScenarioFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = path + ":0: cannot open the scenario file";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Accepts both separators, so the last one of either kind ends the directory: "a/b\\c.json"
    // gives "a/b".
    const std::size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    try {
        // Inside the try because parsing can fail as well as reading. The document lives until the
        // reader is done, and the Scenario is returned by value.
        const JsonDocument doc(text.str());
        return ScenarioReader(doc, directory).read();
    } catch (const detail::DocumentError& e) {
        if (error != nullptr) *error = path + ":" + std::to_string(e.line) + ": " + e.what();
        return std::nullopt;
    }
}

}  // namespace vqr::sim
