// SPDX-License-Identifier: MIT
// The picture of a spectrum, drawn with cairo in DejaVu Sans: the averaged
// power (dBFS) on top with the strongest peaks marked and labelled with
// their frequency and level, the waterfall beneath it (time downwards)
// with its colour bar, both on one frequency axis: absolute MHz below each
// plot, the offset from the LO above the spectrum. Main thread only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/spectrum.h"

namespace vqrhost {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct PictureSettings {
    int plotWidth = 1024;
    int spectrumHeight = 320;
    int waterfallHeight = 320;
    std::optional<double> dbMin;  // default: below the noise floor
    std::optional<double> dbMax;  // default: above the strongest bin, with room for the labels
    std::string title;            // first line above the plot
    std::vector<Peak> peaks;      // marked on the spectrum
};

// The sizes the text stays readable at.
inline constexpr int PICTURE_MIN_WIDTH = 480, PICTURE_MAX_WIDTH = 8192;
inline constexpr int PICTURE_MIN_HEIGHT = 120, PICTURE_MAX_HEIGHT = 4096;

// The values the axes can draw: a centre frequency from 0 Hz and a sample
// rate from 1 S/s, both up to 1 THz, far beyond any receiver's (so that a
// tick's step stays well above the spacing of doubles at the centre); a
// level scale within 1000 dB of full scale, which holds every level that
// float samples can have.
inline constexpr double PICTURE_MAX_HZ = 1e12;
inline constexpr double PICTURE_MIN_SAMPLE_RATE = 1;
inline constexpr double PICTURE_LEVEL_LIMIT_DB = 1000;

struct Rect {
    int x, y, w, h;
};

struct PictureLayout {
    Rect spectrum;   // plot area of the averaged spectrum
    Rect waterfall;  // plot area of the waterfall
    Rect colourBar;  // beside the waterfall
    double dbMin, dbMax;              // the spectrum's level scale
    double waterfallMin, waterfallMax;  // the waterfall's colour scale
    int width, height;                // the whole picture
};

// Where the plots go, and the level scales, before anything is drawn.
PictureLayout layoutPicture(const Spectrum& spectrum, const PictureSettings& settings);

// The column within a plot of width w at which a frequency offset lies.
int columnOfOffset(const Spectrum& spectrum, double offsetHz, int w);

// The waterfall's colour for a level between 0 (floor) and 1 (top): dark
// violet through red and orange to pale yellow, brighter at every step.
Rgb waterfallColour(double level);

// A drawn picture: an RGB image that can be read back and written as PNG.
class Picture {
public:
    Picture(int width, int height);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    Picture(Picture&& other) noexcept : surface_(other.surface_) { other.surface_ = nullptr; }

    int width() const;
    int height() const;
    Rgb at(int x, int y) const;
    cairo_surface_t* surface() const { return surface_; }
    // Throws HostError (EXIT_OUTPUT) when the file cannot be written.
    void writePng(const std::string& path) const;

private:
    cairo_surface_t* surface_;
};

Picture renderSpectrumPicture(const Spectrum& spectrum, const PictureSettings& settings);

// "7.0100" for 7,010,000 Hz with 4 decimals.
std::string megahertzText(double hz, int decimals);

}  // namespace vqrhost
