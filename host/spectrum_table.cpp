// SPDX-License-Identifier: MIT
#include "host/spectrum_table.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace vqrhost {

namespace {

double binFrequency(const Spectrum& s, std::size_t k) { return s.centreHz + s.offsetOfBin(static_cast<double>(k)); }

// Levels to a hundredth of a dB, frequencies to a thousandth of a Hz: more
// than the spectrum resolves, and short.
double hundredths(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

std::string spectrumCsv(const Spectrum& s) {
    std::string out = "frequency_hz,dbfs\n";
    char row[64];
    for (std::size_t k = 0; k < s.bins(); ++k) {
        std::snprintf(row, sizeof row, "%.3f,%.2f\n", binFrequency(s, k), static_cast<double>(s.averageDb[k]));
        out += row;
    }
    return out;
}

std::string spectrumJson(const Spectrum& s) {
    nlohmann::json frequencies = nlohmann::json::array(), levels = nlohmann::json::array();
    for (std::size_t k = 0; k < s.bins(); ++k) {
        frequencies.push_back(std::round(binFrequency(s, k) * 1000.0) / 1000.0);
        levels.push_back(hundredths(s.averageDb[k]));
    }
    const nlohmann::json doc = {{"centreHz", s.centreHz}, {"sampleRate", s.sampleRate}, {"fftSize", s.fftSize},
                                {"frames", s.frames},     {"binHz", s.binHz()},         {"frequencyHz", frequencies},
                                {"dbfs", levels}};
    return doc.dump() + "\n";
}

}  // namespace vqrhost
