// SPDX-License-Identifier: MIT
// The spectrum on synthetic tones: peaks where the tones are, at the level
// they have, and the picture showing them in the right columns.
#include <gtest/gtest.h>

#if VQRHOST_SPECTRUM

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "host/spectrum.h"
#include "host/spectrum_picture.h"
#include "host/spectrum_table.h"
#include "tests/extio_client/temp_dir.h"
#include "tests/host/synthetic.h"

namespace vqrhost::testing {
using namespace extio_client;
using extio_client::testing::TempDir;
namespace {

Spectrum spectrumOf(const std::vector<std::complex<float>>& iq, double rate, std::size_t fft, std::size_t rows = 64) {
    std::size_t at = 0;
    SampleSource source = [&](std::complex<float>* out, std::size_t n) {
        // Short reads on purpose: frames must be assembled across them.
        n = std::min({n, iq.size() - at, std::size_t{1000}});
        std::copy_n(iq.begin() + static_cast<std::ptrdiff_t>(at), n, out);
        at += n;
        return n;
    };
    SpectrumSettings settings;
    settings.fftSize = fft;
    settings.waterfallRows = rows;
    return computeSpectrum(source, iq.size(), rate, 7'000'000, settings);
}

struct PeakCase {
    double rate;
    std::size_t fft;
    double offsetHz;
    double amplitude;
};

class TonePeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(TonePeak, PeakLiesAtTheToneWithinABinAndReadsItsLevel) {
    const PeakCase c = GetParam();
    auto iq = tones(c.fft * 20, c.rate, {{c.offsetHz, c.amplitude}});
    Spectrum s = spectrumOf(iq, c.rate, c.fft);
    EXPECT_EQ(s.frames, 20u);
    auto peaks = findPeaks(s, 3);
    ASSERT_FALSE(peaks.empty());
    EXPECT_NEAR(peaks[0].offsetHz, c.offsetHz, s.binHz() / 2);
    // On a bin or between two, the level is the tone's.
    EXPECT_NEAR(peaks[0].levelDb, 20 * std::log10(c.amplitude), 0.05);
    // One tone, one peak: neither its lobe nor its skirts make more.
    EXPECT_EQ(peaks.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tones, TonePeak,
                         ::testing::Values(PeakCase{6'144'000, 4096, 10'000, 0.1},     // the 40 m carrier
                                           PeakCase{6'144'000, 4096, -1'234'567, 0.5},  // below the centre
                                           PeakCase{6'144'000, 6144, 10'000, 1.0},      // exactly on bin 10
                                           PeakCase{192'000, 1024, 74'000, 0.01},       // band A
                                           PeakCase{192'000, 1000, -95'000, 0.2},       // not a power of two
                                           PeakCase{6'144'000, 4096, 11'250, 0.1}));      // half-way between bins 7 and 8

TEST(Spectrum, BinOrderRunsFromMinusHalfTheRateUpwards) {
    const double rate = 1'024'000;
    const std::size_t n = 1024;  // 1000 Hz per bin
    auto iq = tones(n * 4, rate, {{-512'000, 1.0}});
    Spectrum s = spectrumOf(iq, rate, n);
    auto loudest = std::max_element(s.averageDb.begin(), s.averageDb.end()) - s.averageDb.begin();
    EXPECT_EQ(loudest, 0);
    EXPECT_DOUBLE_EQ(s.offsetOfBin(0), -512'000);
    EXPECT_DOUBLE_EQ(s.offsetOfBin(512), 0);
}

// The table holds every bin of the band with its absolute frequency: a
// tone centred on a bin is the loudest row, at its frequency and 0 dBFS.
TEST(SpectrumTable, EveryBinWithItsFrequencyAndLevel) {
    const double rate = 1'024'000;
    const std::size_t n = 1024;  // 1000 Hz per bin
    Spectrum s = spectrumOf(tones(n * 4, rate, {{25'000, 0.1}}), rate, n);
    const std::string csv = spectrumCsv(s);
    std::vector<std::pair<double, double>> rows;
    std::size_t at = csv.find('\n') + 1;
    EXPECT_EQ(csv.substr(0, at), "frequency_hz,dbfs\n");
    while (at < csv.size()) {
        double hz = 0, db = 0;
        ASSERT_EQ(std::sscanf(csv.c_str() + at, "%lf,%lf", &hz, &db), 2) << csv.substr(at, 40);
        rows.emplace_back(hz, db);
        at = csv.find('\n', at) + 1;
    }
    ASSERT_EQ(rows.size(), n);
    EXPECT_EQ(rows.front().first, 7'000'000 - 512'000);
    EXPECT_EQ(rows.back().first, 7'000'000 + 511'000);
    auto loudest = std::max_element(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(loudest->first, 7'025'000);
    EXPECT_NEAR(loudest->second, -20.0, 0.01);

    const nlohmann::json doc = nlohmann::json::parse(spectrumJson(s));
    EXPECT_EQ(doc["fftSize"], n);
    EXPECT_EQ(doc["binHz"], 1000.0);
    EXPECT_EQ(doc["centreHz"], 7'000'000);
    ASSERT_EQ(doc["frequencyHz"].size(), n);
    ASSERT_EQ(doc["dbfs"].size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(doc["frequencyHz"][k].get<double>(), rows[k].first) << k;
        EXPECT_NEAR(doc["dbfs"][k].get<double>(), rows[k].second, 0.0051) << k;
    }
}

TEST(Spectrum, StrongestOfSeveralTonesComeFirst) {
    const double rate = 6'144'000;
    auto iq = tones(4096 * 16, rate, {{10'000, 0.1}, {74'000, 0.0316}, {150'000, 0.01}});
    Spectrum s = spectrumOf(iq, rate, 4096);
    auto peaks = findPeaks(s, 3);
    ASSERT_EQ(peaks.size(), 3u);
    const double expected[] = {10'000, 74'000, 150'000};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(peaks[i].offsetHz, expected[i], s.binHz() / 2) << i;
    EXPECT_GT(peaks[0].levelDb, peaks[1].levelDb);
    EXPECT_GT(peaks[1].levelDb, peaks[2].levelDb);
}

TEST(Spectrum, WaterfallShowsWhenAToneStarts) {
    const double rate = 192'000;
    const std::size_t n = 512;
    auto quiet = tones(n * 8, rate, {{20'000, 1e-4}});
    auto loud = tones(n * 8, rate, {{20'000, 0.5}});
    quiet.insert(quiet.end(), loud.begin(), loud.end());
    Spectrum s = spectrumOf(quiet, rate, n, 16);
    ASSERT_EQ(s.waterfallDb.size(), 16u);
    std::size_t bin = n / 2 + static_cast<std::size_t>(std::lround(20'000 / s.binHz()));
    EXPECT_LT(s.waterfallDb[7][bin], -70.0f);
    EXPECT_GT(s.waterfallDb[8][bin], -10.0f);
    EXPECT_DOUBLE_EQ(s.rowSeconds, n / rate);
}

TEST(Spectrum, CaptureShorterThanOneFrameIsRefused) {
    auto iq = tones(100, 192'000, {{0, 0.5}});
    try {
        spectrumOf(iq, 192'000, 128);
        ADD_FAILURE() << "a spectrum from fewer samples than one frame";
    } catch (const HostError& e) {
        EXPECT_EQ(e.exitCode(), EXIT_USAGE);
    }
}

TEST(Spectrum, NoPeaksInNoiseFreeSilence) {
    std::vector<std::complex<float>> zeros(4096 * 2);
    Spectrum s = spectrumOf(zeros, 6'144'000, 4096);
    EXPECT_TRUE(findPeaks(s, 3).empty());
}

// Reads a PNG back with libpng: width, height and RGB rows.
struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const {
        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Png readPng(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

int brightness(Rgb c) { return c.r + c.g + c.b; }

TEST(SpectrumPicture, ToneAtTenKilohertzIsTheBrightestWaterfallColumnAndTheHighestTrace) {
    const double rate = 6'144'000;
    auto iq = tones(4096 * 32, rate, {{10'000, 0.1}, {-2'000'000, 0.01}});
    Spectrum s = spectrumOf(iq, rate, 4096, 32);
    PictureSettings settings;
    settings.plotWidth = 1024;
    settings.spectrumHeight = 200;
    settings.waterfallHeight = 100;
    settings.title = "centre 7000000 Hz";
    TempDir dir;
    std::string path = dir.file("s.png");
    renderSpectrumPicture(s, settings).writePng(path);

    Png png = readPng(path);
    PictureLayout l = layoutPicture(s, settings);
    ASSERT_GT(png.width, l.waterfall.x + l.waterfall.w);
    ASSERT_GT(png.height, l.waterfall.y + l.waterfall.h);

    const int expected = columnOfOffset(s, 10'000, settings.plotWidth);
    EXPECT_EQ(expected, 513);  // 1500 Hz per bin: bin 2054.7 of 4096, a quarter of it

    // Brightest column across the middle of the waterfall.
    int y = l.waterfall.y + l.waterfall.h / 2;
    int best = 0;
    for (int c = 1; c < l.waterfall.w; ++c) {
        if (brightness(png.at(l.waterfall.x + c, y)) > brightness(png.at(l.waterfall.x + best, y))) best = c;
    }
    EXPECT_NEAR(best, expected, 1);

    // The trace's highest point: the first non-background pixel from the top.
    auto traceTop = [&](int c) {
        for (int yy = l.spectrum.y; yy < l.spectrum.y + l.spectrum.h; ++yy) {
            Rgb p = png.at(l.spectrum.x + c, yy);
            if (p.b > 150 && p.r < 100) return yy;  // the trace's blue, anti-aliased at its edges
        }
        return l.spectrum.y + l.spectrum.h;
    };
    int highest = 0;
    for (int c = 1; c < l.spectrum.w; ++c) {
        if (traceTop(c) < traceTop(highest)) highest = c;
    }
    EXPECT_NEAR(highest, expected, 1);
    // The weaker tone shows too, lower.
    int weak = columnOfOffset(s, -2'000'000, settings.plotWidth);
    EXPECT_LT(traceTop(weak), traceTop(weak + 20));
    EXPECT_GT(traceTop(weak), traceTop(expected));
}

TEST(SpectrumPicture, ColumnsCoverTheBandEdgeToEdge) {
    Spectrum s;
    s.sampleRate = 192'000;
    s.fftSize = 1024;
    s.averageDb.assign(1024, -100.0f);
    struct Case {
        double offset;
        int column;
    } cases[] = {{-96'000, 0}, {0, 512}, {95'900, 1023}, {-96'000 + 187.5, 1}};
    for (const auto& c : cases) EXPECT_EQ(columnOfOffset(s, c.offset, 1024), c.column) << c.offset;
}

TEST(Spectrum, CropKeepsTheBinsAroundTheCentreAtTheirFrequencies) {
    const double rate = 6'144'000;
    auto iq = tones(4096 * 4, rate, {{10'000, 0.1}, {-2'000'000, 0.5}});
    Spectrum full = spectrumOf(iq, rate, 4096, 4);
    Spectrum s = cropSpectrum(full, 400'000);
    // 1500 Hz per bin: 133 bins either side of the centre bin.
    ASSERT_EQ(s.bins(), 267u);
    EXPECT_EQ(s.firstBin, 2048u - 133u);
    EXPECT_DOUBLE_EQ(s.offsetOfBin(133), 0.0);
    ASSERT_EQ(s.waterfallDb.size(), 4u);
    EXPECT_EQ(s.waterfallDb[0].size(), 267u);
    EXPECT_EQ(s.averageDb[0], full.averageDb[2048 - 133]);
    // The far tone is cut away; the near one is the peak, where it was.
    auto peaks = findPeaks(s, 1);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].offsetHz, 10'000, s.binHz() / 2);
    EXPECT_EQ(columnOfOffset(s, 0, 267), 133);
    // A span wider than the band keeps everything.
    EXPECT_EQ(cropSpectrum(full, 10e6).bins(), 4096u);
}

TEST(SpectrumPicture, ColourScaleRunsDarkToLightAndSeparatesTenDecibels) {
    EXPECT_EQ(waterfallColour(0.0), (Rgb{0, 0, 4}));
    EXPECT_EQ(waterfallColour(1.0), (Rgb{252, 255, 164}));
    EXPECT_EQ(waterfallColour(-3.0), waterfallColour(0.0));
    EXPECT_EQ(waterfallColour(7.0), waterfallColour(1.0));
    int previous = -1;
    for (int i = 0; i <= 20; ++i) {
        int b = brightness(waterfallColour(i / 20.0));
        EXPECT_GT(b, previous) << i;
        previous = b;
    }
}

// The default scene's three carriers, on the picture's own scales: each
// marked, and their waterfall colours apart.
TEST(SpectrumPicture, PeaksAreMarkedAndTextIsAntiAliased) {
    const double rate = 6'144'000;
    auto iq = tones(4096 * 16, rate, {{10'000, 0.1}, {74'000, 0.0316}, {150'000, 0.01}});
    Spectrum full = spectrumOf(iq, rate, 4096, 16);
    PictureSettings settings;
    settings.peaks = findPeaks(full, 3);
    settings.title = "title";
    const auto [low, high] = viewAroundPeaks(full, settings.peaks);
    Spectrum s = cropSpectrumTo(full, low, high);
    // The view holds the LO and every peak, with a margin.
    EXPECT_LE(s.offsetOfBin(0), 0.0);
    EXPECT_GT(s.offsetOfBin(static_cast<double>(s.bins() - 1)), 150'000 + 20 * s.binHz());
    Picture picture = renderSpectrumPicture(s, settings);
    PictureLayout l = layoutPicture(s, settings);
    EXPECT_EQ(picture.width(), l.width);

    auto isMark = [](Rgb p) { return p.r > 150 && p.g < 80 && p.b < 80; };
    for (const Peak& p : settings.peaks) {
        const int x = l.spectrum.x + columnOfOffset(s, p.offsetHz, l.spectrum.w);
        int red = 0;
        for (int y = l.spectrum.y; y < l.spectrum.y + l.spectrum.h; ++y) red += isMark(picture.at(x, y));
        EXPECT_GT(red, 3) << p.offsetHz;
    }
    // Grey levels between ink and paper at the glyphs' edges.
    std::set<int> greys;
    for (int y = 0; y < 30; ++y) {
        for (int x = l.spectrum.x; x < l.spectrum.x + 60; ++x) {
            const int b = brightness(picture.at(x, y));
            if (b > 100 && b < 700) greys.insert(b);
        }
    }
    EXPECT_GT(greys.size(), 5u);
    // -20 and -40 dBFS carriers in clearly different colours.
    const int y = l.waterfall.y + l.waterfall.h / 2;
    Rgb strong = picture.at(l.waterfall.x + columnOfOffset(s, 10'000, l.waterfall.w), y);
    Rgb weak = picture.at(l.waterfall.x + columnOfOffset(s, 150'000, l.waterfall.w), y);
    EXPECT_GT(std::abs(brightness(strong) - brightness(weak)), 100);
}

// Values that no axis can show (the command refuses them; the picture must
// still end): each axis stays finite in its ticks, whatever reaches it.
TEST(SpectrumPicture, AxesBeyondWhatTheyCanShowStillEnd) {
    const Spectrum tone = spectrumOf(tones(4096 * 4, 192'000, {{10'000, 0.1}}), 192'000, 4096, 4);
    struct Case {
        const char* name;
        double centreHz, sampleRate;
        std::optional<double> dbMin, dbMax;
    } cases[] = {
        {"centre far beyond doubles' spacing", 1e40, 192'000, {}, {}},
        {"rate far beyond", 7e6, 1e40, {}, {}},
        {"rate far below", 7e6, 1e-300, {}, {}},
        {"centre not a number", std::nan(""), 192'000, {}, {}},
        {"centre infinite", HUGE_VAL, 192'000, {}, {}},
        {"level scale finer than doubles there", 7e6, 192'000, 1e17, 100000000000000016.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spectrum s = tone;
        s.centreHz = c.centreHz;
        s.sampleRate = c.sampleRate;
        PictureSettings settings;
        settings.dbMin = c.dbMin;
        settings.dbMax = c.dbMax;
        Picture picture = renderSpectrumPicture(s, settings);
        EXPECT_EQ(picture.width(), layoutPicture(s, settings).width);
    }
}

TEST(Picture, UnwritablePathIsAnOutputError) {
    Picture picture(2, 2);
    try {
        picture.writePng("/nonexistent-dir/for/sure/x.png");
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const HostError& e) {
        EXPECT_EQ(e.exitCode(), EXIT_OUTPUT);
    }
}

}  // namespace
}  // namespace vqrhost::testing

#endif  // VQRHOST_SPECTRUM
