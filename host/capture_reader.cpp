// SPDX-License-Identifier: MIT
#include "host/capture_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/byte_order.h"
#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace vqrhost {
using namespace extio_client;

// Finds out what a recording holds, then hands out its samples as complex floats whatever type
// they were stored in. inspectCapture picks the format and fills a CaptureSource from the WAV
// header, from the SigMF metadata or, for raw, from the file's name and size. SampleReader then
// opens the data file named there and counts down from its number of samples. Input that cannot be
// read ends in unreadableCapture, and its callers carry on without a return after it, so it must
// always throw.
void unreadableCapture(const std::string& path, const std::string& why) {
    throw HostError(EXIT_INPUT, "cannot read the capture '" + path + "' (" + why + ")",
                    "give a WAV or SigMF file written by vqrhost capture, or a raw cf32 file with -s and -f");
}

namespace {

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(pathFromUtf8(path), ec);
    if (ec) unreadableCapture(path, ec.message());
    return size;
}

std::optional<double> numberAfter(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    // strtod stops at the first character that is not part of a number, so
    // "centre_frequency_hz=7100000 x" gives 7100000. The first place where the key occurs counts.
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Lets a unique_ptr own the handle, so the file is closed also when unreadableCapture throws
// halfway through inspectWav.
struct SoundCloser {
    void operator()(SNDFILE* f) const {
        if (f) sf_close(f);
    }
};

// The centre frequency in the "auxi" chunk (bytes 32-35, little-endian).
std::optional<double> auxiCentre(SNDFILE* f) {
    SF_CHUNK_INFO chunk{};
    std::snprintf(chunk.id, sizeof chunk.id, "auxi");
    chunk.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(f, &chunk);
    // The field ends at byte 35, so the chunk needs 32 + 4 = 36 bytes. The size has to be asked
    // for first: it sets datalen, which the buffer below is made from.
    if (it == nullptr || sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR || chunk.datalen < 36) return std::nullopt;
    std::vector<std::uint8_t> body(chunk.datalen);
    chunk.data = body.data();
    if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) return std::nullopt;
    return static_cast<double>(vqr::loadLittleEndian32(body.data() + 32));
}

CaptureSource inspectWav(const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SoundCloser> f(sf_open(path.c_str(), SFM_READ, &info));
    if (!f) unreadableCapture(path, sf_strerror(nullptr));
    // Only the container is tested, not how the samples are encoded, since libsndfile converts
    // them to float on reading.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64 &&
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX) {
        unreadableCapture(path, "not a WAV file");
    }
    if (info.channels != 2) unreadableCapture(path, "IQ needs two channels, the file has " + std::to_string(info.channels));
    CaptureSource src;
    src.dataPath = path;
    src.wav = true;
    // The frame count is signed, and a negative one would turn into a huge number if cast as it
    // is.
    src.samples = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    src.sampleRate = info.samplerate;
    const char* comment = sf_get_string(f.get(), SF_STR_COMMENT);
    if (comment != nullptr) src.centreHz = numberAfter(comment, "centre_frequency_hz=");
    // The auxi chunk is only the second choice, read when there is no comment or the comment lacks
    // the key.
    if (!src.centreHz) src.centreHz = auxiCentre(f.get());
    return src;
}

CaptureSource inspectSigmf(const std::string& path) {
    std::string base = sigmfBase(path);
    std::string metaPath = base + ".sigmf-meta";
    std::ifstream in(pathFromUtf8(metaPath));
    if (!in) unreadableCapture(metaPath, "cannot open");
    nlohmann::json meta;
    // Parsing has a try of its own so that text which is not JSON gets a different message from
    // JSON with a missing or mistyped field.
    try {
        meta = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        unreadableCapture(metaPath, std::string("not JSON: ") + e.what());
    }
    CaptureSource src;
    src.dataPath = base + ".sigmf-data";
    try {
        // at() throws when the key is missing, so "global" and its datatype are required. The
        // sample rate and the frequency are guarded by contains and may be absent.
        const auto& global = meta.at("global");
        std::string datatype = global.at("core:datatype").get<std::string>();
        if (datatype == "cf32_le") {
            src.type = SampleType::Cf32;
        } else if (datatype == "ci16_le") {
            src.type = SampleType::Cs16;
        } else if (datatype == "ci8") {
            src.type = SampleType::Cs8;
        } else {
            unreadableCapture(metaPath, "datatype " + datatype + " is not cf32_le, ci16_le or ci8");
        }
        // Channels interleaved in one data file would be read as one.
        if (global.contains("core:num_channels")) {
            const auto& channels = global["core:num_channels"];
            // The type is tested first because get<double> would throw on a string. Compared as a
            // double, both 1 and 1.0 are accepted.
            if (!channels.is_number() || channels.get<double>() != 1) {
                unreadableCapture(metaPath, "core:num_channels is " + channels.dump() + ": only a recording of one channel is read");
            }
        }
        if (global.contains("core:sample_rate")) src.sampleRate = global["core:sample_rate"].get<double>();
        // Only the first capture segment gives the centre frequency. The test for an empty list
        // has to come before the index.
        if (meta.contains("captures") && !meta["captures"].empty() && meta["captures"][0].contains("core:frequency")) {
            src.centreHz = meta["captures"][0]["core:frequency"].get<double>();
        }
    } catch (const nlohmann::json::exception& e) {
        unreadableCapture(metaPath, e.what());
    }
    // The number of samples comes from the size of the data file, not from the metadata. The
    // division drops an incomplete sample at the end: 10 bytes of cs16, 4 bytes each, are 2
    // samples.
    src.samples = fileSize(src.dataPath) / sampleBytes(src.type);
    return src;
}

}  // namespace

CaptureSource inspectCapture(const std::string& path, std::optional<FileFormat> forced) {
    std::optional<FileFormat> format = forced ? forced : formatFromPath(path);
    if (!format) {
        throw HostError(EXIT_USAGE, "cannot tell the file format of '" + path + "'",
                        "name it .wav, .sigmf-meta, .cf32, .cs16 or .cs8, or give --format wav|sigmf|raw");
    }
    switch (*format) {
        case FileFormat::Wav: return inspectWav(path);
        case FileFormat::Sigmf: return inspectSigmf(path);
        case FileFormat::Raw: break;
    }
    CaptureSource src;
    src.dataPath = path;
    // rec.cs8 is read as cs8, while rec.iq states no type and is read as cf32.
    src.type = rawTypeFromPath(path).value_or(SampleType::Cf32);
    src.samples = fileSize(path) / sampleBytes(src.type);
    return src;
}

SampleReader::SampleReader(const CaptureSource& source) : source_(source), remaining_(source.samples) {
    if (source.wav) {
        SF_INFO info{};
        sound_ = sf_open(source.dataPath.c_str(), SFM_READ, &info);
        if (sound_ == nullptr) unreadableCapture(source.dataPath, sf_strerror(nullptr));
        // A WAV source leaves here with sound_ set, the others go on to set file_. read tells the
        // two apart by sound_.
        return;
    }
    file_ = openFile(source.dataPath, "rb");
    if (file_ == nullptr) unreadableCapture(source.dataPath, std::strerror(errno));
    if (seekFile(file_, source.dataOffset) != 0) unreadableCapture(source.dataPath, "cannot seek to the samples");
}

SampleReader::~SampleReader() {
    if (file_) std::fclose(file_);
    if (sound_) sf_close(sound_);
}

std::size_t SampleReader::read(std::complex<float>* out, std::size_t count) {
    // Keeps the read within the samples that inspection counted. The cast is safe from overflow
    // because remaining_ is below count here.
    if (count > remaining_) count = static_cast<std::size_t>(remaining_);
    std::size_t got = 0;
    if (sound_ != nullptr) {
        // Two channels, I and Q, as interleaved floats: a complex sample each.
        got = static_cast<std::size_t>(sf_readf_float(sound_, reinterpret_cast<float*>(out), static_cast<sf_count_t>(count)));
    } else if (source_.type == SampleType::Cf32) {
        got = std::fread(out, sizeof(std::complex<float>), count, file_);
    } else if (source_.type == SampleType::Cs16) {
        std::vector<std::uint8_t> raw(4 * count);
        // With an item size of 4, fread counts whole samples only, so got needs no conversion.
        got = std::fread(raw.data(), 4, count, file_);
        auto at = [&](std::size_t i) { return fromCs16(static_cast<std::int16_t>(vqr::loadLittleEndian16(raw.data() + 2 * i))); };
        // Sample 3 takes values 6 and 7, which are bytes 12 to 15 of raw.
        for (std::size_t i = 0; i < got; ++i) out[i] = {at(2 * i), at(2 * i + 1)};
    } else {
        std::vector<std::uint8_t> raw(2 * count);
        got = std::fread(raw.data(), 2, count, file_);
        auto at = [&](std::size_t i) { return fromCs8(static_cast<std::int8_t>(raw[i])); };
        for (std::size_t i = 0; i < got; ++i) out[i] = {at(2 * i), at(2 * i + 1)};
    }
    // Only samples stored as floats can hold NaN or infinity, so the integer types skip this pass.
    if (sound_ != nullptr || source_.type == SampleType::Cf32) {
        for (std::size_t i = 0; i < got; ++i) {
            if (std::isfinite(out[i].real()) && std::isfinite(out[i].imag())) continue;
            // Only the bad half is replaced: (NaN, 0.25) becomes (0, 0.25). A sample counts once
            // even when both halves were bad.
            out[i] = {std::isfinite(out[i].real()) ? out[i].real() : 0.0f, std::isfinite(out[i].imag()) ? out[i].imag() : 0.0f};
            ++notNumbers_;
        }
    }
    // Only what arrived is subtracted. Once remaining_ is 0, count is cut to 0 and read returns 0,
    // which marks the end.
    remaining_ -= got;
    return got;
}

}  // namespace vqrhost
