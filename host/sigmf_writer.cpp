#include "host/sigmf_writer.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/paths.h"

namespace vqrhost {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string sigmfBase(const std::string& path) {
    for (const char* ext : {".sigmf-meta", ".sigmf-data", ".sigmf"}) {
        if (endsWith(path, ext)) return path.substr(0, path.size() - std::string(ext).size());
    }
    return path;
}

SigmfWriter::SigmfWriter(const std::string& path, const CaptureInfo& info)
    : metaPath_(sigmfBase(path) + ".sigmf-meta"), data_(sigmfBase(path) + ".sigmf-data"), info_(info) {
    writeMeta();
}

void SigmfWriter::write(const float* iq, std::size_t samples) {
    data_.write(iq, samples * 2 * sizeof(float));
    samples_ += samples;
}

void SigmfWriter::checkpoint() {
    data_.flush();
    writeMeta();
}

void SigmfWriter::finish() {
    if (finished_) return;
    finished_ = true;
    data_.close();
    writeMeta();
}

void SigmfWriter::writeMeta() const {
    using nlohmann::json;
    json global = {
        {"core:datatype", "cf32_le"},
        {"core:sample_rate", info_.sampleRate},
        {"core:version", "1.0.0"},
        {"core:num_channels", 1},
        {"core:recorder", "vqrhost"},
        {"core:hw", info_.hardware},
        {"core:description", "band " + info_.band + " IQ from the VQR2710 ExtIO plug-in"},
    };
    json captures = json::array({{
        {"core:sample_start", 0},
        {"core:frequency", info_.centreHz},
        {"core:datetime", isoUtc(info_.start)},
    }});
    json annotations = json::array();
    for (std::uint64_t sample : markers_) {
        annotations.push_back({
            {"core:sample_start", sample},
            {"core:sample_count", 1},
            {"core:label", "marker"},
            {"core:comment", "first sample after a band marker in the stream"},
        });
    }
    json meta = {{"global", global}, {"captures", captures}, {"annotations", annotations}};
    std::string text = meta.dump(2);
    text.push_back('\n');

    // Written beside and renamed over, so a reader never sees half a file.
    std::string temporary = metaPath_ + ".part";
    {
        OutputFile out(temporary);
        out.write(text.data(), text.size());
        out.close();
    }
    std::error_code ec;
    std::filesystem::rename(pathFromUtf8(temporary), pathFromUtf8(metaPath_), ec);
    if (ec) {
        throw HostError(EXIT_OUTPUT, "cannot write '" + metaPath_ + "' (" + ec.message() + ")",
                        "choose a path in a writable directory with free space");
    }
}

}  // namespace vqrhost
