// SPDX-License-Identifier: MIT
// Captures read back: what the writers record comes back as the same
// samples, rate and centre frequency.
#include <gtest/gtest.h>

#if VQRHOST_SPECTRUM

#include <chrono>
#include <fstream>
#include <limits>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "host/capture_reader.h"
#include "host/raw_writer.h"
#include "host/sigmf_writer.h"
#include "host/wav_writer.h"
#include "tests/extio_client/temp_dir.h"

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

// The rate and centre here are the figures that the tests expect back. The start time is the
// current clock, so it differs from run to run and is not compared.
CaptureInfo info192k() {
    CaptureInfo info;
    info.centreHz = 14'074'000;
    info.sampleRate = 192'000;
    info.band = "A";
    info.hardware = "VQR2710 model 1";
    info.start = std::chrono::system_clock::now();
    return info;
}

std::vector<float> pattern(std::size_t samples) {
    std::vector<float> iq(2 * samples);
    for (std::size_t i = 0; i < iq.size(); ++i) iq[i] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
    return iq;
}

// Expects iq to hold at least two floats for each sample of src, and compares them exactly. A
// failed ASSERT leaves only this helper; the calling test goes on.
void expectSamples(const CaptureSource& src, const std::vector<float>& iq) {
    SampleReader reader(src);
    // Room for five samples too many, so that a reader that runs past the end of the data returns
    // a larger count and is caught.
    std::vector<std::complex<float>> got(src.samples + 5);
    ASSERT_EQ(reader.read(got.data(), got.size()), src.samples);
    for (std::size_t i = 0; i < src.samples; ++i) {
        ASSERT_EQ(got[i].real(), iq[2 * i]) << i;
        ASSERT_EQ(got[i].imag(), iq[2 * i + 1]) << i;
    }
    // Once all samples are read, a further read returns 0 and does not start again.
    EXPECT_EQ(reader.read(got.data(), 1), 0u);
}

// Each writer through the reader; the RF64 form as well.
struct Case {
    const char* name;
    const char* file;
    // Passed to WavWriter alone. With a limit of 100 bytes, 777 samples are already too much for a
    // plain RIFF file, so the RF64 form is written without a file of 4 GiB. The SigMF case ignores
    // it.
    std::uint64_t riffLimit;
};

class ReadBack : public ::testing::TestWithParam<Case> {};

// Each writer is finished and destroyed before the file is inspected, so the reader sees completed
// headers and metadata.
TEST_P(ReadBack, SamplesRateAndCentreComeBack) {
    TempDir dir;
    const Case c = GetParam();
    std::string path = dir.file(c.file);
    auto iq = pattern(777);
    std::string name = c.name;
    if (name == "sigmf") {
        SigmfWriter w(path, info192k());
        w.write(iq.data(), 777);
        w.finish();
    } else {
        WavWriter w(path, info192k(), c.riffLimit);
        w.write(iq.data(), 777);
        w.finish();
    }
    CaptureSource src = inspectCapture(path, std::nullopt);
    EXPECT_EQ(src.samples, 777u);
    ASSERT_TRUE(src.sampleRate.has_value());
    EXPECT_EQ(*src.sampleRate, 192'000);
    ASSERT_TRUE(src.centreHz.has_value());
    EXPECT_EQ(*src.centreHz, 14'074'000);
    expectSamples(src, iq);
}

// The names label the test instances, so they must differ from each other and hold only characters
// that GoogleTest allows. Two cases can share a.wav because each run has its own TempDir.
INSTANTIATE_TEST_SUITE_P(Formats, ReadBack,
                         ::testing::Values(Case{"wav", "a.wav", 0xFFFFFFFFu}, Case{"rf64", "a.wav", 100},
                                           Case{"sigmf", "a.sigmf-meta", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// Integer types come back as the floats they stand for: values that
// each type holds exactly return unchanged, raw and in SigMF.
TEST(ReadBack, IntegerTypesReturnTheirValues) {
    for (SampleType type : {SampleType::Cs16, SampleType::Cs8}) {
        SCOPED_TRACE(sampleTypeName(type));
        TempDir dir;
        std::vector<float> iq;
        // Steps of 1/128 from -1.0 to 127/128 are the 256 levels of a signed 8-bit value, and 16
        // bits hold them too, so the samples can be compared without a tolerance. The 256 floats
        // make 128 samples.
        for (int k = -128; k < 128; ++k) iq.push_back(static_cast<float>(k) / 128.0f);
        // The extension is the type's own name. Below, inspectCapture gets nothing but the path
        // and must still report the right type.
        const std::string raw = dir.file(std::string("a.") + sampleTypeName(type));
        {
            RawWriter w(raw, type);
            w.write(iq.data(), iq.size() / 2);
            w.finish();
            SigmfWriter s(dir.file("b.sigmf"), info192k(), type);
            s.write(iq.data(), iq.size() / 2);
            s.finish();
        }
        for (const std::string& path : {raw, dir.file("b.sigmf-meta")}) {
            CaptureSource src = inspectCapture(path, std::nullopt);
            EXPECT_EQ(src.type, type);
            EXPECT_EQ(src.samples, iq.size() / 2);
            expectSamples(src, iq);
        }
    }
}

// Raw samples carry no rate or centre, so both come back as empty optionals. A caller must supply
// them and cannot mistake a zero for a recorded value.
TEST(ReadBack, RawKnowsOnlyTheSampleCount) {
    TempDir dir;
    auto iq = pattern(50);
    {
        RawWriter w(dir.file("a.cf32"));
        w.write(iq.data(), 50);
        w.finish();
    }
    CaptureSource src = inspectCapture(dir.file("a.cf32"), std::nullopt);
    EXPECT_EQ(src.samples, 50u);
    EXPECT_FALSE(src.sampleRate.has_value());
    EXPECT_FALSE(src.centreHz.has_value());
    expectSamples(src, iq);
}

TEST(ReadBack, WavCutShortBeforeItsLastPatchReadsWhatIsThere) {
    TempDir dir;
    std::string path = dir.file("cut.wav");
    auto iq = pattern(100);
    WavWriter w(path, info192k());
    w.write(iq.data(), 60);
    // Brings the header up to date at 60 samples. The next write starts at float 120, which is
    // sample 60, and adds the other 40 without touching the header.
    w.checkpoint();
    w.write(iq.data() + 120, 40);
    // Not finished: the header still says 60 samples, the file holds 100.
    CaptureSource src = inspectCapture(path, std::nullopt);
    EXPECT_EQ(src.samples, 60u);
    w.finish();
    EXPECT_EQ(inspectCapture(path, std::nullopt).samples, 100u);
}

// A damaged float capture: values that are no number read as 0 (the
// other rail of the sample as it is) and are counted, in WAV and raw cf32.
TEST(ReadBack, ValuesThatAreNoNumberReadAsZeroAndAreCounted) {
    TempDir dir;
    std::vector<float> iq = pattern(64);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    iq[6] = nan;             // sample 3, I
    iq[21] = -inf;           // sample 10, Q
    iq[40] = inf;            // sample 20, both
    iq[41] = nan;
    // Copied after the bad values are set, then only those four are zeroed. The other rail, such
    // as iq[7] beside iq[6], must come back unchanged.
    std::vector<float> expected = iq;
    expected[6] = expected[21] = expected[40] = expected[41] = 0.0f;
    const std::string raw = dir.file("a.cf32");
    const std::string wav = dir.file("a.wav");
    {
        RawWriter r(raw, SampleType::Cf32);
        r.write(iq.data(), 64);
        r.finish();
        WavWriter w(wav, info192k());
        w.write(iq.data(), 64);
        w.finish();
    }
    for (const std::string& path : {raw, wav}) {
        SCOPED_TRACE(path);
        const CaptureSource src = inspectCapture(path, std::nullopt);
        SampleReader reader(src);
        std::vector<std::complex<float>> got(64);
        ASSERT_EQ(reader.read(got.data(), 64), 64u);
        for (std::size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(got[i].real(), expected[2 * i]) << i;
            EXPECT_EQ(got[i].imag(), expected[2 * i + 1]) << i;
        }
        // Samples are counted, not values: four values are bad, but two of them belong to sample
        // 20. Infinities count as well as NaN.
        EXPECT_EQ(reader.notNumbers(), 3u);
    }
}

TEST(ReadBack, NotACaptureIsAnInputError) {
    TempDir dir;
    {
        // Each temporary stream closes at the end of its statement, so the text is on disk before
        // it is read. The last file is valid JSON with a datatype that is refused; missing.wav is
        // deliberately not created.
        std::ofstream(dir.file("text.wav")) << "this is not a WAV file at all";
        std::ofstream(dir.file("bad.sigmf-meta")) << "{ not json";
        std::ofstream(dir.file("type.sigmf-meta")) << R"({"global": {"core:datatype": "cu8"}})";
    }
    for (const char* name : {"text.wav", "bad.sigmf-meta", "type.sigmf-meta", "missing.wav"}) {
        try {
            inspectCapture(dir.file(name), std::nullopt);
            // Reached only if inspectCapture returned without throwing. An exception of another
            // type is not caught here and fails the test.
            ADD_FAILURE() << name;
        } catch (const HostError& e) {
            EXPECT_EQ(e.exitCode(), EXIT_INPUT) << name;
        }
    }
}

}  // namespace
}  // namespace vqrhost::testing

#endif  // VQRHOST_SPECTRUM
