// SPDX-License-Identifier: MIT
#include "host/spectrum_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "host/units.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// Draws a spectrum as one picture: a level plot above a waterfall, with axes, peak labels and a
// colour bar. renderSpectrumPicture takes the rectangles and level ranges from layoutPicture, then
// hands them with a single Pen to the drawing helpers, where later painting covers earlier.
// columnOfOffset maps frequencies to pixel columns and columnLevel maps columns to bins in the
// same proportion, so marks, ticks, trace and waterfall line up. The helpers share the cairo
// context's state (source colour, line width, font size), so each sets what it needs before it
// draws. The spectrum needs at least one bin and one waterfall row.
struct Colour {
    double r, g, b;
};
// Components run from 0 to 1, as cairo_set_source_rgb takes them; Rgb from waterfallColour runs
// from 0 to 255 instead.
constexpr Colour BACKGROUND{1, 1, 1};
constexpr Colour INK{0.1, 0.1, 0.1};
constexpr Colour GRID{0.87, 0.87, 0.87};
constexpr Colour TRACE{0.0, 0.27, 0.67};
constexpr Colour UNDER_TRACE{0.80, 0.86, 0.96};
constexpr Colour PLOT_BACKGROUND{0.985, 0.985, 0.985};
constexpr Colour PEAK{0.80, 0.10, 0.10};

constexpr const char* FONT = "DejaVu Sans";
constexpr double TEXT = 13;        // tick labels, px
constexpr double TITLE = 16;
constexpr int MARGIN_LEFT = 78;
// The bar's gap and width take 32 px of this, which leaves 72 px for its labels.
constexpr int MARGIN_RIGHT = 104;  // the colour bar and its labels
// Text is centred at 16 and 38 px from the top for the titles, then at 54 and 72 px for the offset
// caption and its labels (32 and 14 px above the plot).
constexpr int MARGIN_TOP = 86;     // title lines and the offset scale
constexpr int GAP = 30;            // between the plots: the spectrum's MHz labels
constexpr int MARGIN_BOTTOM = 58;  // MHz labels and the axis caption
constexpr int BAR_GAP = 14, BAR_WIDTH = 18;
constexpr int LABEL_ROOM = 56;     // above a peak: its mark and two lines of label

// A step of 1, 2 or 5 times a power of ten giving at most `most` ticks.
double niceStep(double span, int most) {
    // A span of 70 with at most 8 gives raw 8.75 and power 1; 1, 2 and 5 are too small, so the
    // step is 10. A zero span ends in step 0 and a negative one in NaN, and ticks() answers both
    // with an empty list.
    double raw = span / most;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

// The multiples of step from low to high. Counted by a whole index rather
// than by adding the step, so that a step below the spacing of doubles at
// these values cannot stall the count; what no axis can show yields none.
std::vector<double> ticks(double low, double high, double step) {
    constexpr double MOST = 1000;
    // From -12 to 27 by 10: first is -1 and count is 2 - (-1) = 3, which gives -10, 0, 10 and 20.
    // With no multiple in the range, as from 1 to 4 by 5, count is -1.
    const double first = std::ceil(low / step), count = std::floor(high / step) - first;
    // The tests are written as negations so that a NaN, for which every comparison is false, is
    // rejected too.
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(first) || !(count >= 0 && count <= MOST)) return {};
    std::vector<double> out;
    for (int k = 0; k <= static_cast<int>(count); ++k) out.push_back((first + k) * step);
    return out;
}

// The format must take exactly one double. Output beyond 63 characters is cut, since snprintf
// keeps the last byte for the terminator.
std::string printed(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// The largest level among the bins that fall into column c of w.
float columnLevel(const std::vector<float>& db, int c, int w) {
    // Taking the maximum rather than the mean keeps a carrier one bin wide visible when many bins
    // share a column. With 4096 bins on 1000 columns, column 1 covers bins 4 to 7. The vector must
    // not be empty and c must lie in 0 to w - 1.
    std::size_t n = db.size();
    std::size_t first = static_cast<std::size_t>(c) * n / static_cast<std::size_t>(w);
    // With fewer bins than columns the range would be empty, so it is widened to one bin and
    // neighbouring columns repeat it: for 100 bins on 1000 columns, columns 0 to 9 all read bin 0.
    std::size_t last = std::max(first + 1, static_cast<std::size_t>(c + 1) * n / static_cast<std::size_t>(w));
    return *std::max_element(db.begin() + static_cast<std::ptrdiff_t>(first),
                             db.begin() + static_cast<std::ptrdiff_t>(std::min(last, n)));
}

// Drawing on one picture: colours, lines and text in the picture's font.
class Pen {
public:
    // The context holds its own reference to the surface until cairo_destroy drops it.
    explicit Pen(const Picture& p) : cr_(cairo_create(p.surface())) {
        cairo_select_font_face(cr_, FONT, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_line_width(cr_, 1.0);
    }
    ~Pen() { cairo_destroy(cr_); }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

    cairo_t* cr() const { return cr_; }
    void colour(Colour c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }
    void fill(const Rect& r, Colour c) {
        colour(c);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_fill(cr_);
    }
    // Pixel-aligned: lines at half coordinates cover whole pixels.
    void line(double x0, double y0, double x1, double y1, Colour c, double width = 1.0) {
        colour(c);
        // The width stays set in the context after this call, which is why frame() sets its own.
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, x0 + 0.5, y0 + 0.5);
        cairo_line_to(cr_, x1 + 0.5, y1 + 0.5);
        cairo_stroke(cr_);
    }
    void frame(const Rect& r) {
        colour(INK);
        cairo_set_line_width(cr_, 1.0);
        // Half a pixel outwards puts the stroke on the pixels just outside r, so it covers no
        // data: for r.x = 78 the left edge fills pixel column 77.
        cairo_rectangle(cr_, r.x - 0.5, r.y - 0.5, r.w + 1, r.h + 1);
        cairo_stroke(cr_);
    }
    double width(const std::string& text, double size) {
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, text.c_str(), &e);
        // The advance, unlike the inked width, counts spaces at the ends. The font size stays set
        // in the context.
        return e.x_advance;
    }
    // Text with its left edge at x (align 0), centre (0.5) or right edge
    // (1), its middle at y.
    void text(const std::string& s, double x, double y, double size, double align = 0, Colour c = INK) {
        cairo_set_font_size(cr_, size);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        colour(c);
        // Cairo places text by its baseline. With an ascent of 12 and a descent of 3 the baseline
        // goes 4.5 px below y, so the font's box reaches 7.5 px to either side of y.
        cairo_move_to(cr_, x - align * width(s, size), y + (fe.ascent - fe.descent) / 2);
        cairo_show_text(cr_, s.c_str());
    }
    void textUp(const std::string& s, double x, double y, double size) {
        // The origin moves to (x, y) before the quarter turn, so text() can centre at 0, 0 and the
        // string runs upwards. Without the restore, all later drawing would be turned as well.
        cairo_save(cr_);
        cairo_translate(cr_, x, y);
        cairo_rotate(cr_, -std::numbers::pi / 2);
        text(s, 0, 0, size, 0.5);
        cairo_restore(cr_);
    }

private:
    cairo_t* cr_;
};

int mhzDecimals(double stepHz) {
    // Enough decimals to tell neighbouring ticks apart: 500 Hz is 0.0005 MHz, whose negated
    // logarithm 3.3 rounds up to 4. The 1e-9 stops rounding noise from turning the exact 3 of a 1
    // kHz step into 4. Steps of 1 MHz and more give 0.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(stepHz / 1e6) - 1e-9)), 0, 6);
}

// Absolute MHz under a plot; the grid across it where it hides no data.
void megahertzAxis(Pen& pen, const Spectrum& s, const Rect& plot, bool grid) {
    // The range runs from the lower edge of the first bin to the upper edge of the last, the same
    // span that columnOfOffset spreads over the plot.
    const double low = s.offsetOfBin(-0.5), high = s.offsetOfBin(static_cast<double>(s.bins()) - 0.5);
    const double step = niceStep(high - low, std::max(2, plot.w / 110));
    // Ticks are chosen on absolute frequencies, so that the MHz labels are round numbers, and
    // turned back into offsets to find their column.
    for (double f : ticks(s.centreHz + low, s.centreHz + high, step)) {
        const int x = plot.x + columnOfOffset(s, f - s.centreHz, plot.w);
        // A tick on the upper edge itself maps to column plot.w, one past the plot.
        if (x < plot.x || x >= plot.x + plot.w) continue;
        if (grid) pen.line(x, plot.y, x, plot.y + plot.h - 1, GRID);
        pen.line(x, plot.y + plot.h, x, plot.y + plot.h + 4, INK);
        pen.text(megahertzText(f, mhzDecimals(step)), x, plot.y + plot.h + 14, TEXT, 0.5);
    }
}

// Offsets from the LO above the spectrum.
void offsetAxis(Pen& pen, const Spectrum& s, const Rect& plot) {
    const double low = s.offsetOfBin(-0.5), high = s.offsetOfBin(static_cast<double>(s.bins()) - 0.5);
    const double step = niceStep(high - low, std::max(2, plot.w / 110));
    // These ticks are multiples of the step in offset, so one falls on the LO when it is in view;
    // they need not line up with the absolute ticks below the plot.
    for (double f : ticks(low, high, step)) {
        const int x = plot.x + columnOfOffset(s, f, plot.w);
        if (x < plot.x || x >= plot.x + plot.w) continue;
        pen.line(x, plot.y - 5, x, plot.y - 1, INK);
        pen.text(formatOffsetHz(f), x, plot.y - 14, TEXT, 0.5);
    }
    pen.text("offset from the LO, Hz", plot.x + plot.w, plot.y - 32, TEXT, 1);
}

void levelAxis(Pen& pen, const PictureLayout& l) {
    const Rect& sp = l.spectrum;
    const double step = niceStep(l.dbMax - l.dbMin, std::max(2, sp.h / 40));
    // The small excess keeps the tick at dbMax when rounding would put the division just under a
    // whole number.
    for (double db : ticks(l.dbMin, l.dbMax + 1e-9, step)) {
        // dbMax falls on the plot's first pixel row and dbMin on its last. For -120 to 0 dB on 301
        // rows, -30 dB lies 30 / 120 * 300 = 75 rows down. layoutPicture keeps dbMax above dbMin,
        // so the divisor is not zero.
        const double y = sp.y + (l.dbMax - db) / (l.dbMax - l.dbMin) * (sp.h - 1);
        pen.line(sp.x, y, sp.x + sp.w - 1, y, GRID);
        pen.line(sp.x - 5, y, sp.x - 1, y, INK);
        pen.text(printed("%.0f", db), sp.x - 9, y, TEXT, 1);
    }
    pen.textUp("level, dBFS", 18, sp.y + sp.h / 2.0, TEXT);
}

void trace(Pen& pen, const Spectrum& s, const PictureLayout& l) {
    const Rect& sp = l.spectrum;
    // The same scale as levelAxis, but clamped, so levels outside the range run along the plot's
    // edge.
    auto yOf = [&](double db) { return sp.y + std::clamp((l.dbMax - db) / (l.dbMax - l.dbMin), 0.0, 1.0) * (sp.h - 1); };
    cairo_t* cr = pen.cr();
    // The clip lasts until the matching restore; left in place it would cut off the peak marks,
    // labels and axes drawn later.
    cairo_save(cr);
    cairo_rectangle(cr, sp.x, sp.y, sp.w, sp.h);
    cairo_clip(cr);
    // The first path goes down to the plot's lower corners, to close the area under the trace for
    // filling.
    cairo_move_to(cr, sp.x, sp.y + sp.h);
    for (int c = 0; c < sp.w; ++c) cairo_line_to(cr, sp.x + c + 0.5, yOf(columnLevel(s.averageDb, c, sp.w)));
    cairo_line_to(cr, sp.x + sp.w, sp.y + sp.h);
    cairo_close_path(cr);
    pen.colour(UNDER_TRACE);
    cairo_fill(cr);
    // cairo_fill consumes the path, so it is built again, this time without the corners: stroking
    // the closed outline would also draw the sides and the bottom.
    for (int c = 0; c < sp.w; ++c) {
        const double y = yOf(columnLevel(s.averageDb, c, sp.w));
        if (c == 0) cairo_move_to(cr, sp.x + 0.5, y);
        else cairo_line_to(cr, sp.x + c + 0.5, y);
    }
    pen.colour(TRACE);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

bool overlaps(const Rect& a, const Rect& b) {
    // The comparisons are strict, so rectangles that only share an edge do not overlap.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Where a label goes: over its mark if free; else one step above a label
// in the way while the plot has room; else beside it, to the right and
// then to the left.
Rect placeLabel(Rect box, const Rect& plot, const std::vector<Rect>& placed) {
    auto inPlot = [&](Rect r) {
        r.x = std::clamp(r.x, plot.x + 2, plot.x + plot.w - r.w - 2);
        r.y = std::max(r.y, plot.y + 2);
        return r;
    };
    auto free = [&](const Rect& r) {
        return std::none_of(placed.begin(), placed.end(), [&](const Rect& o) { return overlaps(r, o); });
    };
    const Rect start = inPlot(box);
    // The start has already been pushed into the plot, so it is tried at least once; each further
    // try is one label height plus 2 px higher.
    for (Rect r = start; r.y >= plot.y + 2; r.y -= r.h + 2) {
        if (free(r)) return r;
    }
    for (int direction : {1, -1}) {
        Rect r = start;
        // Each try moves half a width plus 4 px, so a label 100 px wide shifts by 54 px. The walk
        // ends at the plot's side margin or after 64 tries.
        for (int step = 0; step < 64; ++step) {
            if (free(r)) return r;
            r.x += direction * (r.w / 2 + 4);
            if (r.x < plot.x + 2 || r.x + r.w > plot.x + plot.w - 2) break;
        }
    }
    // With no free place left the label overlaps another rather than being dropped.
    return start;
}

// A triangle over each peak and its frequency and level in a label, joined
// to it by a line when the label had to move aside.
void peakMarks(Pen& pen, const Spectrum& s, const PictureLayout& l, const std::vector<Peak>& peaks) {
    const Rect& sp = l.spectrum;
    // The decimals follow the bin width: bins of 244 Hz give 4, a resolution of 100 Hz. Coarser
    // bins still get 3, which is whole kHz.
    const int decimals = std::clamp(mhzDecimals(s.binHz()), 3, 6);
    std::vector<Peak> shown;
    for (const Peak& p : peaks) {
        // A peak outside the kept bins, as after a crop, gets a column outside 0 to sp.w - 1 and
        // is left out.
        const int c = columnOfOffset(s, p.offsetHz, sp.w);
        if (c >= 0 && c < sp.w) shown.push_back(p);
    }
    // The strongest first: it keeps the place over its mark.
    std::sort(shown.begin(), shown.end(), [](const Peak& a, const Peak& b) { return a.levelDb > b.levelDb; });
    // Holds both the marks and the labels drawn so far, so a label avoids its own mark as well as
    // those of stronger peaks.
    std::vector<Rect> placed;
    cairo_t* cr = pen.cr();
    for (const Peak& p : shown) {
        const double x = sp.x + columnOfOffset(s, p.offsetHz, sp.w) + 0.5;
        const double top = sp.y + std::clamp((l.dbMax - p.levelDb) / (l.dbMax - l.dbMin), 0.0, 1.0) * (sp.h - 1);
        pen.colour(PEAK);
        cairo_move_to(cr, x, top - 3);
        cairo_line_to(cr, x - 5, top - 12);
        cairo_line_to(cr, x + 5, top - 12);
        cairo_close_path(cr);
        cairo_fill(cr);
        // The mark itself is not to be covered by a later label.
        placed.push_back({static_cast<int>(x) - 5, static_cast<int>(top) - 12, 11, 10});

        const std::string first = megahertzText(s.centreHz + p.offsetHz, decimals) + " MHz";
        const std::string second = printed("%.1f dBFS", p.levelDb);
        const int w = static_cast<int>(std::max(pen.width(first, TEXT), pen.width(second, TEXT))) + 6;
        const int h = 34;
        // The label starts with its bottom at top - 16, 4 px above the mark, and its upper edge at
        // top - 50, which fits in LABEL_ROOM. For a tip 20 px below the plot's upper edge, the
        // clamp in placeLabel pushes the label down onto its own mark, so it moves sideways.
        const Rect box = placeLabel({static_cast<int>(x) - w / 2, static_cast<int>(top) - 16 - h, w, h}, sp, placed);
        placed.push_back(box);
        const double cx = box.x + w / 2.0;
        // An unmoved label ends at top - 16 and gets no line. One moved up a step ends 36 px
        // higher, at top - 52, and is joined; so is one whose width no longer reaches over the
        // mark.
        if (std::abs(cx - x) > w / 2.0 || box.y + h < top - 20) {
            pen.line(cx, box.y + h, x, top - 13, PEAK);
        }
        // The partly opaque white keeps the text legible while the trace still shows faintly
        // through.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        cairo_rectangle(cr, box.x, box.y, box.w, box.h);
        cairo_fill(cr);
        pen.text(first, cx, box.y + 9, TEXT, 0.5, PEAK);
        pen.text(second, cx, box.y + 25, TEXT, 0.5, PEAK);
    }
}

void waterfall(Pen& pen, const Spectrum& s, const PictureLayout& l) {
    const Rect& wf = l.waterfall;
    const std::size_t rows = s.waterfallDb.size();
    // The pixels are written into an image of the plot's size and painted in one go, instead of
    // drawing a rectangle for each.
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, wf.w, wf.h);
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < wf.h; ++y) {
        // The oldest row is at the top. 256 rows on 512 pixel lines are drawn twice each; on 128
        // lines every second row is skipped.
        const auto& row = s.waterfallDb[static_cast<std::size_t>(y) * rows / static_cast<std::size_t>(wf.h)];
        // The stride counts bytes and may exceed 4 * wf.w, so the line's address is found on the
        // byte pointer before the cast.
        auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int c = 0; c < wf.w; ++c) {
            const Rgb colour =
                waterfallColour((columnLevel(row, c, wf.w) - l.waterfallMin) / (l.waterfallMax - l.waterfallMin));
            // RGB24 pixels are 32-bit words in native byte order, with red in bits 16 to 23 and
            // the top byte unused.
            line[c] = static_cast<std::uint32_t>(colour.r) << 16 | static_cast<std::uint32_t>(colour.g) << 8 | colour.b;
        }
    }
    // Cairo must be told of pixels written behind its back before it uses the surface again.
    cairo_surface_mark_dirty(img);
    cairo_set_source_surface(pen.cr(), img, wf.x, wf.y);
    cairo_paint(pen.cr());
    // This drops only the function's own reference; the context keeps the image for as long as it
    // is its source.
    cairo_surface_destroy(img);

    const double total = s.rowSeconds * static_cast<double>(rows);
    if (total > 0) {
        const double step = niceStep(total, std::max(2, wf.h / 50));
        // The decimals follow the step: one of 0.2 s prints as 0.2, 0.4 and so on, one of 5 s as
        // whole seconds.
        const char* format = step >= 1 ? "%.0f s" : step >= 0.1 ? "%.1f s" : step >= 0.01 ? "%.2f s" : "%.3f s";
        for (double t : ticks(0, total + 1e-12, step)) {
            const double y = wf.y + t / total * (wf.h - 1);
            pen.line(wf.x - 5, y, wf.x - 1, y, INK);
            pen.text(printed(format, t), wf.x - 9, y, TEXT, 1);
        }
    }
    pen.textUp("time", 18, wf.y + wf.h / 2.0, TEXT);
}

void colourBar(Pen& pen, const PictureLayout& l) {
    const Rect& bar = l.colourBar;
    for (int y = 0; y < bar.h; ++y) {
        // The top line gets level 1 and the bottom line level 0, in agreement with the tick
        // positions below.
        const Rgb c = waterfallColour(1.0 - static_cast<double>(y) / (bar.h - 1));
        pen.line(bar.x, bar.y + y, bar.x + bar.w - 1, bar.y + y, {c.r / 255.0, c.g / 255.0, c.b / 255.0});
    }
    pen.frame(bar);
    const double span = l.waterfallMax - l.waterfallMin;
    const double step = niceStep(span, std::max(2, bar.h / 40));
    for (double db : ticks(l.waterfallMin, l.waterfallMax + 1e-9, step)) {
        const double y = bar.y + (l.waterfallMax - db) / span * (bar.h - 1);
        pen.line(bar.x + bar.w, y, bar.x + bar.w + 4, y, INK);
        pen.text(printed("%.0f", db), bar.x + bar.w + 8, y, TEXT);
    }
    pen.text("dBFS", bar.x + bar.w / 2.0, bar.y - 12, TEXT, 0.5);
}

}  // namespace

// The format is built at run time: 3 decimals make "%.3f", so 433920000 Hz reads 433.920.
std::string megahertzText(double hz, int decimals) { return printed(("%." + std::to_string(decimals) + "f").c_str(), hz / 1e6); }

// The result may lie outside 0 to w - 1 when the offset is out of view, so callers test it before
// drawing. With 100 bins on 1000 columns, the centre of bin 3 gives k = 3.5 and column 35, where
// columnLevel reads bin 35 * 100 / 1000 = 3.
int columnOfOffset(const Spectrum& s, double offsetHz, int w) {
    // Kept bin k covers [k - 0.5, k + 0.5); the plot spans them all.
    double k = (offsetHz - s.offsetOfBin(0)) / s.binHz() + 0.5;
    // A plain cast would round towards zero and put offsets just left of the plot into column 0;
    // floor makes them -1.
    return static_cast<int>(std::floor(k * w / static_cast<double>(s.bins())));
}

PictureLayout layoutPicture(const Spectrum& s, const PictureSettings& settings) {
    PictureLayout l{};
    l.spectrum = {MARGIN_LEFT, MARGIN_TOP, settings.plotWidth, settings.spectrumHeight};
    l.waterfall = {MARGIN_LEFT, MARGIN_TOP + settings.spectrumHeight + GAP, settings.plotWidth, settings.waterfallHeight};
    l.colourBar = {l.waterfall.x + l.waterfall.w + BAR_GAP, l.waterfall.y, BAR_WIDTH, l.waterfall.h};
    l.width = MARGIN_LEFT + settings.plotWidth + MARGIN_RIGHT;
    l.height = l.waterfall.y + l.waterfall.h + MARGIN_BOTTOM;
    const float top = *std::max_element(s.averageDb.begin(), s.averageDb.end());
    const float floor = medianDb(s.averageDb);
    // At least 10 dB below the median, rounded down to a multiple of 10: a floor of -103 dB gives
    // -120.
    l.dbMin = settings.dbMin.value_or(std::floor((floor - 10.0) / 10.0) * 10.0);
    // Room above the strongest bin for a peak's mark and label: d dB over
    // it take LABEL_ROOM of the plot's h pixels when d / (d + T) = room / h.
    const double room = LABEL_ROOM, t = std::max(1.0, top - l.dbMin);
    // Solved for d this is room * T / (h - room): with h = 336 and T = 100 dB, 56 * 100 / 280 = 20
    // dB, and 20 / 120 of 336 px is 56 px. At 112 px the formula gives d = T; lower plots keep
    // that value, as the divisor would shrink to zero and below.
    const double headroom = settings.spectrumHeight > 2 * LABEL_ROOM ? room * t / (settings.spectrumHeight - room) : t;
    l.dbMax = settings.dbMax.value_or(std::ceil((top + headroom) / 10.0) * 10.0);
    // Limits given in the settings can be equal or reversed; the scales divide by this range.
    if (l.dbMax <= l.dbMin) l.dbMax = l.dbMin + 10.0;
    // The colours span the floor to the strongest bin only, so that carriers
    // 10 or 20 dB apart get colours that differ.
    l.waterfallMin = settings.dbMin.value_or(std::floor((floor - 3.0) / 5.0) * 5.0);
    // A top of -12 dB gives -11 / 5 = -2.2, rounded up to -2, so -10. A single row may be stronger
    // than the average's highest bin; it then takes the end colour.
    l.waterfallMax = settings.dbMax.value_or(std::ceil((top + 1.0) / 5.0) * 5.0);
    if (l.waterfallMax <= l.waterfallMin) l.waterfallMax = l.waterfallMin + 10.0;
    return l;
}

Rgb waterfallColour(double level) {
    // After the "inferno" scale: dark violet, red, orange, pale yellow.
    static constexpr Rgb stops[] = {{0, 0, 4},      {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                                    {212, 72, 66},  {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
    constexpr int last = static_cast<int>(std::size(stops)) - 1;
    // NaN becomes 0 first, since clamp would let it through to the integer cast. Level 0.5 becomes
    // 3.5, halfway between stops 3 and 4: (186, 57, 83).
    level = std::clamp(std::isnan(level) ? 0.0 : level, 0.0, 1.0) * last;
    // Level 1 would index the last stop and read past the table at i + 1; capped, it gives i = 6
    // and t = 1, which is the last stop exactly.
    const int i = std::min(static_cast<int>(level), last - 1);
    const double t = level - i;
    auto mix = [&](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * t)); };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g), mix(stops[i].b, stops[i + 1].b)};
}

// Cairo reports a failed creation by a surface in an error state, not by a null pointer; writing
// that surface returns the error, which writePng throws.
Picture::Picture(int width, int height) : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {}

Picture::~Picture() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

int Picture::width() const { return cairo_image_surface_get_width(surface_); }
int Picture::height() const { return cairo_image_surface_get_height(surface_); }

Rgb Picture::at(int x, int y) const {
    // Completes pending drawing, so that the pixel data read below is current. x and y are not
    // checked and must lie inside the picture.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

void Picture::writePng(const std::string& path) const {
    const cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        throw HostError(EXIT_OUTPUT, "cannot write '" + path + "' (" + cairo_status_to_string(status) + ")",
                        "choose a path in a writable directory with free space");
    }
}

Picture renderSpectrumPicture(const Spectrum& s, const PictureSettings& settings) {
    const PictureLayout l = layoutPicture(s, settings);
    Picture picture(l.width, l.height);
    Pen pen(picture);
    pen.fill({0, 0, l.width, l.height}, BACKGROUND);

    pen.text(settings.title, MARGIN_LEFT, 16, TITLE);
    // Whole numbers go through printed() as doubles with "%.0f", since it passes a single double
    // to the format.
    pen.text(printed("FFT %.0f", static_cast<double>(s.fftSize)) + printed(", %.1f Hz/bin", s.binHz()) +
                 printed(", %.0f frames", static_cast<double>(s.frames)) + printed(" (%.3f s)", s.seconds()) +
                 ", Blackman-Harris",
             MARGIN_LEFT, 38, TEXT);

    // The order matters here: background, then the grid of both axes, then the trace over the
    // grid, then the frame, and the peak marks on top.
    pen.fill(l.spectrum, PLOT_BACKGROUND);
    levelAxis(pen, l);
    megahertzAxis(pen, s, l.spectrum, true);
    offsetAxis(pen, s, l.spectrum);
    trace(pen, s, l);
    pen.frame(l.spectrum);
    peakMarks(pen, s, l, settings.peaks);

    waterfall(pen, s, l);
    pen.frame(l.waterfall);
    // Drawn without a grid, which would cover waterfall pixels.
    megahertzAxis(pen, s, l.waterfall, false);
    colourBar(pen, l);
    pen.text("frequency, MHz (LO " + megahertzText(s.centreHz, 6) + " MHz)", l.waterfall.x + l.waterfall.w / 2.0,
             l.waterfall.y + l.waterfall.h + 40, TEXT, 0.5);
    return picture;
}

}  // namespace vqrhost
