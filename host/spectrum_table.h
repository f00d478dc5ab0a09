// SPDX-License-Identifier: MIT
// The averaged spectrum as numbers, for a plot or a script: one row per
// bin of the whole band, from the lowest frequency up, each with its
// centre frequency (absolute, in Hz) and its level (dBFS, as the picture
// draws it). CSV with a header line, or JSON with the capture's figures
// beside the two columns. Pure functions.
#pragma once

#include <string>

#include "host/spectrum.h"

namespace vqrhost {

// "frequency_hz,dbfs" then "7000000.000,-20.43" per bin.
std::string spectrumCsv(const Spectrum& spectrum);

// {"centreHz", "sampleRate", "fftSize", "frames", "binHz", "frequencyHz": [...], "dbfs": [...]}
std::string spectrumJson(const Spectrum& spectrum);

}  // namespace vqrhost
