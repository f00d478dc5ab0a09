// SPDX-License-Identifier: MIT
#include "host/wav_writer.h"

#include <bit>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "extio_client/paths.h"
#include "host/byte_writer.h"

namespace vqrhost {
using namespace extio_client;

// Writes a capture of 32-bit float IQ pairs as a WAV file that turns into RF64 when it outgrows
// the RIFF limit. The constructor lays down the whole header with provisional sizes and remembers
// where the fields lie, write appends frames and counts them, and patch overwrites the fields in
// place from that count. A checkpoint patches and carries on, while finish patches and closes. As
// the other way to end, salvage recounts the frames from the file's length before patching. Both
// endings share finished_, so only the first of them acts.
static_assert(std::endian::native == std::endian::little, "samples are written as the machine holds them");

namespace {

constexpr std::uint16_t FORMAT_IEEE_FLOAT = 3;
constexpr std::uint16_t CHANNELS = 2;
constexpr std::uint16_t BITS = 32;
// 2 channels of 32 bits make 8 bytes per frame.
constexpr std::uint16_t FRAME_BYTES = CHANNELS * BITS / 8;

// The Windows SYSTEMTIME layout, in UTC: year, month, weekday, day, hour,
// minute, second, millisecond.
void systemTime(ByteWriter& w, std::chrono::system_clock::time_point t) {
    const UtcTime u = utcTime(t);
    const std::tm& utc = u.fields;
    w.u16(static_cast<std::uint16_t>(utc.tm_year + 1900));
    w.u16(static_cast<std::uint16_t>(utc.tm_mon + 1));
    w.u16(static_cast<std::uint16_t>(utc.tm_wday));
    w.u16(static_cast<std::uint16_t>(utc.tm_mday));
    w.u16(static_cast<std::uint16_t>(utc.tm_hour));
    w.u16(static_cast<std::uint16_t>(utc.tm_min));
    w.u16(static_cast<std::uint16_t>(utc.tm_sec));
    w.u16(static_cast<std::uint16_t>(u.milliseconds));
}

// Writes 164 bytes: two times of 16, five words of 4, then 16 and 96 zeros. The length must stay
// fixed and equal to WAV_AUXI_SIZE, because patch writes the payload again over the first one.
void auxiPayload(ByteWriter& w, const CaptureInfo& info, std::chrono::system_clock::time_point stop) {
    systemTime(w, info.start);
    systemTime(w, stop);
    w.u32(static_cast<std::uint32_t>(info.centreHz));     // centre frequency, Hz
    w.u32(static_cast<std::uint32_t>(info.sampleRate));   // sample rate
    w.u32(0);                                             // IF frequency: IQ at baseband
    w.u32(static_cast<std::uint32_t>(info.bandwidthHz));  // bandwidth
    w.u32(0);                                             // IQ offset
    w.zeros(4 * 4);                                       // unused
    w.zeros(96);                                          // name of a following file: none
}

// One LIST/INFO entry, padded to an even size as RIFF requires.
void infoEntry(ByteWriter& w, const char* id, const std::string& value) {
    std::string text = value;
    // The terminating zero counts in the entry's size; the padding byte below does not. "vqrhost"
    // has size 8 and no padding, while a four-letter value has size 5 and takes 6 bytes.
    text.push_back('\0');
    w.tag(id);
    w.u32(static_cast<std::uint32_t>(text.size()));
    w.text(text);
    if (text.size() % 2) w.zeros(1);
}

}  // namespace

WavWriter::WavWriter(const std::string& path, const CaptureInfo& info, std::uint64_t riffLimit)
    : file_(path), info_(info), riffLimit_(riffLimit) {
    ByteWriter w;
    w.tag("RIFF");
    w.u32(0);
    w.tag("WAVE");
    // Reserved for the 64-bit sizes, in case the file outgrows RIFF.
    w.tag("JUNK");
    // This chunk's tag lies at byte 12, where WAV_DS64_OFFSET must point for patch to replace it.
    w.u32(WAV_DS64_SIZE);
    w.zeros(WAV_DS64_SIZE);

    w.tag("fmt ");
    w.u32(18);
    w.u16(FORMAT_IEEE_FLOAT);
    w.u16(CHANNELS);
    w.u32(static_cast<std::uint32_t>(info.sampleRate));
    // Bytes per second: 48,000 frames/s would give 384,000.
    w.u32(static_cast<std::uint32_t>(info.sampleRate) * FRAME_BYTES);
    w.u16(FRAME_BYTES);
    w.u16(BITS);
    w.u16(0);  // no extension

    w.tag("fact");
    w.u32(4);
    // Taken after the chunk's tag and size, so it points at the value that patch replaces.
    factStart_ = w.bytes.size();
    w.u32(0);

    w.tag("auxi");
    w.u32(WAV_AUXI_SIZE);
    auxiStart_ = w.bytes.size();
    // The stop time equals the start until the first patch.
    auxiPayload(w, info, info.start);

    // Built apart from the header because the LIST size, which includes the "INFO" tag, must be
    // written before the entries.
    ByteWriter info8;
    info8.tag("INFO");
    infoEntry(info8, "ISFT", "vqrhost");
    infoEntry(info8, "IPRD", info.hardware);
    infoEntry(info8, "ICRD", isoUtc(info.start));
    infoEntry(info8, "ICMT", "centre_frequency_hz=" + std::to_string(info.centreHz) +
                                 " sample_rate=" + std::to_string(info.sampleRate) + " band=" + info.band +
                                 " decimation=" + std::to_string(info.decimation) +
                                 " frequency_correction_ppm=" + ppmText(info.correctionPpm));
    w.tag("LIST");
    w.u32(static_cast<std::uint32_t>(info8.bytes.size()));
    w.append(info8.bytes);

    w.tag("data");
    w.u32(0);
    // The header ends here, and the data size is the four bytes just before, where patch writes
    // it.
    dataStart_ = w.bytes.size();
    file_.write(w.bytes.data(), w.bytes.size());
}

// `samples` counts IQ pairs, so iq must hold twice as many floats: 1000 samples are 2000 floats,
// or 8000 bytes.
void WavWriter::write(const float* iq, std::size_t samples) {
    file_.write(iq, samples * FRAME_BYTES);
    samples_ += samples;
}

void WavWriter::checkpoint() {
    // Patched before the flush, so that the sizes go out along with the samples they describe.
    patch(std::chrono::system_clock::now());
    file_.flush();
}

void WavWriter::finish() {
    if (finished_) return;
    finished_ = true;
    patch(std::chrono::system_clock::now());
    file_.close();
}

void WavWriter::salvage() noexcept {
    if (finished_) return;
    finished_ = true;
    file_.abandon();
    try {
        // Only what reached the disk counts, in whole frames; shrinking a
        // file needs no space.
        const std::filesystem::path path = pathFromUtf8(file_.path());
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return;
        const std::uintmax_t onDisk = std::filesystem::file_size(path, ec);
        // A file shorter than its header has no frames to keep, and the unsigned subtraction below
        // would wrap.
        if (ec || onDisk < dataStart_) return;
        // With 8003 bytes after the header this gives 1000 frames, and the resize cuts off the
        // last 3 bytes.
        samples_ = (onDisk - dataStart_) / FRAME_BYTES;
        std::filesystem::resize_file(path, dataStart_ + samples_ * FRAME_BYTES, ec);
        file_.reopenForUpdate();
        patch(std::chrono::system_clock::now());
        file_.close();
    } catch (...) {
        file_.abandon();
    }
}

void WavWriter::patch(std::chrono::system_clock::time_point stop) {
    const std::uint64_t dataBytes = samples_ * FRAME_BYTES;
    // The RIFF size leaves out its own tag and size field, 8 bytes.
    const std::uint64_t riffBytes = dataStart_ + dataBytes - 8;
    const bool rf64 = riffBytes > riffLimit_;

    ByteWriter head;
    head.tag(rf64 ? "RF64" : "RIFF");
    // In RF64 this value tells a reader to take the real size from the ds64 chunk.
    head.u32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riffBytes));
    file_.writeAt(0, head.bytes.data(), head.bytes.size());

    ByteWriter ds64;
    if (rf64) {
        ds64.tag("ds64");
        // The body is three 64-bit sizes and a 32-bit zero, 28 bytes, which WAV_DS64_SIZE must
        // equal for the JUNK chunk to be covered exactly.
        ds64.u32(WAV_DS64_SIZE);
        ds64.u64(riffBytes);
        ds64.u64(dataBytes);
        ds64.u64(samples_);
        ds64.u32(0);  // no table of further chunk sizes
        file_.writeAt(WAV_DS64_OFFSET, ds64.bytes.data(), ds64.bytes.size());
    }

    ByteWriter fact;
    // The count alone passes 32 bits only beyond 32 GiB of data; in RF64 the marker is used even
    // for a count that would fit.
    fact.u32(samples_ > 0xFFFFFFFFu || rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples_));
    file_.writeAt(factStart_, fact.bytes.data(), fact.bytes.size());

    ByteWriter auxi;
    auxiPayload(auxi, info_, stop);
    file_.writeAt(auxiStart_, auxi.bytes.data(), auxi.bytes.size());

    ByteWriter data;
    data.u32(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataBytes));
    file_.writeAt(dataStart_ - 4, data.bytes.data(), data.bytes.size());
}

}  // namespace vqrhost
