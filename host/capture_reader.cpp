#include "host/capture_reader.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/paths.h"

namespace vqrhost {

namespace {

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
    throw HostError(EXIT_INPUT, "cannot read the capture '" + path + "' (" + why + ")",
                    "give a WAV or SigMF file written by vqrhost capture, or a raw cf32 file with -s and -f");
}

std::FILE* openForReading(const std::string& path) {
#if defined(_WIN32)
    return _wfopen(pathFromUtf8(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

int seekTo(std::FILE* f, std::uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(f, static_cast<long long>(position), SEEK_SET);
#else
    return fseeko(f, static_cast<off_t>(position), SEEK_SET);
#endif
}

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(pathFromUtf8(path), ec);
    if (ec) unreadable(path, ec.message());
    return size;
}

std::uint32_t le32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
std::uint64_t le64(const std::uint8_t* b) { return std::uint64_t(le32(b)) | std::uint64_t(le32(b + 4)) << 32; }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

std::optional<double> numberAfter(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

CaptureSource inspectWav(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(openForReading(path));
    if (!f) unreadable(path, std::strerror(errno));
    const std::uint64_t size = fileSize(path);
    std::uint8_t head[12];
    if (std::fread(head, 1, 12, f.get()) != 12) unreadable(path, "too short for a WAV header");
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) {
        unreadable(path, "not a WAV file");
    }
    CaptureSource src;
    src.dataPath = path;
    std::uint64_t ds64Data = 0;
    bool haveFormat = false;
    std::uint64_t position = 12;
    while (position + 8 <= size) {
        std::uint8_t chunk[8];
        if (seekTo(f.get(), position) != 0 || std::fread(chunk, 1, 8, f.get()) != 8) break;
        std::uint64_t chunkSize = le32(chunk + 4);
        std::string id(reinterpret_cast<char*>(chunk), 4);
        if (id == "data") {
            if (!haveFormat) unreadable(path, "no fmt chunk before the data");
            std::uint64_t bytes = (rf64 && chunkSize == 0xFFFFFFFFu) ? ds64Data : chunkSize;
            std::uint64_t available = size - (position + 8);
            if (bytes > available) bytes = available;  // a capture cut short before its last patch
            src.dataOffset = position + 8;
            src.samples = bytes / (src.type == SampleType::Cf32 ? 8 : 4);
            return src;
        }
        std::vector<std::uint8_t> body(static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, 4096)));
        if (!body.empty() && std::fread(body.data(), 1, body.size(), f.get()) != body.size()) break;
        if (id == "ds64" && body.size() >= 24) {
            ds64Data = le64(body.data() + 8);
        } else if (id == "fmt " && body.size() >= 16) {
            std::uint16_t tag = le16(body.data());
            std::uint16_t channels = le16(body.data() + 2);
            std::uint16_t bits = le16(body.data() + 14);
            if (tag == 0xFFFE && body.size() >= 26) tag = le16(body.data() + 24);  // extensible: sub-format
            if (channels != 2) unreadable(path, "IQ needs two channels, the file has " + std::to_string(channels));
            if (tag == 3 && bits == 32) {
                src.type = SampleType::Cf32;
            } else if (tag == 1 && bits == 16) {
                src.type = SampleType::Cs16;
            } else {
                unreadable(path, "samples are neither 32-bit float nor 16-bit integer");
            }
            src.sampleRate = le32(body.data() + 4);
            haveFormat = true;
        } else if (id == "auxi" && body.size() >= 36) {
            src.centreHz = le32(body.data() + 32);
        } else if (id == "LIST" && !src.centreHz) {
            std::string text(body.begin(), body.end());
            src.centreHz = numberAfter(text, "centre_frequency_hz=");
        }
        position += 8 + chunkSize + (chunkSize & 1);
    }
    unreadable(path, "no data chunk");
}

CaptureSource inspectSigmf(const std::string& path) {
    std::string base = sigmfBase(path);
    std::string metaPath = base + ".sigmf-meta";
    std::ifstream in(pathFromUtf8(metaPath));
    if (!in) unreadable(metaPath, "cannot open");
    nlohmann::json meta;
    try {
        meta = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        unreadable(metaPath, std::string("not JSON: ") + e.what());
    }
    CaptureSource src;
    src.dataPath = base + ".sigmf-data";
    try {
        const auto& global = meta.at("global");
        std::string datatype = global.at("core:datatype").get<std::string>();
        if (datatype == "cf32_le") {
            src.type = SampleType::Cf32;
        } else if (datatype == "ci16_le") {
            src.type = SampleType::Cs16;
        } else {
            unreadable(metaPath, "datatype " + datatype + " is not cf32_le or ci16_le");
        }
        if (global.contains("core:sample_rate")) src.sampleRate = global["core:sample_rate"].get<double>();
        if (meta.contains("captures") && !meta["captures"].empty() && meta["captures"][0].contains("core:frequency")) {
            src.centreHz = meta["captures"][0]["core:frequency"].get<double>();
        }
    } catch (const nlohmann::json::exception& e) {
        unreadable(metaPath, e.what());
    }
    src.samples = fileSize(src.dataPath) / (src.type == SampleType::Cf32 ? 8 : 4);
    return src;
}

}  // namespace

CaptureSource inspectCapture(const std::string& path, std::optional<FileFormat> forced) {
    std::optional<FileFormat> format = forced ? forced : formatFromPath(path);
    if (!format) {
        throw HostError(EXIT_USAGE, "cannot tell the file format of '" + path + "'",
                        "name it .wav, .sigmf-meta, .cf32 or .cs16, or give --format wav|sigmf|raw");
    }
    switch (*format) {
        case FileFormat::Wav: return inspectWav(path);
        case FileFormat::Sigmf: return inspectSigmf(path);
        case FileFormat::Raw: break;
    }
    CaptureSource src;
    src.dataPath = path;
    src.type = rawTypeFromPath(path);
    src.samples = fileSize(path) / sampleBytes(src.type);
    return src;
}

SampleReader::SampleReader(const CaptureSource& source) : source_(source), remaining_(source.samples) {
    file_ = openForReading(source.dataPath);
    if (file_ == nullptr) unreadable(source.dataPath, std::strerror(errno));
    if (seekTo(file_, source.dataOffset) != 0) unreadable(source.dataPath, "cannot seek to the samples");
}

SampleReader::~SampleReader() {
    if (file_) std::fclose(file_);
}

std::size_t SampleReader::read(std::complex<float>* out, std::size_t count) {
    if (count > remaining_) count = static_cast<std::size_t>(remaining_);
    std::size_t got = 0;
    if (source_.type == SampleType::Cf32) {
        got = std::fread(out, sizeof(std::complex<float>), count, file_);
    } else {
        std::vector<std::int16_t> raw(2 * count);
        got = std::fread(raw.data(), 4, count, file_);
        for (std::size_t i = 0; i < got; ++i) {
            out[i] = {raw[2 * i] / 32768.0f, raw[2 * i + 1] / 32768.0f};
        }
    }
    remaining_ -= got;
    return got;
}

}  // namespace vqrhost
