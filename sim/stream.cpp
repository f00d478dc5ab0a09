// SPDX-License-Identifier: MIT
#include "sim/stream.h"

#include <algorithm>
#include <cstring>

#include "core/protocol.h"
#include "sim/counter.h"

namespace vqr::sim::detail {

namespace {
// Generates the receiver's byte stream and, separately, works out how many of its bytes are due at
// a given time. produce() serves reads of any length: it drains the group left over from the last
// read, then has writeGroups() and writeData() make new ones. selectBand() changes the pace at
// once, while writeGroups() changes the group format later, behind a marker pair. Nothing here
// holds a read back, so callers compare available() or dueAt() with the length they want first.
constexpr std::size_t SIM_GROUP_BYTES = 8;
}

void Stream::configure(const SignalConfig& signal) {
    source = signal.source;
    scene.configure(signal);
    replayBytes = signal.replay;
    replayPosition = 0;
}

void Stream::setTuning(std::uint32_t tuningWord) { scene.setTuning(tuningWord); }

double Stream::byteRate() const {
    // Band A: one complex sample per group; band B: two.
    return targetBandA ? double(BAND_A_SAMPLE_RATE) * SIM_GROUP_BYTES : double(BAND_B_SAMPLE_RATE) / 2 * SIM_GROUP_BYTES;
}

void Stream::selectBand(bool bandA, TimePoint now) {
    if (isRunning) {
        // The bytes due so far were sent at the old rate.
        bytesAtOrigin += byteRate() * std::chrono::duration<double>(now - origin).count();
        // Moves together with bytesAtOrigin, otherwise the same interval would be counted twice.
        origin = now;
    }
    // Set after the sum above because byteRate() reads it. formatBandA stays behind until
    // writeGroups() has sent the markers.
    targetBandA = bandA;
}

void Stream::begin(bool bandA, TimePoint now) {
    isRunning = true;
    targetBandA = bandA;
    // Equal to the target, so the opening pair is not followed by a switch pair. sampleCounter is
    // not reset and numbering runs on across restarts.
    formatBandA = bandA;
    scene.setBand(bandA);
    markersDue = 2;
    carryLength = 0;
    carryPosition = 0;
    origin = now;
    bytesAtOrigin = 0.0;
    consumed = 0.0;
}

void Stream::end() { isRunning = false; }

double Stream::available(TimePoint now) const {
    if (!isRunning) return 0.0;
    return bytesAtOrigin + byteRate() * std::chrono::duration<double>(now - origin).count() - consumed;
}

Stream::TimePoint Stream::dueAt(double bytes) const {
    const std::chrono::duration<double> after((consumed + bytes - bytesAtOrigin) / byteRate());
    // Rounded up, since a tick rounded down could come before the bytes are due.
    return origin + std::chrono::ceil<TimePoint::duration>(after);
}

void Stream::writeData(std::uint8_t* out, std::size_t groups) {
    switch (source) {
        case SignalSource::Scene:
            scene.writeGroups(out, groups);
            break;
        case SignalSource::Counter: {
            const std::uint64_t step = formatBandA ? 1 : 2;
            for (std::size_t g = 0; g < groups; ++g)
                writeCounterGroup(out + g * SIM_GROUP_BYTES, sampleCounter + g * step, formatBandA);
            break;
        }
        case SignalSource::Replay: {
            std::size_t remaining = groups * SIM_GROUP_BYTES;
            // An empty recording would make the loop below divide by zero in its modulo.
            if (replayBytes.empty()) {
                std::memset(out, 0, remaining);
                break;
            }
            while (remaining > 0) {
                // Each run stops at the end of the recording. With 10 bytes, position 6 and 16
                // wanted, the runs are 4, 10 and 2, leaving position 2.
                const std::size_t run = std::min(remaining, replayBytes.size() - replayPosition);
                std::memcpy(out, replayBytes.data() + replayPosition, run);
                out += run;
                remaining -= run;
                replayPosition = (replayPosition + run) % replayBytes.size();
            }
            break;
        }
    }
}

Stream::Produced Stream::writeGroups(std::uint8_t* out, std::size_t groups) {
    Produced produced{sampleCounter, 0};
    while (groups > 0) {
        // Checked only with no marker pending: a band change during a pair is picked up when that
        // pair ends and needs no second one.
        if (markersDue == 0 && formatBandA != targetBandA) markersDue = 2;
        if (markersDue > 0) {
            std::memcpy(out, MARKER_GROUP, SIM_GROUP_BYTES);
            out += SIM_GROUP_BYTES;
            --groups;
            if (--markersDue == 0 && formatBandA != targetBandA) {
                formatBandA = targetBandA;
                scene.setBand(formatBandA);
            }
            continue;
        }
        // The band cannot change inside one call: the rest is one run.
        writeData(out, groups);
        // Replayed bytes have no sample numbers, so the counter stands still for them, as it does
        // for markers.
        if (source != SignalSource::Replay) {
            const std::uint64_t samples = groups * (formatBandA ? 1u : 2u);
            produced.samples += samples;
            sampleCounter += samples;
        }
        groups = 0;
    }
    return produced;
}

Stream::Produced Stream::produce(std::uint8_t* out, std::size_t length) {
    std::size_t position = 0;
    if (carryPosition < carryLength) {
        const std::size_t take = std::min(carryLength - carryPosition, length);
        std::memcpy(out, carry + carryPosition, take);
        carryPosition += take;
        position += take;
    }
    const std::size_t whole = (length - position) / SIM_GROUP_BYTES;
    Produced produced = writeGroups(out + position, whole);
    position += whole * SIM_GROUP_BYTES;
    if (position < length) {
        // The old carry is used up whenever bytes are still wanted here. For 20 bytes with 3
        // carried, 3 + 16 are written, 1 comes from this new group and 7 wait. All its samples
        // count towards this read.
        const Produced last = writeGroups(carry, 1);
        produced.samples += last.samples;
        carryLength = SIM_GROUP_BYTES;
        carryPosition = length - position;
        std::memcpy(out + position, carry, carryPosition);
    }
    consumed += static_cast<double>(length);
    return produced;
}

}  // namespace vqr::sim::detail
