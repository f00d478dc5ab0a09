// The spectrum on synthetic tones: peaks where the tones are, at the level
// they have, and the picture showing them in the right columns.
#include <gtest/gtest.h>

#if VQRHOST_SPECTRUM

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/bitmap_font.h"
#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/png_writer.h"
#include "host/spectrum.h"
#include "host/spectrum_picture.h"
#include "tests/host/synthetic.h"
#include "tests/host/temp_dir.h"

namespace vqrhost::testing {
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
    // Hann scalloping costs at most 1.42 dB between bins.
    double expected = 20 * std::log10(c.amplitude);
    EXPECT_LE(peaks[0].levelDb, expected + 0.01);
    EXPECT_GE(peaks[0].levelDb, expected - 1.5);
}

INSTANTIATE_TEST_SUITE_P(Tones, TonePeak,
                         ::testing::Values(PeakCase{6'144'000, 4096, 10'000, 0.1},     // the 40 m carrier
                                           PeakCase{6'144'000, 4096, -1'234'567, 0.5},  // below the centre
                                           PeakCase{6'144'000, 6144, 10'000, 1.0},      // exactly on bin 10
                                           PeakCase{192'000, 1024, 74'000, 0.01},       // band A
                                           PeakCase{192'000, 1000, -95'000, 0.2}));     // not a power of two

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
    writePng(path, renderSpectrumPicture(s, settings));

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
            if (p.b > 150 && p.r < 60) return yy;  // the trace's blue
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

TEST(SpectrumPicture, ColourScaleRunsDarkToWhite) {
    EXPECT_EQ(waterfallColour(0.0), (Rgb{0, 0, 40}));
    EXPECT_EQ(waterfallColour(1.0), (Rgb{255, 255, 255}));
    EXPECT_EQ(waterfallColour(-3.0), waterfallColour(0.0));
    EXPECT_EQ(waterfallColour(7.0), waterfallColour(1.0));
    int previous = -1;
    for (int i = 0; i <= 20; ++i) {
        int b = brightness(waterfallColour(i / 20.0));
        EXPECT_GT(b, previous) << i;
        previous = b;
    }
}

TEST(Raster, TextInksTheGlyphsCells) {
    Raster r(40, 20, {255, 255, 255});
    r.text(1, 1, "1-", {0, 0, 0}, 2);
    // '1' has its foot row full from column 1 to 3; '-' its middle row.
    for (int col = 1; col <= 3; ++col) EXPECT_EQ(r.at(1 + 2 * col, 1 + 2 * 6), (Rgb{0, 0, 0})) << col;
    EXPECT_EQ(r.at(1, 1 + 2 * 6), (Rgb{255, 255, 255}));
    for (int col = 0; col < 5; ++col) EXPECT_EQ(r.at(1 + 12 + 2 * col, 1 + 2 * 3), (Rgb{0, 0, 0})) << col;
    EXPECT_EQ(textWidth("1-", 2), 22);
}

TEST(Raster, DrawingOutsideIsClipped) {
    Raster r(4, 4, {1, 2, 3});
    r.line(-10, -10, 10, 10, {9, 9, 9});
    r.text(-3, 2, "WW", {9, 9, 9});
    r.fill(3, 3, 10, 10, {7, 7, 7});
    EXPECT_EQ(r.at(0, 0), (Rgb{9, 9, 9}));
    EXPECT_EQ(r.at(3, 3), (Rgb{7, 7, 7}));
    EXPECT_EQ(r.pixels().size(), 48u);
}

TEST(BitmapFont, EveryPrintableCharacterButSpaceHasInk) {
    for (int c = 33; c < 127; ++c) {
        const std::uint8_t* rows = glyphRows(static_cast<char>(c));
        int ink = 0;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) ink |= rows[r];
        EXPECT_NE(ink, 0) << static_cast<char>(c);
        EXPECT_EQ(ink & ~0x1F, 0) << static_cast<char>(c);
    }
    const std::uint8_t* space = glyphRows(' ');
    for (int r = 0; r < GLYPH_HEIGHT; ++r) EXPECT_EQ(space[r], 0);
    // Outside printable ASCII: a box, unlike any letter.
    const std::uint8_t* box = glyphRows('\x01');
    EXPECT_EQ(box[0], 0x1F);
    EXPECT_EQ(box[3], 0x11);
    EXPECT_EQ(glyphRows('\x7f'), box);
}

TEST(PngWriter, UnwritablePathIsAnOutputError) {
    Raster r(2, 2, {0, 0, 0});
    try {
        writePng("/nonexistent-dir/for/sure/x.png", r);
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const HostError& e) {
        EXPECT_EQ(e.exitCode(), EXIT_OUTPUT);
    }
}

}  // namespace
}  // namespace vqrhost::testing

#endif  // VQRHOST_SPECTRUM
