// SPDX-License-Identifier: MIT
#include "host/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vqrhost {

std::optional<double> parseScaled(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string body = text;
    double scale = 1.0;
    switch (body.back()) {
        case 'k': case 'K': scale = 1e3; body.pop_back(); break;
        case 'M': scale = 1e6; body.pop_back(); break;
        case 'G': scale = 1e9; body.pop_back(); break;
        default: break;
    }
    if (body.empty() || body[0] == '-' || body[0] == '+' || body[0] == ' ') return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(body.c_str(), &end);
    if (end != body.c_str() + body.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    return value * scale;
}

std::optional<std::int32_t> parseFrequencyHz(const std::string& text) {
    auto value = parseScaled(text);
    if (!value) return std::nullopt;
    double hz = std::round(*value);
    // Tolerate the rounding of "7.01e6"-style input, refuse fractions of a hertz.
    if (std::fabs(hz - *value) > 1e-6 * std::max(1.0, hz)) return std::nullopt;
    if (hz < 1 || hz > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(hz);
}

std::optional<std::uint64_t> parseCount(const std::string& text) {
    auto value = parseScaled(text);
    if (!value) return std::nullopt;
    double n = std::round(*value);
    if (std::fabs(n - *value) > 1e-9 * std::max(1.0, n) || n < 1 || n > 9.0e18) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

std::string formatOffsetHz(double hz) {
    if (std::fabs(hz) < 0.5) return "0";
    const char* sign = hz < 0 ? "-" : "+";
    double a = std::fabs(hz);
    const char* suffix = "";
    if (a >= 1e6) {
        a /= 1e6;
        suffix = "M";
    } else if (a >= 1e3) {
        a /= 1e3;
        suffix = "k";
    }
    char buffer[32];
    // Up to three decimals, trailing zeros dropped: 1.536M, 1.5M, 10k.
    std::snprintf(buffer, sizeof buffer, "%.3f", a);
    std::string digits = buffer;
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
    return sign + digits + suffix;
}

}  // namespace vqrhost
