// SPDX-License-Identifier: MIT
#include "host/sigmf_writer.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <nlohmann/json.hpp>
#include <system_error>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"

namespace vqrhost {
using namespace extio_client;

// Lets the user name either file of the pair or just the base. One extension at most is removed:
// "a.sigmf-data" gives "a", and a name without one is returned as it is.
std::string sigmfBase(const std::string& path) {
    for (const char* ext : {".sigmf-meta", ".sigmf-data", ".sigmf"}) {
        if (path.ends_with(ext)) return path.substr(0, path.size() - std::string(ext).size());
    }
    return path;
}

SigmfWriter::SigmfWriter(const std::string& path, const CaptureInfo& info, SampleType type)
    : metaPath_(sigmfBase(path) + ".sigmf-meta"), data_(sigmfBase(path) + ".sigmf-data"), info_(info), type_(type) {
    try {
        writeMeta();
    } catch (...) {
        // Without its metadata the recording never started: no empty data
        // file stays behind (this writer is not among the outputs to discard).
        data_.abandon();
        std::error_code ec;
        std::filesystem::remove(pathFromUtf8(data_.path()), ec);
        throw;
    }
}

void SigmfWriter::write(const float* iq, std::size_t samples) {
    if (type_ != SampleType::Cf32) {
        toIntegerSamples(iq, samples, type_, scratch_);
        data_.write(scratch_.data(), scratch_.size());
    } else {
        data_.write(iq, samples * 2 * sizeof(float));
    }
    // Counted in complex samples, whatever their stored size.
    samples_ += samples;
}

// Calls must come in sample order, because only the last segment and the last gap are looked at
// for merging. segments_ must never be empty here.
void SigmfWriter::addGap(std::uint64_t at, std::uint64_t skipped, bool dropped) {
    if (skipped == 0) return;
    // The running total turns an output position into a stream position. A gap of 500 at 1000
    // starts a segment with global index 1500; a later gap of 200 at 3000 gives 3000 + 700 = 3700.
    skipped_ += skipped;
    // Gaps at one place share a segment: segments start at distinct samples.
    if (segments_.back().sampleStart == at) {
        segments_.back().globalIndex = at + skipped_;
    } else {
        segments_.push_back({at, at + skipped_});
    }
    // Gaps at one place are merged only if they have the same cause, since the two kinds get
    // different labels.
    if (!gaps_.empty() && gaps_.back().at == at && gaps_.back().dropped == dropped) {
        gaps_.back().skipped += skipped;
    } else {
        gaps_.push_back({at, skipped, dropped});
    }
}

void SigmfWriter::salvage() noexcept {
    // Set first, so that a later finish neither closes the data nor writes the metadata again.
    finished_ = true;
    data_.abandon();
    try {
        writeMeta();
    } catch (...) {
        // The metadata's own disk is full too: the last complete one stays.
    }
}

void SigmfWriter::checkpoint() {
    // The data is flushed before the metadata that goes with it is replaced.
    data_.flush();
    writeMeta();
}

// May be called again without effect. The flag is set before closing, so a close that throws is
// not repeated either.
void SigmfWriter::finish() {
    if (finished_) return;
    finished_ = true;
    data_.close();
    writeMeta();
}

void SigmfWriter::writeMeta() const {
    using nlohmann::json;
    json global = {
        {"core:datatype", sigmfDatatype(type_)},
        {"core:sample_rate", info_.sampleRate},
        {"core:version", "1.0.0"},
        {"core:num_channels", 1},
        {"core:recorder", "vqrhost"},
        {"core:hw", info_.hardware},
        {"core:description", "band " + info_.band + " IQ from the VQR2710 ExtIO plug-in"},
        // What the core namespace has no key for: the decimation of the
        // band's rate and the session's frequency correction.
        {"core:extensions", json::array({{{"name", "vqr"}, {"version", "1.0.0"}, {"optional", true}}})},
        {"vqr:decimation", info_.decimation},
        {"vqr:bandwidth_hz", info_.bandwidthHz},
        {"vqr:frequency_correction_ppm", info_.correctionPpm},
    };
    json captures = json::array();
    for (const Segment& segment : segments_) {
        json capture = {
            {"core:sample_start", segment.sampleStart},
            {"core:global_index", segment.globalIndex},
            {"core:frequency", info_.centreHz},
        };
        if (segment.sampleStart == 0) capture["core:datetime"] = isoUtc(info_.start);
        captures.push_back(capture);
    }
    // Kept in sample order; at one sample, a gap before it comes first.
    std::vector<std::pair<std::uint64_t, json>> notes;
    for (const Gap& gap : gaps_) {
        const std::string what =
            gap.dropped ? std::to_string(gap.skipped) + " samples dropped before this sample (the writer fell behind)"
                        : std::to_string(gap.skipped) + " marker samples left out before this sample";
        notes.push_back({gap.at,
                         {
                             {"core:sample_start", gap.at},
                             {"core:sample_count", 1},
                             {"core:label", gap.dropped ? "dropped" : "markers left out"},
                             {"core:comment", what + "; core:global_index counts them"},
                         }});
    }
    for (const Span& span : nonSignal_) {
        notes.push_back({span.start,
                         {
                             {"core:sample_start", span.start},
                             {"core:sample_count", span.count},
                             {"core:label", "not signal"},
                             {"core:comment", "the stream's marker groups, converted as samples: not received signal"},
                         }});
    }
    for (std::uint64_t sample : markers_) {
        notes.push_back({sample,
                         {
                             {"core:sample_start", sample},
                             {"core:sample_count", 1},
                             {"core:label", "marker"},
                             {"core:comment", "first sample after a band marker in the stream"},
                         }});
    }
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json annotations = json::array();
    for (auto& note : notes) annotations.push_back(std::move(note.second));
    json meta = {{"global", global}, {"captures", captures}, {"annotations", annotations}};
    std::string text = meta.dump(2);
    text.push_back('\n');

    // Written beside and renamed over, so a reader never sees half a file;
    // a copy that could not be completed is removed again.
    const std::string temporary = metaPath_ + ".part";
    std::error_code ec;
    try {
        OutputFile out(temporary);
        out.write(text.data(), text.size());
        out.close();
    } catch (...) {
        std::filesystem::remove(pathFromUtf8(temporary), ec);
        throw;
    }
    std::filesystem::rename(pathFromUtf8(temporary), pathFromUtf8(metaPath_), ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(pathFromUtf8(temporary), ignored);
        throw HostError(EXIT_OUTPUT, "cannot write '" + metaPath_ + "' (" + ec.message() + ")",
                        "choose a path in a writable directory with free space");
    }
}

}  // namespace vqrhost
