// SPDX-License-Identifier: MIT
#include "tests/support/session.h"

#include <condition_variable>
#include <set>

#include <gtest/gtest.h>
#include <thread>

#include "core/receiver_state.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"

namespace vqr::testing {

namespace {

// Guards the recorder's variables below. They stand at file level because the host callback is a
// plain function that is handed no context of its own.
std::mutex mutex;
std::condition_variable arrived;
std::vector<BlockRecord> records;
bool recorderBandA = true;
bool keep = false;
std::function<void()> afterBlock;

// Takes the lock twice, briefly: to read the settings and copy what is kept, then to store the
// record. The samples are read back in between without it, so threads polling the recorder are not
// held up by that loop.
void EXTIO_CALL record(std::int32_t count, std::int32_t status, float iqOffset, float* iq, std::uint8_t* flags) {
    BlockRecord r{count, status, iqOffset, {}, {}, 0, {}};
    bool counterBandA;
    {
        std::lock_guard<std::mutex> lock(mutex);
        counterBandA = recorderBandA;
        if (keep) {
            r.iq.assign(iq, iq + IQ_FLOATS);
            r.flags.assign(flags, flags + BLOCK_SAMPLES);
        }
    }
    r.sequence.reserve(BLOCK_SAMPLES);
    for (int j = 0; j < BLOCK_SAMPLES; ++j) {
        r.markers += flags[j] != 0;
        if (auto s = sim::counterSequence(iq[2 * j], iq[2 * j + 1], counterBandA)) r.sequence.push_back(*s);
    }
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(r));
        // The action is copied here and called after the lock is released, so it can use
        // blockCount() or setAfterBlock() without deadlock. Its own block is already in records by
        // then, and waiters have been notified even if the action blocks.
        action = afterBlock;
    }
    arrived.notify_all();
    if (action) action();
}

}  // namespace

// Also removes the action of an earlier session, so setAfterBlock() has to come after this call.
void BlockRecorder::start(bool counterBandA, bool keepSamples) {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
    recorderBandA = counterBandA;
    keep = keepSamples;
    afterBlock = nullptr;
}

HostCallback BlockRecorder::callback() { return record; }

std::vector<BlockRecord> BlockRecorder::blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

std::size_t BlockRecorder::blockCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return records.size();
}

// Counts blocks since start(), not since this call: with three already recorded, waiting for three
// returns true at once. False means the limit passed first.
bool BlockRecorder::waitForBlocks(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return records.size() >= n; });
}

void BlockRecorder::setAfterBlock(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex);
    afterBlock = std::move(action);
}

sim::Scenario counterScenario(sim::Pacing pacing) {
    sim::Scenario s = sim::defaultScenario();
    s.signal.source = sim::SignalSource::Counter;
    s.pacing = pacing;
    return s;
}

// The two bands differ only in the block's first byte. The length is a variable because the
// command writes it back. Without an open receiver the command fails and this returns false.
bool selectBand(bool bandA) {
    std::uint8_t block[7] = {static_cast<std::uint8_t>(bandA ? 0x08 : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    return Cmd_ExtIO(CMD_WRITE_REGISTER_BLOCK, block, &length) == 1;
}

// Uses EXPECT throughout, so one run reports every leftover. Opens are compared with closes, not
// with fixed numbers, which lets a test open and close several times.
void expectNothingLeftOpen() {
    const sim::Counters k = sim::counters();
    EXPECT_EQ(k.devicesOpened, k.devicesClosed);
    EXPECT_EQ(k.interfacesInitialised, k.interfacesFreed);
    EXPECT_EQ(k.listsOpened, k.listsClosed);
    EXPECT_EQ(k.slotsCreated, k.slotsClosed);
    EXPECT_EQ(k.slotsClosedWhilePending, 0);
    EXPECT_EQ(k.readsOutstanding, 0);
    EXPECT_EQ(k.readsMisissued, 0);
    EXPECT_EQ(k.unknownHandleCalls, 0);
    EXPECT_EQ(state.hardwareOpen.load(), 0);
    EXPECT_EQ(state.acquisitionRunning.load(), 0);
    EXPECT_FALSE(state.acquisitionThread.joinable());
    EXPECT_EQ(state.identityBlock, nullptr);
}

// Reads the kept floats and flags, so the recorder must have been started with keepSamples;
// otherwise the flags are empty and every count stays 0. The last number and the pending flag
// carry over from block to block, so a break at a block boundary is found too.
RunCheck checkRuns(const std::vector<BlockRecord>& blocks, bool bandA, const std::vector<std::uint64_t>& sent) {
    const std::set<std::uint64_t> sentSet(sent.begin(), sent.end());
    RunCheck c;
    std::optional<std::uint64_t> last;
    bool flagged = false;  // a flag since the last numbered sample
    for (const BlockRecord& b : blocks) {
        for (std::size_t j = 0; j < b.flags.size(); ++j) {
            if (b.flags[j] != 0) {
                ++c.flags;
                flagged = true;
                // Reset before the flagged sample itself is counted, so that sample, if numbered,
                // is the first of the new count.
                c.afterLastFlag = 0;
            }
            const std::optional<std::uint64_t> n = sim::counterSequence(b.iq[2 * j], b.iq[2 * j + 1], bandA);
            // A sample without a number leaves last and flagged alone: a flag on it still covers
            // the next numbered sample.
            if (!n) {
                ++c.unnumbered;
                continue;
            }
            ++c.numbered;
            ++c.afterLastFlag;
            c.unsent += sentSet.count(*n) == 0;
            if (last) {
                c.backwards += *n <= *last;
                // Unflagged 10, 11, 15 counts one break; going on with 12 adds another break and
                // one backwards. A flag excuses the break but not the step backwards.
                c.unflaggedBreaks += !flagged && *n != *last + 1;
            }
            last = n;
            flagged = false;
        }
    }
    return c;
}

// Uses the numbers read back on arrival, in the band given to start(), so it works without kept
// samples.
std::vector<std::uint64_t> concatenatedSequence(const std::vector<BlockRecord>& blocks) {
    std::vector<std::uint64_t> all;
    for (const BlockRecord& b : blocks) all.insert(all.end(), b.sequence.begin(), b.sequence.end());
    return all;
}

bool consecutive(const std::vector<std::uint64_t>& numbers) {
    // Starts at the second number, so an empty or single-element list counts as consecutive. With
    // 5, 6, 8 it stops at 8, which is not 6 + 1.
    for (std::size_t k = 1; k < numbers.size(); ++k) {
        if (numbers[k] != numbers[k - 1] + 1) return false;
    }
    return true;
}

}  // namespace vqr::testing
