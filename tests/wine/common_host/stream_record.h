// SPDX-License-Identifier: MIT
// What the host's callback received, recorded as a host would see it: the
// notifications with the rate that GetHWSR then reports, the data blocks
// with their counts, the largest sample magnitude, the first samples of
// each segment of the stream (after a start or a rate notification), and,
// for the counter pattern, every break in the samples' sequence.
//
// Threads: onHostCallback runs on the library's thread; everything else on
// the test's threads; one mutex keeps the record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vqr::common_host {

struct Notification {
    std::int32_t status;
    std::int32_t rateReported;  // GetHWSR inside the callback
    std::size_t blocksBefore;   // data blocks received before it
};

// The samples of one segment, up to its capture length, and the rate that
// the host had been told for it.
struct Segment {
    std::int32_t rate = 0;
    std::vector<float> iq;
};

struct StreamRecord {
    std::vector<Notification> notifications;
    std::vector<Segment> segments;
    std::size_t blocks = 0;
    std::vector<std::int32_t> counts;  // the distinct counts of the data calls
    float largestMagnitude = 0.0f;
    // Counter pattern: samples whose sequence number is not its
    // predecessor's plus one (the segment's first samples excepted), and
    // samples that carried no sequence number.
    std::size_t sequenceBreaks = 0;
    std::size_t unreadableSamples = 0;
};

struct RecordSetup {
    std::size_t captureSamples = 16'384;   // per segment
    bool counterPattern = false;
    std::function<std::int32_t()> rate;    // the library's GetHWSR
    std::chrono::milliseconds callbackDelay{0};  // a slow host
    // Called inside the callback after each data block is recorded, with
    // the number of blocks so far, outside the record's lock: what a host
    // does from inside its callback.
    std::function<void(std::size_t blocks)> afterBlock;
};

// Forgets everything and sets up the next recording.
void startRecording(const RecordSetup& setup);
// A new segment begins with the next block (the host called StartHW).
void markSegmentStart();
// Stops recording: later calls are counted only (callsAfterStop).
void stopRecording();
std::size_t callsAfterStop();
// Calls of the callback under way at this moment.
int callbacksRunning();

StreamRecord recorded();
// Waits until `condition` holds for the record, or the time is up.
bool waitFor(const std::function<bool(const StreamRecord&)>& condition, std::chrono::milliseconds limit);

// The callback the tests give SetCallback.
std::int32_t onHostCallback(std::int32_t count, std::int32_t status, float iqOffset, void* iqData);

}  // namespace vqr::common_host
