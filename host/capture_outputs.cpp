#include "host/capture_outputs.h"

#include <algorithm>
#include <cctype>

#include "host/exit_codes.h"
#include "host/host_error.h"

namespace vqrhost {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<FileFormat> parseFormat(const std::string& name) {
    std::string n = lower(name);
    if (n == "wav" || n == "rf64") return FileFormat::Wav;
    if (n == "sigmf") return FileFormat::Sigmf;
    if (n == "cf32" || n == "raw") return FileFormat::Cf32;
    return std::nullopt;
}

std::optional<FileFormat> formatFromPath(const std::string& path) {
    if (path == "-") return FileFormat::Cf32;
    std::string p = lower(path);
    if (endsWith(p, ".wav") || endsWith(p, ".rf64")) return FileFormat::Wav;
    if (endsWith(p, ".sigmf") || endsWith(p, ".sigmf-meta") || endsWith(p, ".sigmf-data")) return FileFormat::Sigmf;
    if (endsWith(p, ".cf32") || endsWith(p, ".raw") || endsWith(p, ".iq")) return FileFormat::Cf32;
    return std::nullopt;
}

std::vector<CaptureOutputs::Target> CaptureOutputs::plan(const std::vector<std::string>& paths,
                                                         std::optional<FileFormat> forced) {
    std::vector<Target> targets;
    int stdoutCount = 0;
    for (const auto& path : paths) {
        std::optional<FileFormat> format = forced ? forced : formatFromPath(path);
        if (!format) {
            throw HostError(EXIT_USAGE, "cannot tell the file format of '" + path + "'",
                            "name it .wav, .sigmf or .cf32, or give --format wav|sigmf|cf32");
        }
        if (path == "-") {
            if (*format != FileFormat::Cf32) {
                throw HostError(EXIT_USAGE, "only raw cf32 can go to standard output",
                                "use --format cf32 with -o -, or write WAV and SigMF to files");
            }
            if (++stdoutCount > 1) {
                throw HostError(EXIT_USAGE, "standard output named twice", "give -o - once");
            }
        }
        // Two writers on one file would interleave their bytes.
        std::string key = *format == FileFormat::Sigmf ? sigmfBase(path) + ".sigmf" : path;
        for (const auto& t : targets) {
            std::string other = t.format == FileFormat::Sigmf ? sigmfBase(t.path) + ".sigmf" : t.path;
            if (other == key && path != "-") {
                throw HostError(EXIT_USAGE, "'" + path + "' is named twice", "give each output once");
            }
        }
        targets.push_back({path, *format});
    }
    return targets;
}

void CaptureOutputs::open(const std::vector<Target>& targets, const CaptureInfo& info) {
    for (const auto& t : targets) {
        switch (t.format) {
            case FileFormat::Wav:
                writers_.push_back(std::make_unique<Writer>(std::in_place_type<WavWriter>, t.path, info));
                break;
            case FileFormat::Sigmf:
                writers_.push_back(std::make_unique<Writer>(std::in_place_type<SigmfWriter>, t.path, info));
                break;
            case FileFormat::Cf32:
                writers_.push_back(std::make_unique<Writer>(std::in_place_type<RawWriter>, t.path));
                break;
        }
    }
}

void CaptureOutputs::write(const float* iq, std::size_t samples) {
    for (auto& w : writers_) std::visit([&](auto& writer) { writer.write(iq, samples); }, *w);
}

void CaptureOutputs::addMarker(std::uint64_t sample) {
    for (auto& w : writers_) std::visit([&](auto& writer) { writer.addMarker(sample); }, *w);
}

void CaptureOutputs::checkpoint() {
    for (auto& w : writers_) std::visit([](auto& writer) { writer.checkpoint(); }, *w);
}

void CaptureOutputs::finish() {
    for (auto& w : writers_) std::visit([](auto& writer) { writer.finish(); }, *w);
}

std::vector<std::string> CaptureOutputs::descriptions() const {
    std::vector<std::string> out;
    for (const auto& w : writers_) out.push_back(std::visit([](const auto& writer) { return writer.description(); }, *w));
    return out;
}

}  // namespace vqrhost
