// SPDX-License-Identifier: MIT
// The files a capture writes, each in the format its name (or --format)
// asks for. One capture may write several at once: the same samples go to
// every output. The outputs fail one by one: a write error ends only the
// output it happened to (left as readable as it can be), and the others
// go on to a complete file. Main thread only; the outputs own their files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/capture_info.h"
#include "host/raw_writer.h"
#include "host/sample_type.h"
#include "host/sigmf_writer.h"
#include "host/wav_writer.h"

namespace vqrhost {

enum class FileFormat { Wav, Sigmf, Raw };

// "wav", "sigmf", "raw" (also "cf32", "cs16", "cs8").
std::optional<FileFormat> parseFormat(const std::string& name);
// By the name: .wav; .sigmf, .sigmf-meta, .sigmf-data; .cf32, .cs16, .cs8, .raw,
// .iq, and "-" for standard output. nullopt when the name does not tell.
std::optional<FileFormat> formatFromPath(const std::string& path);
// The sample type that a raw file's name states: cf32 for .cf32, cs16 for
// .cs16, .ci16 and .sc16, cs8 for .cs8, .ci8 and .sc8; nullopt for names
// that state none (.raw, .iq, -).
std::optional<SampleType> rawTypeFromPath(const std::string& path);

using Writer = std::variant<WavWriter, SigmfWriter, RawWriter>;

class CaptureOutputs {
public:
    struct Target {
        std::string path;
        FileFormat format;
        SampleType type = SampleType::Cf32;
    };
    // Checks every name (format known, standard output only once and only
    // raw, WAV only as float32, SigMF not named after a device, pipe or
    // folder) without writing to the disk. `type` is the
    // sample type asked for, if any: it applies to SigMF and to raw names
    // that state no type of their own (cf32 when none is asked for); a raw
    // name that states another type is refused. Throws HostError
    // (EXIT_USAGE).
    static std::vector<Target> plan(const std::vector<std::string>& paths, std::optional<FileFormat> forced,
                                    std::optional<SampleType> type = std::nullopt);
    // The files that a target creates.
    static std::vector<std::string> filesOf(const Target& target);
    // Throws HostError (EXIT_OUTPUT) naming an existing regular file that a
    // target would replace.
    static void refuseOverwrite(const std::vector<Target>& targets);

    // Creates every file, or none: when one cannot be created, those
    // already made are removed again and HostError (EXIT_OUTPUT) is thrown.
    void open(const std::vector<Target>& targets, const CaptureInfo& info);

    void write(const float* iq, std::size_t samples);
    void addMarker(std::uint64_t sample);
    void addNonSignal(std::uint64_t start, std::uint64_t count);
    void addGap(std::uint64_t at, std::uint64_t skipped, bool dropped);
    void checkpoint();
    void finish();
    // For a capture that ends before its first sample on a receiver
    // failure: the files go again, as if never created. Never throws.
    void discard() noexcept;

    // Outputs still being written.
    bool anyHealthy() const;
    // Whether the reader of some pipe output has closed it: that output
    // ended there, not failed.
    bool anyReaderGone() const;
    // "wrote ..." for each output that was finished (or whose reader
    // closed it), "FAILED ..." for each that was not.
    std::vector<std::string> descriptions() const;
    // The error of each failed output, in output order.
    std::vector<std::string> failures() const;

private:
    struct Output {
        std::unique_ptr<Writer> writer;
        std::string failure;      // empty while healthy
        bool readerGone = false;  // ended because its reader closed the pipe
        bool healthy() const { return failure.empty() && !readerGone; }
    };
    // Runs `op` on every healthy output; an output that throws is salvaged
    // and marked failed, or ended when its reader has gone.
    template <typename Op>
    void eachHealthy(Op op);

    std::vector<Output> outputs_;
};

}  // namespace vqrhost
