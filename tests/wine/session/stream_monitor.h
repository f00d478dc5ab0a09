// SPDX-License-Identifier: MIT
// The session host's data callback: checks every delivered block as it
// arrives (the acquisition thread must not wait for the host), counting
// what the session later judges. The receiver sends the counter pattern,
// so every sample carries its sequence number; a marker starts a new run
// in the band that the session selected last. The samples that the decoder
// converts from the marker groups themselves are told apart by their values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/extio.h"

namespace vqr::session {

struct StreamTally {
    std::size_t blocks = 0;
    std::size_t wrongCounts = 0;       // blocks whose count argument is not 49,152
    std::size_t wrongOffsets = 0;      // blocks whose IQ offset is not 0.0
    std::uint32_t statusesSeen = 0;    // bit s set: a block carried status s (0..31)
    std::uint64_t samples = 0;         // samples of the pattern (marker groups' samples excluded)
    std::uint64_t markers = 0;         // flagged samples
    std::uint64_t markerSamples = 0;   // samples converted from marker groups
    // Marker runs that are not the two groups of a well-formed marker in
    // the band selected (2 samples in band A, 4 in band B) before a flag.
    std::uint64_t malformedMarkers = 0;
    std::uint64_t unnumbered = 0;      // samples that carry no sequence number
    // Samples of exactly zero amid a run: a part of a slot that no read
    // filled (the pattern's only zero sample is number 0, which begins a run).
    std::uint64_t cleared = 0;
    std::uint64_t breaks = 0;          // numbered samples that do not follow the one before
};

class StreamMonitor {
public:
    static HostCallback callback();
    // The band of the samples after the next marker; set before the band is
    // selected (and before StartHW, whose stream begins with markers).
    static void expectBand(bool bandA);
    // The tally since the last take, which starts a new one.
    static StreamTally take();
    // Waits until the current tally holds at least n blocks.
    static bool waitForBlocks(std::size_t n, std::chrono::milliseconds limit);
    // Waits until the marker of the band last expected has arrived and at
    // least n blocks have followed it (its own block counted). The ring
    // still holds the earlier band's reads when a band is selected, and
    // the decoder takes the band selected at the moment it meets a marker:
    // a host that selects again before the marker of its previous selection
    // has been decoded gets that marker's groups converted in the newer
    // band.
    static bool waitForRunBlocks(std::size_t n, std::chrono::milliseconds limit);
    // Waits until no block has arrived for `quiet`; false when blocks keep
    // arriving for longer than `limit`.
    static bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
};

}  // namespace vqr::session
