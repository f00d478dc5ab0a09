// SPDX-License-Identifier: MIT
// The capture writers: what lands in the files, byte for byte where the
// format fixes it.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "host/capture_info.h"
#include "host/capture_outputs.h"
#include "host/raw_writer.h"
#include "host/sigmf_writer.h"
#include "host/wav_writer.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/riff_chunks.h"

#if VQRHOST_SPECTRUM
#include <sndfile.h>
#endif

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

// Checks the capture writers by writing small known captures into a temporary directory and
// reading the bytes back, through walkRiff for WAV and a JSON parser for SigMF metadata. Most
// expectations rest on two fixtures: this fixed description of a capture, with its start time set
// to the millisecond, and ramp(), whose values differ at each position. The writers follow one
// sequence: construct, write blocks, optionally checkpoint or add markers, then finish, after
// which the file is read. The later tests cover how CaptureOutputs picks formats, refuses names
// and passes blocks on to several writers.
CaptureInfo sampleInfo(std::int32_t rate = 6'144'000) {
    CaptureInfo info;
    info.centreHz = 7'000'000;
    info.sampleRate = rate;
    info.hardware = "VQR2710 model 1";
    info.band = rate == 192'000 ? "A" : "B";
    // 2024-03-05 06:07:08.009 UTC
    info.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709618828009LL));
    return info;
}

std::vector<float> ramp(std::size_t samples) {
    std::vector<float> iq(2 * samples);
    for (std::size_t i = 0; i < iq.size(); ++i) iq[i] = static_cast<float>(i) / 1024.0f - 1.0f;
    return iq;
}

// Rebuilds the float from little-endian bytes whatever the machine's own order; le32 uses at(), so
// a file that is too short throws instead of reading past its end.
float floatAt(const std::vector<std::uint8_t>& b, std::size_t at) { return std::bit_cast<float>(le32(b, at)); }

TEST(WavWriter, HeaderDescribesTwoChannelFloatWithCentreAndRate) {
    TempDir dir;
    std::string path = dir.file("cap.wav");
    auto iq = ramp(1000);
    {
        WavWriter w(path, sampleInfo());
        w.write(iq.data(), 600);
        // write() counts samples while the pointer steps over floats: 600 samples are 1200 floats.
        w.write(iq.data() + 1200, 400);
        w.finish();
    }
    auto b = readFile(path);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.form, "RIFF");
    // The RIFF size leaves out the eight bytes of the form id and the size field itself.
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_TRUE(f.walkedToEnd);
    // JUNK comes first, in the place where the RF64 test expects ds64.
    ASSERT_EQ(f.order, (std::vector<std::string>{"JUNK", "fmt ", "fact", "auxi", "LIST", "data"}));

    const Chunk fmt = f.chunks["fmt "];
    EXPECT_EQ(fmt.size, 18u);
    EXPECT_EQ(le16(b, fmt.offset), 3);            // IEEE float
    EXPECT_EQ(le16(b, fmt.offset + 2), 2);        // I and Q
    EXPECT_EQ(le32(b, fmt.offset + 4), 6'144'000u);
    // Bytes per second: two channels of four bytes make 8 for each sample.
    EXPECT_EQ(le32(b, fmt.offset + 8), 6'144'000u * 8);
    EXPECT_EQ(le16(b, fmt.offset + 12), 8);
    EXPECT_EQ(le16(b, fmt.offset + 14), 32);
    // fact counts samples per channel, so the two writes give 600 + 400, not 2000.
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), 1000u);

    const Chunk auxi = f.chunks["auxi"];
    EXPECT_EQ(auxi.size, 164u);
    EXPECT_EQ(le16(b, auxi.offset), 2024);       // start: year, month, weekday, day ...
    EXPECT_EQ(le16(b, auxi.offset + 2), 3);
    // The weekday sits between month and day and counts from Sunday as 0.
    EXPECT_EQ(le16(b, auxi.offset + 4), 2);      // a Tuesday
    EXPECT_EQ(le16(b, auxi.offset + 6), 5);
    EXPECT_EQ(le16(b, auxi.offset + 8), 6);
    EXPECT_EQ(le16(b, auxi.offset + 14), 9);     // milliseconds
    EXPECT_EQ(le32(b, auxi.offset + 32), 7'000'000u);
    EXPECT_EQ(le32(b, auxi.offset + 36), 6'144'000u);

    const Chunk list = f.chunks["LIST"];
    // The LIST payload opens with its four-letter type; the texts after it are searched for, so
    // their order and padding are left open.
    std::string info(b.begin() + static_cast<std::ptrdiff_t>(list.offset),
                     b.begin() + static_cast<std::ptrdiff_t>(list.offset + list.size));
    EXPECT_EQ(info.substr(0, 4), "INFO");
    EXPECT_NE(info.find("centre_frequency_hz=7000000 sample_rate=6144000 band=B"), std::string::npos);
    EXPECT_NE(info.find("2024-03-05T06:07:08.009Z"), std::string::npos);

    const Chunk data = f.chunks["data"];
    ASSERT_EQ(data.size, 8000u);
    EXPECT_EQ(floatAt(b, data.offset), iq[0]);
    EXPECT_EQ(floatAt(b, data.offset + 4), iq[1]);
    // The second write continues where the first ended.
    EXPECT_EQ(floatAt(b, data.offset + 600 * 8), iq[1200]);
    // The very last float: sample 999 is number 399 of the second write, and its Q is iq[1200 +
    // 798 + 1], or iq[1999].
    EXPECT_EQ(floatAt(b, data.offset + 999 * 8 + 4), iq[1200 + 2 * 399 + 1]);
}

#if VQRHOST_SPECTRUM
// libsndfile, which knows nothing of vqrhost, reads back what was written:
// RIFF and, past the limit, RF64.
TEST(WavWriter, AnIndependentReaderGetsTheSamplesBack) {
    // The samples take 8000 bytes, so the first limit leaves the file RIFF and 4000 forces RF64.
    for (std::uint64_t limit : {std::uint64_t{0xFFFFFFFFu}, std::uint64_t{4000}}) {
        SCOPED_TRACE(limit);
        TempDir dir;
        std::string path = dir.file("cap.wav");
        auto iq = ramp(1000);
        {
            WavWriter w(path, sampleInfo(192'000), limit);
            w.write(iq.data(), 1000);
            w.finish();
        }
        // libsndfile wants the format field zero when it opens a file for reading, unless the data
        // is headerless.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 192'000);
        EXPECT_EQ(info.frames, 1000);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, limit == 4000 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
        std::vector<float> back(2000);
        // The readf calls count frames, so 1000 frames fill the 2000 floats of the buffer.
        EXPECT_EQ(sf_readf_float(f, back.data(), 1000), 1000);
        EXPECT_EQ(back, iq);
        const char* comment = sf_get_string(f, SF_STR_COMMENT);
        ASSERT_NE(comment, nullptr);
        EXPECT_NE(std::string(comment).find("centre_frequency_hz=7000000"), std::string::npos);
        sf_close(f);
    }
}
#endif

// The file is read while the writer is still open, so checkpoint() must have put both the samples
// and matching sizes on disk. Writing then goes on, which shows that updating the header did not
// move the place where samples are appended.
TEST(WavWriter, CheckpointLeavesAValidFileWhileStillWriting) {
    TempDir dir;
    std::string path = dir.file("cap.wav");
    auto iq = ramp(300);
    WavWriter w(path, sampleInfo(192'000));
    w.write(iq.data(), 300);
    w.checkpoint();
    auto b = readFile(path);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.formSize, b.size() - 8);
    EXPECT_EQ(f.chunks["data"].size, 2400u);
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), 300u);
    EXPECT_TRUE(f.walkedToEnd);
    w.write(iq.data(), 100);
    w.finish();
    b = readFile(path);
    f = walkRiff(b);
    // 300 + 100 samples of 8 bytes; a writer left standing at the header after the checkpoint
    // would not reach this size.
    EXPECT_EQ(f.chunks["data"].size, 3200u);
    EXPECT_EQ(le32(b, f.chunks["fmt "].offset + 4), 192'000u);
}

TEST(WavWriter, OutgrowingRiffTurnsIntoRf64WithSixtyFourBitSizes) {
    TempDir dir;
    std::string path = dir.file("big.wav");
    auto iq = ramp(500);
    // A limit that 500 samples exceed stands in for 4 GiB.
    {
        WavWriter w(path, sampleInfo(), 2000);
        w.write(iq.data(), 500);
        w.finish();
    }
    auto b = readFile(path);
    RiffFile f = walkRiff(b);
    EXPECT_EQ(f.form, "RF64");
    // In RF64 the 32-bit sizes hold this all-ones placeholder and the real values stand in ds64.
    EXPECT_EQ(f.formSize, 0xFFFFFFFFu);
    ASSERT_EQ(f.order.front(), "ds64");
    const Chunk ds64 = f.chunks["ds64"];
    // Three 64-bit numbers and a 32-bit table length: 3 * 8 + 4.
    EXPECT_EQ(ds64.size, 28u);
    EXPECT_EQ(le64(b, ds64.offset), b.size() - 8);    // RIFF size
    EXPECT_EQ(le64(b, ds64.offset + 8), 4000u);       // data size
    EXPECT_EQ(le64(b, ds64.offset + 16), 500u);       // samples
    EXPECT_EQ(le32(b, ds64.offset + 24), 0u);         // no table
    EXPECT_EQ(f.chunks["data"].size, 0xFFFFFFFFu);
    EXPECT_EQ(le32(b, f.chunks["fact"].offset), 0xFFFFFFFFu);
    // walkRiff takes a placeholder data chunk to the end of the file, so this holds the chunks
    // before it to their sizes; the data length is checked through ds64 above.
    EXPECT_TRUE(f.walkedToEnd);
}

TEST(WavWriter, StaysRiffUpToTheLimitItself) {
    TempDir dir;
    std::string path = dir.file("edge.wav");
    auto iq = ramp(10);
    std::uint64_t header;
    {
        WavWriter w(path, sampleInfo());
        w.finish();
        // A file without samples gives the header's length, so the limits below follow the header
        // if its chunks change.
        header = readFile(path).size();
    }
    // Exactly at the limit: RIFF size == limit must still be RIFF.
    {
        // Ten samples add 80 bytes and the RIFF size leaves out 8, so this limit equals the final
        // RIFF size.
        WavWriter w(path, sampleInfo(), header - 8 + 80);
        w.write(iq.data(), 10);
        w.finish();
    }
    EXPECT_EQ(walkRiff(readFile(path)).form, "RIFF");
    {
        // One byte less than the same file needs, which must tip it over into RF64.
        WavWriter w(path, sampleInfo(), header - 8 + 79);
        w.write(iq.data(), 10);
        w.finish();
    }
    EXPECT_EQ(walkRiff(readFile(path)).form, "RF64");
}

// One name gives two files, rec.sigmf-meta and rec.sigmf-data. Markers are given as sample
// positions and come back in the metadata as annotations in the order they were added.
TEST(SigmfWriter, MetadataCarriesRateFrequencyTimeAndOneAnnotationPerMarker) {
    TempDir dir;
    auto iq = ramp(256);
    SigmfWriter w(dir.file("rec.sigmf"), sampleInfo());
    EXPECT_EQ(w.metaPath(), dir.file("rec.sigmf-meta"));
    w.write(iq.data(), 256);
    w.addMarker(4);
    w.addMarker(200);
    w.finish();

    auto meta = nlohmann::json::parse(readFile(dir.file("rec.sigmf-meta")));
    EXPECT_EQ(meta["global"]["core:datatype"], "cf32_le");
    EXPECT_EQ(meta["global"]["core:sample_rate"], 6'144'000);
    EXPECT_EQ(meta["global"]["core:version"], "1.0.0");
    ASSERT_EQ(meta["captures"].size(), 1u);
    EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);
    EXPECT_EQ(meta["captures"][0]["core:frequency"], 7'000'000);
    EXPECT_EQ(meta["captures"][0]["core:datetime"], "2024-03-05T06:07:08.009Z");
    ASSERT_EQ(meta["annotations"].size(), 2u);
    EXPECT_EQ(meta["annotations"][0]["core:sample_start"], 4);
    EXPECT_EQ(meta["annotations"][1]["core:sample_start"], 200);
    // A marker is a point in time, so its annotation spans a single sample.
    EXPECT_EQ(meta["annotations"][1]["core:sample_count"], 1);

    auto data = readFile(dir.file("rec.sigmf-data"));
    ASSERT_EQ(data.size(), 256u * 8);
    // The Q of the last sample: byte 255 * 8 + 4 is float number 511.
    EXPECT_EQ(floatAt(data, 255 * 8 + 4), iq[511]);
    // No partial metadata file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("rec.sigmf-meta.part")));
}

TEST(SigmfWriter, CheckpointRewritesTheMetadataWithMarkersSoFar) {
    TempDir dir;
    auto iq = ramp(16);
    // Naming the data file leads to the same pair of files as the plain .sigmf name.
    SigmfWriter w(dir.file("rec.sigmf-data"), sampleInfo());
    // The constructor alone must already leave metadata that parses, before a sample is written.
    auto early = nlohmann::json::parse(readFile(dir.file("rec.sigmf-meta")));
    EXPECT_TRUE(early["annotations"].empty());
    w.write(iq.data(), 16);
    w.addMarker(3);
    w.checkpoint();
    auto later = nlohmann::json::parse(readFile(dir.file("rec.sigmf-meta")));
    EXPECT_EQ(later["annotations"].size(), 1u);
    // All 16 samples must be on disk at the checkpoint, not waiting in a buffer until finish().
    EXPECT_EQ(readFile(dir.file("rec.sigmf-data")).size(), 16u * 8);
    w.finish();
}

// Only the SigMF endings are removed; a name with another extension, such as cap.wav, is itself
// the base.
TEST(SigmfBase, StripsEitherExtension) {
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"out/cap", "out/cap"},
        {"out/cap.sigmf", "out/cap"},
        {"out/cap.sigmf-meta", "out/cap"},
        {"out/cap.sigmf-data", "out/cap"},
        {"out/cap.wav", "out/cap.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(sigmfBase(c.path), c.base) << c.path;
}

// With no header, the file is exactly 8 bytes per sample and float i starts at byte 4 * i.
TEST(RawWriter, HoldsOnlyTheInterleavedFloats) {
    TempDir dir;
    auto iq = ramp(33);
    {
        RawWriter w(dir.file("cap.cf32"));
        w.write(iq.data(), 33);
        w.finish();
    }
    auto b = readFile(dir.file("cap.cf32"));
    ASSERT_EQ(b.size(), 33u * 8);
    for (std::size_t i = 0; i < iq.size(); ++i) ASSERT_EQ(floatAt(b, 4 * i), iq[i]) << i;
}

// The extension decides, in either case of letters, and "-" means raw. A bare "wav" has no
// extension and so no format. A forced format makes even a.bin acceptable.
TEST(CaptureOutputs, FormatFollowsTheNameUnlessForced) {
    struct Case {
        const char* path;
        std::optional<FileFormat> expected;
    } cases[] = {
        {"a.wav", FileFormat::Wav},     {"A.WAV", FileFormat::Wav},         {"a.rf64", FileFormat::Wav},
        {"a.sigmf", FileFormat::Sigmf}, {"a.sigmf-meta", FileFormat::Sigmf}, {"a.sigmf-data", FileFormat::Sigmf},
        {"a.cf32", FileFormat::Raw},   {"a.raw", FileFormat::Raw},        {"-", FileFormat::Raw},
        {"a.bin", std::nullopt},        {"wav", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFromPath(c.path), c.expected) << c.path;
    auto forced = CaptureOutputs::plan({"a.bin"}, FileFormat::Sigmf);
    EXPECT_EQ(forced.at(0).format, FileFormat::Sigmf);
}

// Each set of names must make plan() throw a usage error. In the last case the two names differ
// but share the base "a", so both would write the same pair of files.
TEST(CaptureOutputs, RefusesNamesItCannotServe) {
    struct Case {
        std::vector<std::string> paths;
        std::optional<FileFormat> forced;
    } cases[] = {
        {{"a.bin"}, std::nullopt},            // format unknown
        {{"-"}, FileFormat::Wav},             // headers need seeking
        {{"-", "-"}, std::nullopt},           // standard output twice
        {{"a.wav", "a.wav"}, std::nullopt},   // one file, two writers
        {{"a.sigmf", "a.sigmf-meta"}, std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            CaptureOutputs::plan(c.paths, c.forced);
            ADD_FAILURE() << c.paths.front();
        } catch (const HostError& e) {
            EXPECT_EQ(e.exitCode(), EXIT_USAGE);
        }
    }
}

// Three formats take the same 64 samples from one write() call, 512 bytes of data in each. The
// marker is looked for in the SigMF metadata.
TEST(CaptureOutputs, EveryOutputGetsEveryBlock) {
    TempDir dir;
    auto iq = ramp(64);
    CaptureOutputs outputs;
    outputs.open(CaptureOutputs::plan({dir.file("a.wav"), dir.file("b.sigmf"), dir.file("c.cf32")}, std::nullopt),
                 sampleInfo());
    outputs.write(iq.data(), 64);
    outputs.addMarker(7);
    outputs.finish();
    auto wav = readFile(dir.file("a.wav"));
    EXPECT_EQ(walkRiff(wav).chunks["data"].size, 512u);
    EXPECT_EQ(readFile(dir.file("b.sigmf-data")).size(), 512u);
    EXPECT_EQ(readFile(dir.file("c.cf32")).size(), 512u);
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("b.sigmf-meta")))["annotations"].size(), 1u);
    EXPECT_EQ(outputs.descriptions().size(), 3u);
}

TEST(OutputFile, UnwritablePlaceIsAnOutputError) {
    TempDir dir;
    try {
        // The constructor opens the file, so the error comes before any sample is written.
        WavWriter w(dir.file("no/such/dir/cap.wav"), sampleInfo());
        ADD_FAILURE() << "created a file in a missing directory";
    } catch (const HostError& e) {
        EXPECT_EQ(e.exitCode(), EXIT_OUTPUT);
        // The message must name the file, so that a user with several outputs can tell which one
        // failed.
        EXPECT_NE(std::string(e.what()).find("cap.wav"), std::string::npos);
    }
}

// The last second of a leap day: a fraction that was rounded up or a wrong day count would move
// the text into March.
TEST(CaptureTime, IsoUtcKeepsTheMilliseconds) {
    const std::chrono::system_clock::time_point t{std::chrono::milliseconds(1709251199123)};
    EXPECT_EQ(isoUtc(t), "2024-02-29T23:59:59.123Z");
}

}  // namespace
}  // namespace vqrhost::testing
