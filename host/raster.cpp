/*
 * Keeps a picture as one byte array, three bytes per pixel and row after row, and draws into it.
 * Every drawing operation ends in set, the one place that clips, so the callers above it may pass
 * coordinates outside the picture. Text is drawn from the font's bit rows, each set bit becoming a
 * filled square. Reading a pixel with at has no such check.
 */
#include "host/raster.h"

#include <cstdlib>

#include "host/bitmap_font.h"

namespace vqrhost {

// Width is widened before multiplying so that the size is not computed in int. Neither dimension
// may be negative.
Raster::Raster(int width, int height, Rgb background)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height * 3) {
    fill(0, 0, width, height, background);
}

// The caller must stay inside the picture. At width 10, pixel (2, 1) starts at byte (10 + 2) * 3 =
// 36.
Rgb Raster::at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
}

void Raster::set(int x, int y, Rgb c) {
    // Without this test, x equal to the width would land on the first pixel of the next row.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
    pixels_[i] = c.r;
    pixels_[i + 1] = c.g;
    pixels_[i + 2] = c.b;
}

// A zero or negative width or height draws nothing.
void Raster::fill(int x, int y, int w, int h, Rgb c) {
    for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) set(xx, yy, c);
    }
}

void Raster::line(int x0, int y0, int x1, int y1, Rgb c) {
    // Bresenham, all octants.
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    // dy is kept negative so that one error term serves both axes. From (0, 0) to (3, 1), err
    // starts at 3 - 1 = 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (true) {
        set(x0, y0, c);
        // Tested after drawing, so the end point is included and a line of zero length gives one
        // pixel.
        if (x0 == x1 && y0 == y1) break;
        // Both tests use the error from before this step; when both hold, the step is diagonal.
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Raster::text(int x, int y, const std::string& s, Rgb c, int scale) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint8_t* rows = glyphRows(s[i]);
        int left = x + static_cast<int>(i) * GLYPH_ADVANCE * scale;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) {
            for (int col = 0; col < GLYPH_WIDTH; ++col) {
                // The leftmost column is the highest bit: in a glyph 5 wide, column 0 tests 0x10.
                if (rows[r] & (1u << (GLYPH_WIDTH - 1 - col))) fill(left + col * scale, y + r * scale, scale, scale, c);
            }
        }
    }
}

void Raster::textUp(int x, int y, const std::string& s, Rgb c, int scale) {
    // The glyph's column becomes the row counted from the bottom.
    int length = textWidth(s, scale);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint8_t* rows = glyphRows(s[i]);
        // The first character sits lowest and each later one moves up by one advance.
        int bottom = y + length - static_cast<int>(i) * GLYPH_ADVANCE * scale;
        for (int r = 0; r < GLYPH_HEIGHT; ++r) {
            for (int col = 0; col < GLYPH_WIDTH; ++col) {
                if (rows[r] & (1u << (GLYPH_WIDTH - 1 - col))) {
                    // fill takes the top edge, hence col + 1: column 0 covers the scale pixels
                    // just above bottom. Glyph rows run from left to right.
                    fill(x + r * scale, bottom - (col + 1) * scale, scale, scale, c);
                }
            }
        }
    }
}

}  // namespace vqrhost
