// SPDX-License-Identifier: MIT
#include "host/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "extio_client/tuning_range.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// The digits written, the point left out, and the power of ten that they
// are scaled by: "7.01M" is 701 x 10^4.
struct Decimal {
    // Holds at least one digit once scanDecimal succeeds; leading and trailing zeros are kept.
    std::string digits;
    // Drops by one for each digit after the point, then shifts by the written exponent and the
    // suffix: "7.01M" gives -2 + 6 = 4.
    long long exponent = 0;
};

// Exponents beyond this are saturated: no digit string here reaches them.
constexpr long long EXPONENT_LIMIT = 100'000;

// One index moves through digits, exponent and suffix in that order, and the text counts only if
// the index ends exactly at its end.
std::optional<Decimal> scanDecimal(const std::string& text) {
    Decimal d;
    std::size_t i = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            d.digits.push_back(c);
            if (point) --d.exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // A second point stops the loop as well and is then refused as an unknown suffix, so
            // "1.2.3" fails.
            break;
        }
    }
    // Refuses "", "." and "k", while "5." and ".5" pass.
    if (d.digits.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        const std::size_t first = i;
        long long exponent = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Capping at every step keeps a long run of exponent digits from overflowing.
            exponent = std::min(EXPONENT_LIMIT, exponent * 10 + (text[i] - '0'));
        }
        // An exponent mark needs digits after it: "1e" and "1e+" are errors.
        if (i == first) return std::nullopt;
        d.exponent += negative ? -exponent : exponent;
    }
    // A suffix may follow an exponent and adds to it, so "1e3k" is 1,000,000.
    if (i < text.size()) {
        switch (text[i]) {
            case 'k': case 'K': d.exponent += 3; break;
            case 'm': case 'M': d.exponent += 6; break;
            case 'g': case 'G': d.exponent += 9; break;
            default: return std::nullopt;
        }
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    return d;
}

}  // namespace

// Works on the digit string alone, without floating point, so no rounding can hide a fraction or
// an overflow.
WholeNumber parseWholeNumber(const std::string& text) {
    const std::optional<Decimal> d = scanDecimal(text);
    if (!d) return {};
    std::string digits = d->digits;
    // For all zeros the search gives npos, which min turns into the full length. The string is
    // then empty and the value is 0 whatever the exponent.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return {WholeNumber::Kind::Whole, 0};
    long long exponent = d->exponent;
    // Digits below the units must all be zero.
    while (exponent < 0) {
        // "7000.0" drops its last zero and is whole; "1.50" drops the zero, meets the 5 and is a
        // fraction.
        if (digits.empty() || digits.back() != '0') return {WholeNumber::Kind::Fraction, 0};
        digits.pop_back();
        ++exponent;
    }
    // A nonzero digit followed by more than 20 zeros exceeds 64 bits anyway, and stopping here
    // keeps the append below short.
    if (exponent > 20) return {WholeNumber::Kind::TooLarge, 0};
    digits.append(static_cast<std::size_t>(exponent), '0');
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: 18446744073709551615 still passes
        // and 18446744073709551616 does not.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return {WholeNumber::Kind::TooLarge, 0};
        value = value * 10 + digit;
    }
    return {WholeNumber::Kind::Whole, value};
}

std::optional<double> parseScaled(const std::string& text) {
    const std::optional<Decimal> d = scanDecimal(text);
    if (!d) return std::nullopt;
    // strtod rounds the digits as written once, to the nearest double.
    const std::string exact = d->digits + "e" + std::to_string(d->exponent);
    // The string has no decimal point, so the locale's point character plays no part. Overflow
    // gives infinity, which is refused below.
    const double value = std::strtod(exact.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// `why` is written only when the result is nullopt.
std::optional<std::int32_t> parseFrequencyHz(const std::string& text, std::string& why) {
    const std::string range = std::to_string(TUNING_MIN_HZ) + " to " + std::to_string(TUNING_MAX_HZ) + " Hz";
    const WholeNumber n = parseWholeNumber(text);
    switch (n.kind) {
        case WholeNumber::Kind::NotANumber:
            why = "frequency '" + text + "' is not a number of Hz (" + range +
                  "; suffixes k, M, G in either case: 7M, 7010k, 7.01e6)";
            return std::nullopt;
        case WholeNumber::Kind::Fraction:
            why = "frequency '" + text + "' is not a whole number of Hz";
            return std::nullopt;
        case WholeNumber::Kind::TooLarge:
        case WholeNumber::Kind::Whole:
            break;
    }
    if (n.kind == WholeNumber::Kind::TooLarge || n.value > static_cast<std::uint64_t>(TUNING_MAX_HZ)) {
        why = "frequency '" + text + "'";
        // The value in Hz is added only if the text was written differently, as "1G" is; for
        // TooLarge there is no value to show.
        if (n.kind == WholeNumber::Kind::Whole && std::to_string(n.value) != text) {
            why += " (" + std::to_string(n.value) + " Hz)";
        }
        why += " is above the tuning range of " + range +
               " (above half its clock the receiver would tune the mirror frequency below)";
        return std::nullopt;
    }
    return static_cast<std::int32_t>(n.value);
}

// "0.5k" is accepted as 500, while "0" and "1.5" are refused.
std::optional<std::uint64_t> parseCount(const std::string& text) {
    const WholeNumber n = parseWholeNumber(text);
    if (n.kind != WholeNumber::Kind::Whole || n.value < 1 || n.value > COUNT_MAX) return std::nullopt;
    return n.value;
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
    // "10.000" has become "10." by now. The point stops the loop above, so zeros of the whole part
    // survive.
    if (digits.back() == '.') digits.pop_back();
    return sign + digits + suffix;
}

std::string signedHzText(double hz) {
    // llround takes halves away from zero, so 0.5 gives "+1"; -0.4 becomes the integer 0, which
    // has no sign.
    const long long whole = std::llround(hz);
    std::string text = whole > 0 ? "+" : "";
    text += std::to_string(whole);
    return text;
}

}  // namespace vqrhost
