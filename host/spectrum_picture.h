// The picture of a spectrum: the averaged power (dBFS) against frequency
// around the centre on top, the waterfall beneath it (time downwards), both
// sharing the frequency axis, with ticks and labels.
#pragma once

#include <optional>
#include <string>

#include "host/raster.h"
#include "host/spectrum.h"

namespace vqrhost {

struct PictureSettings {
    int plotWidth = 1024;
    int spectrumHeight = 320;
    int waterfallHeight = 320;
    std::optional<double> dbMin;  // default: below the noise floor
    std::optional<double> dbMax;  // default: above the strongest bin
    std::string title;            // first line above the plot
};

struct Rect {
    int x, y, w, h;
};

struct PictureLayout {
    Rect spectrum;   // plot area of the averaged spectrum
    Rect waterfall;  // plot area of the waterfall
    double dbMin, dbMax;
};

// Where the plots go, and the dB range, before anything is drawn.
PictureLayout layoutPicture(const Spectrum& spectrum, const PictureSettings& settings);

// The column within a plot of width w at which a frequency offset lies.
int columnOfOffset(const Spectrum& spectrum, double offsetHz, int w);

Raster renderSpectrumPicture(const Spectrum& spectrum, const PictureSettings& settings);

// The waterfall's colour for a level between 0 (floor) and 1 (top).
Rgb waterfallColour(double level);

}  // namespace vqrhost
