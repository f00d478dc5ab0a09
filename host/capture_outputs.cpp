// SPDX-License-Identifier: MIT
#include "host/capture_outputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"

namespace vqrhost {
using namespace extio_client;

// Decides what each output of a capture is, then creates the outputs and feeds them all the same
// samples and annotations. plan settles path, format and sample type, refuseOverwrite looks for
// files already there, and open builds one writer per target in outputs_, which the later calls
// share. Writing, annotating, checkpoint and finish go through eachHealthy, so an output that has
// failed or lost its reader is passed over from then on. descriptions and failures read the state
// this leaves, and discard empties it.
std::optional<FileFormat> parseFormat(const std::string& name) {
    std::string n = vqr::asciiLower(name);
    if (n == "wav" || n == "rf64") return FileFormat::Wav;
    if (n == "sigmf") return FileFormat::Sigmf;
    if (n == "raw" || n == "cf32" || n == "cs16" || n == "cs8") return FileFormat::Raw;
    return std::nullopt;
}

std::optional<FileFormat> formatFromPath(const std::string& path) {
    if (path == "-") return FileFormat::Raw;
    std::string p = vqr::asciiLower(path);
    if (p.ends_with(".wav") || p.ends_with(".rf64")) return FileFormat::Wav;
    if (p.ends_with(".sigmf") || p.ends_with(".sigmf-meta") || p.ends_with(".sigmf-data")) return FileFormat::Sigmf;
    // .raw and .iq are raw here but unknown to rawTypeFromPath: rec.iq gets its sample type from
    // --type, or cf32 without one.
    for (const char* ext : {".cf32", ".cs16", ".ci16", ".sc16", ".cs8", ".ci8", ".sc8", ".raw", ".iq"}) {
        if (p.ends_with(ext)) return FileFormat::Raw;
    }
    return std::nullopt;
}

std::optional<SampleType> rawTypeFromPath(const std::string& path) {
    std::string p = vqr::asciiLower(path);
    if (p.ends_with(".cf32")) return SampleType::Cf32;
    for (const char* ext : {".cs16", ".ci16", ".sc16"}) {
        if (p.ends_with(ext)) return SampleType::Cs16;
    }
    for (const char* ext : {".cs8", ".ci8", ".sc8"}) {
        if (p.ends_with(ext)) return SampleType::Cs8;
    }
    return std::nullopt;
}

namespace {

// What an existing path that is not a regular file is, for a message.
const char* kindOf(const std::filesystem::file_status& status) {
    switch (status.type()) {
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block: return "a device";
        case std::filesystem::file_type::fifo: return "a pipe";
        case std::filesystem::file_type::directory: return "a folder";
        // Sockets and the like land here. A regular file does not, as the caller has skipped it
        // already.
        default: return "not a file";
    }
}

// A SigMF output makes two files named after the path, and replaces its
// metadata by renaming over it: named after a device, a pipe or a folder it
// would put them beside it (/dev/full.sigmf-meta) or rename over one.
void refuseOddSigmfNames(const std::string& path) {
    const std::string base = sigmfBase(path);
    for (const std::string& name : {path, base + ".sigmf-meta", base + ".sigmf-data"}) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(pathFromUtf8(name), ec);
        // A name that does not exist yet, or cannot be looked up, passes. status follows links, so
        // a link is judged by what it points to.
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) continue;
        throw HostError(EXIT_USAGE,
                        "'" + name + "' is " + kindOf(status) + ", not a regular file: a SigMF output writes " +
                            base + ".sigmf-meta and " + base + ".sigmf-data",
                        "give the SigMF output a file name (rec.sigmf), or write raw samples to a device or pipe");
    }
}

}  // namespace

std::vector<CaptureOutputs::Target> CaptureOutputs::plan(const std::vector<std::string>& paths,
                                                         std::optional<FileFormat> forced,
                                                         std::optional<SampleType> type) {
    std::vector<Target> targets;
    int stdoutCount = 0;
    for (const auto& path : paths) {
        // A forced format wins over the name for every path: with --format raw, rec.wav is written
        // as raw samples.
        std::optional<FileFormat> format = forced ? forced : formatFromPath(path);
        if (!format) {
            throw HostError(EXIT_USAGE, "cannot tell the file format of '" + path + "'",
                            "name it .wav, .sigmf, .cf32, .cs16 or .cs8, or give --format wav|sigmf|raw");
        }
        if (path == "-") {
            if (*format != FileFormat::Raw) {
                throw HostError(EXIT_USAGE, "only raw samples can go to standard output",
                                "use --format raw with -o -, or write WAV and SigMF to files");
            }
            // Counted apart from the duplicate check below, which leaves "-" out.
            if (++stdoutCount > 1) {
                throw HostError(EXIT_USAGE, "standard output named twice", "give -o - once");
            }
        }
        // Refused only when a type was asked for. Without one, WAV falls to the cf32 default
        // further down, which is what it writes.
        if (*format == FileFormat::Wav && type && *type != SampleType::Cf32) {
            throw HostError(EXIT_USAGE, "'" + path + "' is WAV, which is written as float32",
                            "--type " + std::string(sampleTypeName(*type)) +
                                " applies to SigMF and raw outputs; name the file .sigmf or ." +
                                sampleTypeName(*type));
        }
        if (*format == FileFormat::Sigmf) refuseOddSigmfNames(path);
        // Two writers on one file would interleave their bytes.
        std::string key = *format == FileFormat::Sigmf ? sigmfBase(path) + ".sigmf" : path;
        // SigMF targets are compared by the base that their two files are named after, other
        // targets by the path itself. Only earlier targets are in the list, so a path is not
        // compared with itself.
        for (const auto& t : targets) {
            std::string other = t.format == FileFormat::Sigmf ? sigmfBase(t.path) + ".sigmf" : t.path;
            if (other == key && path != "-") {
                throw HostError(EXIT_USAGE, "'" + path + "' is named twice", "give each output once");
            }
        }
        // With --type cs16, rec.sigmf and rec.raw become cs16 and rec.cs8 is refused below.
        // Without --type, rec.cs8 becomes cs8 and rec.raw becomes cf32.
        SampleType chosen = type.value_or(SampleType::Cf32);
        if (*format == FileFormat::Raw) {
            const std::optional<SampleType> named = rawTypeFromPath(path);
            if (named && type && *named != *type) {
                throw HostError(EXIT_USAGE,
                                "'" + path + "' names " + sampleTypeName(*named) + " samples, not " +
                                    sampleTypeName(*type),
                                "name the file ." + std::string(sampleTypeName(*type)) + " or leave out --type");
            }
            if (named) chosen = *named;
        }
        targets.push_back({path, *format, chosen});
    }
    return targets;
}

std::vector<std::string> CaptureOutputs::filesOf(const Target& t) {
    // Standard output has no file, so refuseOverwrite finds nothing to check for it.
    if (t.path == "-") return {};
    if (t.format == FileFormat::Sigmf) return {sigmfBase(t.path) + ".sigmf-meta", sigmfBase(t.path) + ".sigmf-data"};
    return {t.path};
}

void CaptureOutputs::refuseOverwrite(const std::vector<Target>& targets) {
    for (const auto& t : targets) {
        for (const auto& file : filesOf(t)) {
            std::error_code ec;
            // Devices and pipes are written to, never replaced.
            if (std::filesystem::is_regular_file(pathFromUtf8(file), ec)) {
                throw HostError(EXIT_OUTPUT, "'" + file + "' exists",
                                "give --force to replace it, or choose another name");
            }
        }
    }
}

void CaptureOutputs::open(const std::vector<Target>& targets, const CaptureInfo& info) {
    try {
        for (const auto& t : targets) {
            switch (t.format) {
                case FileFormat::Wav:
                    // The writer is built in place inside the variant, so it need not be movable.
                    // The unique_ptr keeps it at one address while outputs_ grows. WAV takes no
                    // sample type, since plan lets only float32 through.
                    outputs_.push_back({std::make_unique<Writer>(std::in_place_type<WavWriter>, t.path, info), {}});
                    break;
                case FileFormat::Sigmf:
                    outputs_.push_back(
                        {std::make_unique<Writer>(std::in_place_type<SigmfWriter>, t.path, info, t.type), {}});
                    break;
                case FileFormat::Raw:
                    outputs_.push_back({std::make_unique<Writer>(std::in_place_type<RawWriter>, t.path, t.type), {}});
                    break;
            }
        }
    } catch (const HostError&) {
        // An output that was never written leaves no header-only file.
        discard();
        // Rethrown once outputs_ is empty again, so the caller gets the first error. discard
        // covers the outputs built before the failing one, which itself never entered outputs_.
        throw;
    }
}

void CaptureOutputs::discard() noexcept {
    // The names are gathered first because only the writers know them, and the writers are gone
    // once outputs_ is cleared. Removal comes after that, as some systems refuse to delete a file
    // that is still open.
    std::vector<std::string> made;
    for (auto& o : outputs_) {
        for (const auto& f : std::visit([](const auto& w) { return w.files(); }, *o.writer)) {
            if (f != "-") made.push_back(f);
        }
    }
    outputs_.clear();  // closes the files
    for (const auto& f : made) {
        std::error_code ec;
        // The test for a regular file keeps a device or pipe that was written to from being
        // deleted.
        if (std::filesystem::is_regular_file(pathFromUtf8(f), ec)) std::filesystem::remove(pathFromUtf8(f), ec);
        // A .part file beside the output goes too. Removing one that does not exist is not an
        // error, and other errors end in ec, which is ignored.
        std::filesystem::remove(pathFromUtf8(f + ".part"), ec);
    }
}

template <typename Op>
void CaptureOutputs::eachHealthy(Op op) {
    // Only ReaderGone and HostError are absorbed in this loop; another kind of exception goes
    // through to the caller. The order is that of the targets given to open.
    for (auto& o : outputs_) {
        // Neither mark of an ended output is ever cleared, so an output that drops out stays out,
        // finish included.
        if (!o.healthy()) continue;
        try {
            std::visit(op, *o.writer);
        } catch (const ReaderGone&) {
            o.readerGone = true;
            // This runs inside the handler, so an exception from salvage would not be caught here
            // and would keep the outputs after it from being served.
            std::visit([](auto& w) { w.salvage(); }, *o.writer);
        } catch (const HostError& e) {
            // The text is also the mark: healthy() takes a non-empty failure as failed, and
            // descriptions and failures show it.
            o.failure = e.what();
            std::visit([](auto& w) { w.salvage(); }, *o.writer);
        }
    }
}

void CaptureOutputs::write(const float* iq, std::size_t samples) {
    eachHealthy([&](auto& writer) { writer.write(iq, samples); });
}

void CaptureOutputs::addMarker(std::uint64_t sample) {
    eachHealthy([&](auto& writer) { writer.addMarker(sample); });
}

void CaptureOutputs::addNonSignal(std::uint64_t start, std::uint64_t count) {
    eachHealthy([&](auto& writer) { writer.addNonSignal(start, count); });
}

void CaptureOutputs::addGap(std::uint64_t at, std::uint64_t skipped, bool dropped) {
    eachHealthy([&](auto& writer) { writer.addGap(at, skipped, dropped); });
}

void CaptureOutputs::checkpoint() {
    eachHealthy([](auto& writer) { writer.checkpoint(); });
}

void CaptureOutputs::finish() {
    // An error while finishing marks the output failed like a write error does, so the results are
    // to be read after this call.
    eachHealthy([](auto& writer) { writer.finish(); });
}

bool CaptureOutputs::anyHealthy() const {
    // False when there are no outputs at all, as before open or after discard.
    return std::any_of(outputs_.begin(), outputs_.end(), [](const Output& o) { return o.healthy(); });
}

bool CaptureOutputs::anyReaderGone() const {
    return std::any_of(outputs_.begin(), outputs_.end(), [](const Output& o) { return o.readerGone; });
}

std::vector<std::string> CaptureOutputs::descriptions() const {
    std::vector<std::string> out;
    for (const auto& o : outputs_) {
        std::string d = std::visit([](const auto& writer) { return writer.description(); }, *o.writer);
        // An output that is still healthy is reported as "wrote" even if finish has not run, so
        // the list is true only after it. The failure is looked at first and decides the wording.
        if (!o.failure.empty()) {
            out.push_back("FAILED " + d + ": " + o.failure);
        } else {
            out.push_back("wrote " + d + (o.readerGone ? " (until its reader closed it)" : ""));
        }
    }
    return out;
}

std::vector<std::string> CaptureOutputs::failures() const {
    std::vector<std::string> out;
    for (const auto& o : outputs_) {
        // An output whose reader closed the pipe has no failure text, so a capture that ended only
        // that way gives an empty list.
        if (!o.failure.empty()) out.push_back(o.failure);
    }
    return out;
}

}  // namespace vqrhost
