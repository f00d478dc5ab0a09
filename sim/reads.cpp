// SPDX-License-Identifier: MIT
// Overlapped bulk reads: the slots' completion records, queueing, polling,
// waiting and cancelling, and the pacing that decides when a read
// completes. The stream is one byte sequence; each completing read takes
// its next bytes.
#include <algorithm>
#include <optional>

#include "sim/provider.h"
#include "sim/world.h"

namespace vqr::sim {

namespace detail {

namespace {

using Phase = SlotState::Phase;
using Kind = PlatformFault::Kind;

bool validSlot(int slot) { return slot >= 0 && slot < SLOT_COUNT; }

// The waits now sleeping for each slot's read, and all of them (those for a
// slot unknown to the world among them). Kept apart from the world, which
// a reset replaces while a wait may sleep; under the world's lock.
int sleepingWaits[SLOT_COUNT] = {};
int waitsAsleep = 0;
// Notified when a wait goes to sleep (completeAwaitedRead and
// awaitSleepingWait wait on it). Not readWaiters: two waits would wake each
// other without end.
std::condition_variable waitSleeping;
// slotWake has come since the last slotCreate: every wait ends at once.
// Apart from the world for the same reason; under the world's lock.
bool waitsWoken = false;

ReadRecord recordOf(const SlotState& s, int slot) {
    ReadRecord record{};
    record.sequence = s.sequence;
    record.slot = slot;
    record.requested = s.length;
    record.pending = true;
    record.error = PLATFORM_ERROR_IO_PENDING;
    return record;
}

// readyAt: when the read could first have been reported complete.
void completeSlot(World& w, int slot, std::uint32_t bytes, Clock::time_point readyAt) {
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    s.readyAt = readyAt;
    s.noticedAt.reset();
    Receiver& r = w.devices[static_cast<std::size_t>(s.device)].receiver;
    const Stream::Produced produced = r.stream.produce(s.buffer, bytes);
    s.phase = Phase::Completed;
    s.transferred = bytes;
    --w.counters.readsOutstanding;
    // Once data has gone out, a later flush is no longer the start's.
    r.awaitingFlush = false;
    ReadRecord record = recordOf(s, slot);
    record.completed = true;
    record.transferred = bytes;
    record.firstSample = produced.firstSample;
    record.samples = produced.samples;
    recordReadEnd(w, record);
    readWaiters().notify_all();
}

void cancelSlot(World& w, int slot) {
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    s.phase = Phase::Cancelled;
    s.transferred = 0;
    --w.counters.readsOutstanding;
    ReadRecord record = recordOf(s, slot);
    record.cancelled = true;
    if (s.device >= 0) record.firstSample = w.devices[static_cast<std::size_t>(s.device)].receiver.stream.nextSample();
    recordReadEnd(w, record);
    readWaiters().notify_all();
}

// Ends an outstanding read with a platform error: the transfer failed.
void failSlot(World& w, int slot, std::uint32_t error) {
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    s.phase = Phase::Failed;
    s.failure = error;
    s.transferred = 0;
    --w.counters.readsOutstanding;
    ReadRecord record = recordOf(s, slot);
    record.failure = error;
    recordReadEnd(w, record);
    readWaiters().notify_all();
}

// A stall on the slot's read: the read fails, the pipe halts, and the
// platform fails every other read queued on the halted pipe.
void stallPipe(World& w, int slot) {
    const SlotState& stalled = w.slots[static_cast<std::size_t>(slot)];
    Device& d = w.devices[static_cast<std::size_t>(stalled.device)];
    const std::uint8_t pipeId = stalled.pipeId;
    if (PipeState* pipe = findPipe(d, pipeId)) pipe->halted = true;
    const int device = stalled.device;
    failSlot(w, slot, PLATFORM_ERROR_GEN_FAILURE);
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.phase == Phase::Outstanding && s.device == device && s.pipeId == pipeId)
            failSlot(w, k, PLATFORM_ERROR_GEN_FAILURE);
    }
}

// A poll (or wait) reports the slot's read complete. True the first time.
bool noticeCompletion(SlotState& s) {
    if (s.noticedAt) return false;
    s.noticedAt = Clock::now();
    return true;
}

// The slot is queued again: the timing of its last read is complete.
void recordReadTiming(World& w, const SlotState& s, Clock::time_point now) {
    if (!w.timingReads || !s.noticedAt || w.readTimings.size() >= SIM_READ_TIMINGS_KEPT) return;
    const auto seconds = [&](Clock::time_point t) { return std::chrono::duration<double>(t - s.readyAt).count(); };
    w.readTimings.push_back({seconds(*s.noticedAt), seconds(now)});
}

// RAW_IO hands a read to the host controller as it stands: it must be a
// whole number of maximum packets and no longer than the pipe's maximum
// transfer size.
bool rawIoRefuses(const PipeState& pipe, std::uint32_t length) {
    if (pipe.policies[POLICY_RAW_IO] == 0) return false;
    const std::uint32_t packet = pipe.endpoint.maximumPacketSize;
    return length > pipe.policies[POLICY_MAXIMUM_TRANSFER_SIZE] || packet == 0 || length % packet != 0;
}

std::uint32_t bytesOf(const SlotState& s) { return s.shortBytes.value_or(s.length); }

// The read that the device fills next: the oldest outstanding one that is
// not stalled (device -1: on any device).
int oldestOutstanding(const World& w, int device) {
    int best = -1;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.phase != Phase::Outstanding || s.stalled || (device >= 0 && s.device != device)) continue;
        if (best < 0 || s.sequence < w.slots[static_cast<std::size_t>(best)].sequence) best = k;
    }
    return best;
}

// Completes what the pacing says is due, on a poll of `polled`.
void advance(World& w, int polled, Clock::time_point now) {
    const SlotState& p = w.slots[static_cast<std::size_t>(polled)];
    const int device = p.device;
    Receiver& r = w.devices[static_cast<std::size_t>(device)].receiver;
    if (!r.stream.running()) return;
    const std::uint64_t upTo = p.sequence;
    for (;;) {
        const int k = oldestOutstanding(w, device);
        if (k < 0) return;
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.stalls) {
            stallPipe(w, k);
            continue;
        }
        Clock::time_point readyAt = now;
        switch (w.pacing) {
            case Pacing::RealTime:
                if (r.stream.available(now) < bytesOf(s)) return;
                readyAt = r.stream.dueAt(bytesOf(s));
                break;
            case Pacing::Free:
                if (s.sequence > upTo) return;
                break;
            case Pacing::Manual:
                return;
        }
        completeSlot(w, k, bytesOf(s), readyAt);
    }
}

// When the pacing will next complete a read on the slot's device of its
// own accord; nullopt when it completes none until something else happens
// (a poll in free pacing, completeRead, the stream starting).
std::optional<Clock::time_point> nextCompletionDue(World& w, const SlotState& s) {
    if (w.pacing != Pacing::RealTime || s.device < 0) return std::nullopt;
    const Receiver& r = w.devices[static_cast<std::size_t>(s.device)].receiver;
    const int k = oldestOutstanding(w, s.device);
    if (!r.stream.running() || k < 0) return std::nullopt;
    return r.stream.dueAt(bytesOf(w.slots[static_cast<std::size_t>(k)]));
}

// completeRead's and completeAwaitedRead's part, with the lock held.
bool completeByHand(World& w, int slot, std::optional<std::uint32_t> bytes) {
    if (slot < 0) return false;
    const SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.stalled || !w.devices[static_cast<std::size_t>(s.device)].receiver.stream.running()) return false;
    completeSlot(w, slot, bytes ? std::min(*bytes, s.length) : bytesOf(s), Clock::now());
    return true;
}

}  // namespace

void cancelReadsOf(World& w, UsbHandle usb) {
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.phase == Phase::Outstanding && s.usb == usb) cancelSlot(w, k);
    }
}

void removeDevice(World& w, int device) {
    w.devices[static_cast<std::size_t>(device)].removed = true;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.phase == Phase::Outstanding && s.device == device) failSlot(w, k, PLATFORM_ERROR_DEVICE_NOT_CONNECTED);
    }
}

bool slotCreate(int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot) || platformFaultFires(w, Kind::SlotCreate)) return false;
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Outstanding) {
        // Replacing a record under a pending read loses the read.
        ++w.counters.slotsClosedWhilePending;
        cancelSlot(w, slot);
    }
    s = SlotState{};
    s.created = true;
    ++w.counters.slotsCreated;
    waitsWoken = false;
    return true;
}

void slotClose(int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot) || !w.slots[static_cast<std::size_t>(slot)].created) {
        ++w.counters.unknownHandleCalls;
        return;
    }
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Outstanding) {
        ++w.counters.slotsClosedWhilePending;
        cancelSlot(w, slot);
    }
    s = SlotState{};
    ++w.counters.slotsClosed;
}

std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer, std::uint32_t length) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    int device = -1;
    Device* d = deviceOfUsb(w, usb, &device);
    if (d == nullptr) return PLATFORM_ERROR_INVALID_HANDLE;
    if (!validSlot(slot) || !w.slots[static_cast<std::size_t>(slot)].created ||
        w.slots[static_cast<std::size_t>(slot)].phase == Phase::Outstanding) {
        ++w.counters.readsMisissued;
        return PLATFORM_ERROR_INVALID_PARAMETER;
    }
    PipeState* pipe = findPipe(*d, pipeId);
    if (pipe == nullptr || !isInPipe(pipeId) || pipe->endpoint.type != PIPE_TYPE_BULK || buffer == nullptr)
        return PLATFORM_ERROR_INVALID_PARAMETER;

    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    recordReadTiming(w, s, Clock::now());
    s.noticedAt.reset();
    s.sequence = w.nextReadSequence++;
    s.device = device;
    s.usb = usb;
    s.pipeId = pipeId;
    s.buffer = buffer;
    s.length = length;
    s.transferred = 0;
    s.stalls = false;
    s.endedAtIssue = false;
    s.failure = 0;
    ReadRecord record = recordOf(s, slot);
    auto refuse = [&](std::uint32_t error) {
        s.phase = Phase::Idle;
        record.pending = false;
        record.error = error;
        recordReadIssue(w, record);
        return error;
    };
    if (platformFaultFires(w, Kind::Removal)) {
        removeDevice(w, device);
        return refuse(PLATFORM_ERROR_DEVICE_NOT_CONNECTED);
    }
    // A read on an unplugged device or a halted pipe is taken and fails at
    // once. (A platform layer may report it as refused; the log keeps it
    // among the failed reads, whose count depends on time.)
    if (d->removed || pipe->halted) {
        s.phase = Phase::Outstanding;
        ++w.counters.readsOutstanding;
        recordReadIssue(w, record);
        failSlot(w, slot, d->removed ? PLATFORM_ERROR_BAD_COMMAND : PLATFORM_ERROR_GEN_FAILURE);
        return PLATFORM_ERROR_IO_PENDING;
    }
    if (rawIoRefuses(*pipe, length)) return refuse(PLATFORM_ERROR_INVALID_PARAMETER);
    if (const PlatformFault* refused = platformFaultFires(w, Kind::ReadRefused))
        return refuse(refused->argument != 0 ? refused->argument : PLATFORM_ERROR_GEN_FAILURE);
    s.phase = Phase::Outstanding;
    s.stalled = platformFaultFires(w, Kind::ReadStalled) != nullptr;
    s.stalls = platformFaultFires(w, Kind::PipeStall) != nullptr;
    s.shortBytes.reset();
    if (const PlatformFault* shortRead = platformFaultFires(w, Kind::ReadShort))
        s.shortBytes = std::min(shortRead->argument, length);
    ++w.counters.readsOutstanding;
    recordReadIssue(w, record);
    // The transfer may end before the call that queued it returns: the
    // device has already sent what this read and every read before it on
    // the pipe take, which therefore end first, in order.
    if (platformFaultFires(w, Kind::ReadAtOnce) && !s.stalled && d->receiver.stream.running()) {
        while (s.phase == Phase::Outstanding) {
            const int k = oldestOutstanding(w, device);
            if (k < 0) break;
            if (w.slots[static_cast<std::size_t>(k)].stalls) {
                stallPipe(w, k);
                continue;
            }
            completeSlot(w, k, bytesOf(w.slots[static_cast<std::size_t>(k)]), Clock::now());
        }
        s.endedAtIssue = s.phase == Phase::Completed;
    }
    return PLATFORM_ERROR_IO_PENDING;
}

bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (deviceOfUsb(w, usb) == nullptr || !validSlot(slot)) return false;
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Outstanding && s.usb == usb) advance(w, slot, Clock::now());
    if (s.phase != Phase::Completed || s.usb != usb) return false;
    noticeCompletion(s);
    if (transferred != nullptr) *transferred = s.transferred;
    return true;
}

bool slotWait(UsbHandle usb, int slot, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(worldMutex());
    const Clock::time_point began = Clock::now();
    World& w = world();
    const bool known = deviceOfUsb(w, usb) != nullptr && validSlot(slot);
    for (;;) {
        // Each time anew: a test may lengthen the waits while one sleeps.
        const Clock::time_point deadline = began + std::max(std::chrono::milliseconds(timeoutMs), w.waitFloor);
        // The same record after a reset of the world, which makes its read
        // one of another interface: it then never completes for this wait.
        if (known) {
            SlotState& s = w.slots[static_cast<std::size_t>(slot)];
            if (s.phase == Phase::Outstanding && s.usb == usb) advance(w, slot, Clock::now());
            if (s.phase == Phase::Completed && s.usb == usb) {
                if (noticeCompletion(s)) ++w.counters.readsNoticedByWait;
                ++w.counters.slotWaits;
                return true;
            }
        }
        if (waitsWoken) {
            ++w.counters.slotWaits;
            ++w.counters.slotWaitsWoken;
            return false;
        }
        if (Clock::now() >= deadline) {
            ++w.counters.slotWaits;
            ++w.counters.slotWaitsTimedOut;
            return false;
        }
        Clock::time_point until = deadline;
        const auto due = known ? nextCompletionDue(w, w.slots[static_cast<std::size_t>(slot)]) : std::nullopt;
        if (due) until = std::min(until, *due);
        const int sleeping = known ? slot : -1;
        if (sleeping >= 0) ++sleepingWaits[sleeping];
        ++waitsAsleep;
        waitSleeping.notify_all();
        readWaiters().wait_until(lock, until);
        --waitsAsleep;
        if (sleeping >= 0) --sleepingWaits[sleeping];
    }
}

void slotWake() {
    {
        std::lock_guard<std::mutex> lock(worldMutex());
        waitsWoken = true;
    }
    readWaiters().notify_all();
}

void slotReset(int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot)) return;
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Completed || s.phase == Phase::Cancelled || s.phase == Phase::Failed) s.phase = Phase::Idle;
}

void slotCancel(UsbHandle, std::uint8_t, int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot)) return;
    // The read ends at once: nothing of the simulated stack can hold it.
    if (w.slots[static_cast<std::size_t>(slot)].phase == Phase::Outstanding) cancelSlot(w, slot);
}

}  // namespace detail

bool readEndedAtIssue(int slot) {
    using namespace detail;
    std::lock_guard<std::mutex> lock(worldMutex());
    if (!validSlot(slot)) return false;
    const SlotState& s = world().slots[static_cast<std::size_t>(slot)];
    return s.endedAtIssue && s.phase == SlotState::Phase::Completed;
}

std::optional<std::uint32_t> readFailure(int slot) {
    using namespace detail;
    std::lock_guard<std::mutex> lock(worldMutex());
    if (!validSlot(slot)) return std::nullopt;
    const SlotState& s = world().slots[static_cast<std::size_t>(slot)];
    if (s.phase != SlotState::Phase::Failed) return std::nullopt;
    return s.failure;
}

void setPacing(Pacing pacing) {
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    detail::world().pacing = pacing;
}

void timeReads(bool on) {
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    detail::World& w = detail::world();
    w.timingReads = on;
    if (!on) std::vector<ReadTiming>().swap(w.readTimings);
}

std::vector<ReadTiming> takeReadTimings() {
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    std::vector<ReadTiming> taken;
    taken.swap(detail::world().readTimings);
    return taken;
}

bool completeRead(std::optional<std::uint64_t> sequence, std::optional<std::uint32_t> bytes) {
    using namespace detail;
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    int slot = -1;
    if (sequence) {
        for (int k = 0; k < SLOT_COUNT; ++k) {
            const SlotState& s = w.slots[static_cast<std::size_t>(k)];
            if (s.phase == SlotState::Phase::Outstanding && s.sequence == *sequence) slot = k;
        }
    } else {
        slot = oldestOutstanding(w, -1);
    }
    return completeByHand(w, slot, bytes);
}

bool completeAwaitedRead(std::chrono::milliseconds patience) {
    using namespace detail;
    std::unique_lock<std::mutex> lock(worldMutex());
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        World& w = world();
        const int slot = oldestOutstanding(w, -1);
        if (slot >= 0 && sleepingWaits[slot] > 0) return completeByHand(w, slot, std::nullopt);
        if (Clock::now() >= deadline) return false;
        waitSleeping.wait_until(lock, deadline);
    }
}

bool awaitSleepingWait(std::chrono::milliseconds patience, int slot) {
    using namespace detail;
    std::unique_lock<std::mutex> lock(worldMutex());
    return waitSleeping.wait_for(lock, patience, [slot] {
        return validSlot(slot) ? sleepingWaits[slot] > 0 : waitsAsleep > 0;
    });
}

void lengthenWaits(std::chrono::milliseconds floor) {
    std::lock_guard<std::mutex> lock(detail::worldMutex());
    detail::world().waitFloor = floor;
}

}  // namespace vqr::sim
