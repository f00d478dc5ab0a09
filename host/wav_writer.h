// SPDX-License-Identifier: MIT
// IQ as a WAV file: two channels of 32-bit float (I left, Q right), the
// centre frequency and sample rate in an "auxi" chunk and in LIST/INFO.
// Past 4 GiB the file becomes RF64: the reserved JUNK chunk turns into
// "ds64" with the 64-bit sizes. The header is patched with the current
// sizes at every checkpoint, so the file stays readable however the
// capture ends. The layout is documented in docs/vqrhost.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture_info.h"
#include "host/output_file.h"

namespace vqrhost {

class WavWriter {
public:
    // riffLimit: the largest size that the 32-bit RIFF fields may carry;
    // only tests lower it, to see the RF64 form without writing 4 GiB.
    WavWriter(const std::string& path, const CaptureInfo& info, std::uint64_t riffLimit = 0xFFFFFFFFu);

    void write(const float* iq, std::size_t samples);
    void addMarker(std::uint64_t /*sample*/) {}  // WAV keeps no markers
    void addNonSignal(std::uint64_t /*start*/, std::uint64_t /*count*/) {}
    void addGap(std::uint64_t /*at*/, std::uint64_t /*skipped*/, bool /*dropped*/) {}  // nor gaps
    void checkpoint();                            // patch sizes and stop time
    void finish();                                // final patch and close
    // After a failure: the header patched in place for the whole frames
    // that reached the disk, if the file can still be opened; never throws.
    void salvage() noexcept;

    std::uint64_t samples() const { return samples_; }
    std::string description() const { return "WAV " + file_.path(); }
    std::vector<std::string> files() const { return {file_.path()}; }

private:
    void patch(std::chrono::system_clock::time_point stop);

    OutputFile file_;
    CaptureInfo info_;
    std::uint64_t riffLimit_;
    std::uint64_t samples_ = 0;
    std::uint64_t dataStart_ = 0;   // first sample byte
    std::uint64_t auxiStart_ = 0;   // first byte of the auxi payload
    std::uint64_t factStart_ = 0;   // first byte of the fact payload
    bool finished_ = false;
};

// Byte positions of the fixed part of the header.
inline constexpr std::uint64_t WAV_DS64_OFFSET = 12;   // "JUNK"/"ds64" chunk
inline constexpr std::uint32_t WAV_DS64_SIZE = 28;     // riff, data, samples (u64 each), table length
inline constexpr std::uint32_t WAV_AUXI_SIZE = 164;

}  // namespace vqrhost
