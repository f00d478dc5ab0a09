// SPDX-License-Identifier: MIT
#include "host/capture_info.h"

#include <cstdio>
#include <ctime>

#include "extio_client/platform.h"

namespace vqrhost {
using namespace extio_client;

// Turns a capture's start time and frequency correction into the text its metadata carries. isoUtc
// takes its fields from utcTime, which splits a moment into calendar seconds and the milliseconds
// left over.
std::string ppmText(double ppm) {
    if (ppm == 0) return "0";  // -0 too
    char text[32];
    std::snprintf(text, sizeof text, "%+g", ppm);
    return text;
}

UtcTime utcTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Anything finer than a millisecond is cut off: 1.7899 s is 1789 ms, so second 1 and 789 ms.
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const auto seconds = static_cast<std::time_t>(ms / 1000);
    UtcTime out{};
    out.fields = utcCalendar(seconds);
    out.milliseconds = static_cast<int>(ms % 1000);
    return out;
}

std::string isoUtc(std::chrono::system_clock::time_point t) {
    const UtcTime u = utcTime(t);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.fields.tm_year + 1900,
                  u.fields.tm_mon + 1, u.fields.tm_mday, u.fields.tm_hour, u.fields.tm_min, u.fields.tm_sec,
                  u.milliseconds);
    return buffer;
}

}  // namespace vqrhost
