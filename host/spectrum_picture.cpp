#include "host/spectrum_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/bitmap_font.h"
#include "host/units.h"

namespace vqrhost {

namespace {

constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb INK{20, 20, 20};
constexpr Rgb GRID{222, 222, 222};
constexpr Rgb TRACE{0, 70, 170};
constexpr Rgb UNDER_TRACE{205, 220, 245};
constexpr Rgb PLOT_BACKGROUND{250, 250, 250};

constexpr int TICK_SCALE = 2;
constexpr int TEXT_HEIGHT = GLYPH_HEIGHT * TICK_SCALE;
constexpr int MARGIN_LEFT = 90;
constexpr int MARGIN_RIGHT = 40;
constexpr int MARGIN_TOP = 50;
constexpr int GAP = 46;       // between the plots: the spectrum's frequency labels
constexpr int MARGIN_BOTTOM = 62;

// A step of 1, 2 or 5 times a power of ten giving at most `most` ticks.
double niceStep(double span, int most) {
    double raw = span / most;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

std::string dbLabel(double db) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.0f", db);
    return buffer;
}

std::string secondsLabel(double s, double step) {
    char buffer[24];
    int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    std::snprintf(buffer, sizeof buffer, "%.*f s", decimals, s);
    return buffer;
}

// The largest level among the bins that fall into column c of w.
float columnLevel(const std::vector<float>& db, int c, int w) {
    std::size_t n = db.size();
    std::size_t first = static_cast<std::size_t>(c) * n / static_cast<std::size_t>(w);
    std::size_t last = std::max(first + 1, static_cast<std::size_t>(c + 1) * n / static_cast<std::size_t>(w));
    return *std::max_element(db.begin() + static_cast<std::ptrdiff_t>(first),
                             db.begin() + static_cast<std::ptrdiff_t>(std::min(last, n)));
}

// Ticks and labels under a plot; grid lines across it only where they do
// not hide data (the spectrum, not the waterfall).
void frequencyAxis(Raster& img, const Spectrum& s, const Rect& plot, bool grid) {
    const double low = s.offsetOfBin(-0.5), high = s.offsetOfBin(static_cast<double>(s.bins()) - 0.5);
    const double step = niceStep(high - low, 8);
    for (double f = std::ceil(low / step) * step; f <= high; f += step) {
        int x = plot.x + columnOfOffset(s, f, plot.w);
        if (x < plot.x || x >= plot.x + plot.w) continue;
        if (grid) img.line(x, plot.y, x, plot.y + plot.h - 1, GRID);
        img.line(x, plot.y + plot.h, x, plot.y + plot.h + 5, INK);
        std::string label = formatOffsetHz(f);
        img.text(x - textWidth(label, TICK_SCALE) / 2, plot.y + plot.h + 9, label, INK, TICK_SCALE);
    }
}

void frame(Raster& img, const Rect& r) {
    img.line(r.x - 1, r.y - 1, r.x + r.w, r.y - 1, INK);
    img.line(r.x - 1, r.y + r.h, r.x + r.w, r.y + r.h, INK);
    img.line(r.x - 1, r.y - 1, r.x - 1, r.y + r.h, INK);
    img.line(r.x + r.w, r.y - 1, r.x + r.w, r.y + r.h, INK);
}

}  // namespace

int columnOfOffset(const Spectrum& s, double offsetHz, int w) {
    // Kept bin k covers [k - 0.5, k + 0.5); the plot spans them all.
    double k = (offsetHz - s.offsetOfBin(0)) / s.binHz() + 0.5;
    return static_cast<int>(std::floor(k * w / static_cast<double>(s.bins())));
}

PictureLayout layoutPicture(const Spectrum& s, const PictureSettings& settings) {
    PictureLayout l{};
    l.spectrum = {MARGIN_LEFT, MARGIN_TOP, settings.plotWidth, settings.spectrumHeight};
    l.waterfall = {MARGIN_LEFT, MARGIN_TOP + settings.spectrumHeight + GAP, settings.plotWidth, settings.waterfallHeight};
    float top = *std::max_element(s.averageDb.begin(), s.averageDb.end());
    float floor = medianDb(s.averageDb);
    l.dbMax = settings.dbMax.value_or(std::ceil((top + 5.0) / 10.0) * 10.0);
    l.dbMin = settings.dbMin.value_or(std::floor((floor - 15.0) / 10.0) * 10.0);
    if (l.dbMax <= l.dbMin) l.dbMax = l.dbMin + 10.0;
    return l;
}

Rgb waterfallColour(double level) {
    // Dark blue through cyan and yellow to white: the strongest stands out.
    static constexpr Rgb stops[] = {{0, 0, 40}, {0, 60, 170}, {0, 190, 190}, {250, 230, 0}, {255, 255, 255}};
    level = std::clamp(level, 0.0, 1.0) * 4.0;
    int i = std::min(static_cast<int>(level), 3);
    double t = level - i;
    auto mix = [&](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * t)); };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

Raster renderSpectrumPicture(const Spectrum& s, const PictureSettings& settings) {
    PictureLayout l = layoutPicture(s, settings);
    const int width = MARGIN_LEFT + settings.plotWidth + MARGIN_RIGHT;
    const int height = l.waterfall.y + l.waterfall.h + MARGIN_BOTTOM;
    Raster img(width, height, BACKGROUND);

    // Title lines.
    img.text(MARGIN_LEFT, 8, settings.title, INK, TICK_SCALE);
    char detail[200];
    std::snprintf(detail, sizeof detail, "FFT %zu, %.1f Hz per bin, %llu frames averaged (%.3f s), Hann window",
                  s.fftSize, s.binHz(), static_cast<unsigned long long>(s.frames), s.seconds());
    img.text(MARGIN_LEFT, 8 + TEXT_HEIGHT + 6, detail, INK, 1);

    // Spectrum: grid, level labels, the trace with the area under it.
    const Rect& sp = l.spectrum;
    img.fill(sp.x, sp.y, sp.w, sp.h, PLOT_BACKGROUND);
    double dbStep = niceStep(l.dbMax - l.dbMin, 8);
    auto yOfDb = [&](double db) {
        double t = (l.dbMax - db) / (l.dbMax - l.dbMin);
        return sp.y + static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (sp.h - 1)));
    };
    for (double db = std::ceil(l.dbMin / dbStep) * dbStep; db <= l.dbMax + 1e-9; db += dbStep) {
        int y = yOfDb(db);
        img.line(sp.x, y, sp.x + sp.w - 1, y, GRID);
        img.line(sp.x - 6, y, sp.x - 1, y, INK);
        std::string label = dbLabel(db);
        img.text(sp.x - 10 - textWidth(label, TICK_SCALE), y - TEXT_HEIGHT / 2, label, INK, TICK_SCALE);
    }
    frequencyAxis(img, s, sp, true);
    int previous = -1;
    for (int c = 0; c < sp.w; ++c) {
        int y = yOfDb(columnLevel(s.averageDb, c, sp.w));
        img.line(sp.x + c, y + 1, sp.x + c, sp.y + sp.h - 1, UNDER_TRACE);
        if (previous >= 0) img.line(sp.x + c - 1, previous, sp.x + c, y, TRACE);
        previous = y;
    }
    frame(img, sp);
    img.textUp(14, sp.y + sp.h / 2 - textWidth("dBFS", TICK_SCALE) / 2, "dBFS", INK, TICK_SCALE);

    // Waterfall: one band of pixels per row, oldest at the top.
    const Rect& wf = l.waterfall;
    const std::size_t rows = s.waterfallDb.size();
    for (int y = 0; y < wf.h; ++y) {
        const auto& row = s.waterfallDb[static_cast<std::size_t>(y) * rows / static_cast<std::size_t>(wf.h)];
        for (int c = 0; c < wf.w; ++c) {
            double level = (columnLevel(row, c, wf.w) - l.dbMin) / (l.dbMax - l.dbMin);
            img.set(wf.x + c, wf.y + y, waterfallColour(level));
        }
    }
    frequencyAxis(img, s, wf, false);
    frame(img, wf);
    const double total = s.rowSeconds * static_cast<double>(rows);
    if (total > 0) {
        double tStep = niceStep(total, 6);
        for (double t = 0; t <= total + 1e-12; t += tStep) {
            int y = wf.y + static_cast<int>(std::lround(t / total * (wf.h - 1)));
            img.line(wf.x - 6, y, wf.x - 1, y, INK);
            std::string label = secondsLabel(t, tStep);
            img.text(wf.x - 10 - textWidth(label, 1), y - GLYPH_HEIGHT / 2, label, INK, 1);
        }
    }
    img.textUp(14, wf.y + wf.h / 2 - textWidth("time", TICK_SCALE) / 2, "time", INK, TICK_SCALE);

    std::string axis = "Hz from the centre, " + std::to_string(std::llround(s.centreHz)) + " Hz";
    img.text(wf.x + (wf.w - textWidth(axis, TICK_SCALE)) / 2, wf.y + wf.h + 9 + TEXT_HEIGHT + 10, axis, INK, TICK_SCALE);
    return img;
}

}  // namespace vqrhost
