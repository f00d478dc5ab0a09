// SPDX-License-Identifier: MIT
// Helpers for tests that run whole sessions through the entry points: a
// recorder behind the host callback and waiting for what it received.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/extio.h"
#include "sim/sim.h"

namespace vqr::testing {

// One delivered block, reduced to what tests look at.
struct BlockRecord {
    std::int32_t count;
    std::int32_t status;
    float iqOffset;
    std::vector<float> iq;            // kept only when the recorder keeps samples
    std::vector<std::uint8_t> flags;  // likewise
    int markers;                      // flags set in the block
    // Counter pattern: the sequence numbers carried by the block's samples,
    // in order (samples that carry none are left out).
    std::vector<std::uint64_t> sequence;
};

class BlockRecorder {
public:
    // Installs the recorder as the host callback target. `counterBandA`
    // chooses how counter samples are read back; `keepSamples` keeps the
    // raw floats and flags of every block.
    static void start(bool counterBandA, bool keepSamples = false);
    static HostCallback callback();
    static std::vector<BlockRecord> blocks();
    static std::size_t blockCount();
    // Waits until at least n blocks have arrived (or the limit passes).
    static bool waitForBlocks(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Runs on the acquisition thread inside the callback after each block.
    static void setAfterBlock(std::function<void()> action);
};

// The default world sending the counter pattern, paced as given.
sim::Scenario counterScenario(sim::Pacing pacing = sim::Pacing::Free);

// Selects a band through Cmd_ExtIO with the host tool's default band block.
bool selectBand(bool bandA);

// After a close: no handle, list, slot record, read or thread is left, no
// record was closed under a read, no call used a stale handle, and the
// plug-in is closed with its identity block gone.
void expectNothingLeftOpen();

// The counter pattern of blocks kept with their samples, read back sample
// by sample in one band against the numbers that the receiver sent: where
// the numbers break, and whether a marker flag stands at each break.
struct RunCheck {
    std::size_t flags = 0;           // flagged samples
    std::size_t numbered = 0;        // samples that carry a number
    std::size_t unnumbered = 0;      // samples that carry none (a marker group's own among them)
    std::size_t unsent = 0;          // numbers that the receiver never sent
    std::size_t backwards = 0;       // numbers not above the one before
    std::size_t unflaggedBreaks = 0; // numbers other than the one before + 1, with no flag since
    std::size_t afterLastFlag = 0;   // numbered samples from the last flag on
};
RunCheck checkRuns(const std::vector<BlockRecord>& blocks, bool bandA, const std::vector<std::uint64_t>& sent);

// All sequence numbers of the blocks, concatenated.
std::vector<std::uint64_t> concatenatedSequence(const std::vector<BlockRecord>& blocks);

// True when the numbers run first, first+1, ... without gap or repeat.
bool consecutive(const std::vector<std::uint64_t>& numbers);

}  // namespace vqr::testing
