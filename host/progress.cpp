// SPDX-License-Identifier: MIT
#include "host/progress.h"

#include <cmath>

#include "extio_client/platform.h"
#include "extio_client/status_names.h"

namespace vqrhost {
using namespace extio_client;

// The unit is chosen from the unrounded rate: 6144000 passes the first test and 192000 the second.
std::string rateText(double r) {
    char buffer[32];
    if (r >= 1e6) {
        std::snprintf(buffer, sizeof buffer, "%.3f MS/s", r / 1e6);
    } else if (r >= 1e3) {
        std::snprintf(buffer, sizeof buffer, "%.1f kS/s", r / 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f S/s", r);
    }
    return buffer;
}

namespace {

std::string dbfsText(double db) {
    // printf may spell infinity in more than one way, so the text is fixed here.
    if (std::isinf(db)) return db < 0 ? "-inf" : "+inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    // A level just below 0 dBFS reads 0.0, not -0.0.
    return std::string(text) == "-0.0" ? "0.0" : text;
}

}  // namespace

std::string progressLine(const ProgressSnapshot& s) {
    char head[64];
    // The cast makes the argument match %llu on platforms where uint64_t is another type.
    std::snprintf(head, sizeof head, "elapsed %.1f s  blocks %llu  ", s.elapsedSeconds,
                  static_cast<unsigned long long>(s.blocks));
    return head + rateText(s.samplesPerSecond) + "  peak " + dbfsText(s.levels.peakDbfs) + " dBFS  mean " +
           dbfsText(s.levels.meanDbfs) + " dBFS  clipped " + std::to_string(s.levels.clipped) + "  status " +
           statusText(s.status) + "  markers " + std::to_string(s.markers) + "  dropped " + std::to_string(s.dropped);
}

// Starting the clock here puts the first report at least a second after construction. The stream
// is borrowed and must outlive the meter.
ProgressMeter::ProgressMeter(std::FILE* out, bool enabled)
    : out_(out), enabled_(enabled), terminal_(isTerminal(out)), last_(std::chrono::steady_clock::now()) {}

// Only compares times. It stays true until report moves last_ forward.
bool ProgressMeter::due(std::chrono::steady_clock::time_point now) const {
    return now - last_ >= std::chrono::seconds(1);
}

// The snapshot is a copy because its rate is replaced here: 3072000 new samples in 0.5 s give
// 6.144 MS/s. samplesSoFar is a running total that must not go down, as the difference is
// unsigned.
void ProgressMeter::report(std::chrono::steady_clock::time_point now, ProgressSnapshot snapshot,
                           std::uint64_t samplesSoFar) {
    double interval = std::chrono::duration<double>(now - last_).count();
    snapshot.samplesPerSecond = interval > 0 ? static_cast<double>(samplesSoFar - lastSamples_) / interval : 0;
    // Updated even when output is disabled, so that due turns false again for a second.
    last_ = now;
    lastSamples_ = samplesSoFar;
    if (!enabled_) return;
    std::string line = progressLine(snapshot);
    if (terminal_) {
        // The carriage return goes back to the line's start, and the escape sequence clears what a
        // longer previous line left behind.
        std::fprintf(out_, "\r%s\033[K", line.c_str());
        pending_ = true;
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    // An in-place line has no newline, so a buffered stream could hold it back without this.
    std::fflush(out_);
}

// Does nothing unless an in-place line is open, so a second call adds no blank line.
void ProgressMeter::finish() {
    if (pending_) std::fprintf(out_, "\n");
    pending_ = false;
}

}  // namespace vqrhost
