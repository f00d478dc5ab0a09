// The files a capture writes, each in the format its name (or --format)
// asks for. One capture may write several at once: the same blocks go to
// every output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/capture_info.h"
#include "host/raw_writer.h"
#include "host/sigmf_writer.h"
#include "host/wav_writer.h"

namespace vqrhost {

enum class FileFormat { Wav, Sigmf, Cf32 };

// "wav", "sigmf", "cf32" (also "raw").
std::optional<FileFormat> parseFormat(const std::string& name);
// By the name: .wav; .sigmf, .sigmf-meta, .sigmf-data; .cf32, .raw, .iq,
// and "-" for standard output. nullopt when the name does not tell.
std::optional<FileFormat> formatFromPath(const std::string& path);

using Writer = std::variant<WavWriter, SigmfWriter, RawWriter>;

class CaptureOutputs {
public:
    struct Target {
        std::string path;
        FileFormat format;
    };
    // Checks every name (format known, standard output only once and only
    // raw) without touching the disk; throws HostError (EXIT_USAGE).
    static std::vector<Target> plan(const std::vector<std::string>& paths, std::optional<FileFormat> forced);

    // Creates the files; throws HostError (EXIT_OUTPUT) when one cannot be.
    void open(const std::vector<Target>& targets, const CaptureInfo& info);

    void write(const float* iq, std::size_t samples);
    void addMarker(std::uint64_t sample);
    void checkpoint();
    void finish();
    std::vector<std::string> descriptions() const;

private:
    std::vector<std::unique_ptr<Writer>> writers_;
};

}  // namespace vqrhost
