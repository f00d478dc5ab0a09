// SPDX-License-Identifier: MIT
// The adaptation of the core's blocks to the common interface's: the core
// hands 12,288-sample blocks with one marker flag per sample to
// acceptCoreBlock; the host gets blocks of exactly COMMON_BLOCK_SAMPLES,
// every time and at every rate, through its 4-argument callback.
//
// A marker flag opens a segment: the stream after a start, or after a band
// switch. So does a change of the selected decimation within the band. A
// segment runs at the selected rate when the band serves it, else at the
// band's own rate, through the decimator of that factor (dsp/decimator.h),
// reset at the segment's start. What of the previous segment does not fill
// a whole block is dropped (it is not continuous with what follows), and a
// segment at a rate other than the one the host was last told is preceded
// by the notification COMMON_STATUS_SAMPLE_RATE_CHANGED. The marker samples
// before the flagged one, full-scale values that a host would hear as a
// click, are replaced by copies of the flagged sample (the first true
// sample of the segment), so each segment keeps its length and opens on a
// held value. Nothing reaches the host between a start and its first flag.
// When the core finds the stream ended for good (ReceiverState's
// streamEndedHook), the host is asked to stop (COMMON_STATUS_STOP_REQUESTED).
//
// Threads: acceptCoreBlock and everything it calls run on the acquisition
// thread; the host threads only store the callback, mark a start and send
// notifications, through atomics.
#pragma once

#include <cstdint>

#include "common_extio/common_interface.h"
#include "core/extio.h"

namespace vqr {

// Complex samples in every block the host receives: StartHW's result.
inline constexpr std::int32_t COMMON_BLOCK_SAMPLES = 8 * 512;

// Host threads: the callback that blocks and notifications go to (nullptr:
// none, and blocks go unseen).
void setCommonCallback(CommonCallback callback);

// Host thread, before the stream starts: the next flag opens the stream,
// whose rate the host knows to be `rate`.
void markCommonStart(std::int32_t rate);

// Host thread: sends a notification now, if a callback is set.
void notifyHost(std::int32_t status);

// The core's hook for a stream that ended for good (the receiver lost):
// asks the host to stop (COMMON_STATUS_STOP_REQUESTED). Acquisition thread.
void requestHostStop();

// The core's callback (core/extio.h), on the acquisition thread.
void EXTIO_CALL acceptCoreBlock(std::int32_t count, std::int32_t status, float iqOffset, float* iq,
                                std::uint8_t* markers);

}  // namespace vqr
