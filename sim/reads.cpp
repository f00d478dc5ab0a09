// Overlapped bulk reads: the slots' completion records, queueing, polling
// and cancelling, and the pacing that decides when a read completes. The
// stream is one byte sequence; each completing read takes its next bytes.
#include <algorithm>

#include "sim/provider.h"
#include "sim/world.h"

namespace vqr::sim {

namespace detail {

namespace {

using Phase = SlotState::Phase;
using Kind = PlatformFault::Kind;

bool validSlot(int slot) { return slot >= 0 && slot < SLOT_COUNT; }

ReadRecord recordOf(const SlotState& s, int slot) {
    ReadRecord record{};
    record.sequence = s.sequence;
    record.slot = slot;
    record.requested = s.length;
    record.pending = true;
    record.error = PLATFORM_ERROR_IO_PENDING;
    return record;
}

void completeSlot(World& w, int slot, std::uint32_t bytes) {
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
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
        switch (w.pacing) {
            case Pacing::RealTime:
                if (r.stream.available(now) < bytesOf(s)) return;
                break;
            case Pacing::Free:
                if (s.sequence > upTo) return;
                break;
            case Pacing::Manual:
                return;
        }
        completeSlot(w, k, bytesOf(s));
    }
}

}  // namespace

void cancelReadsOf(World& w, UsbHandle usb) {
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const SlotState& s = w.slots[static_cast<std::size_t>(k)];
        if (s.phase == Phase::Outstanding && s.usb == usb) cancelSlot(w, k);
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
    if (d == nullptr) return SIM_ERROR_INVALID_HANDLE;
    if (!validSlot(slot) || !w.slots[static_cast<std::size_t>(slot)].created ||
        w.slots[static_cast<std::size_t>(slot)].phase == Phase::Outstanding) {
        ++w.counters.readsMisissued;
        return PLATFORM_ERROR_INVALID_PARAMETER;
    }
    const PipeState* pipe = findPipe(*d, pipeId);
    if (pipe == nullptr || (pipeId & 0x80) == 0 || pipe->endpoint.type != PIPE_TYPE_BULK || buffer == nullptr)
        return PLATFORM_ERROR_INVALID_PARAMETER;

    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    s.sequence = w.nextReadSequence++;
    s.device = device;
    s.usb = usb;
    s.buffer = buffer;
    s.length = length;
    s.transferred = 0;
    ReadRecord record = recordOf(s, slot);
    if (const PlatformFault* refused = platformFaultFires(w, Kind::ReadRefused)) {
        s.phase = Phase::Idle;
        record.pending = false;
        record.error = refused->argument != 0 ? refused->argument : PLATFORM_ERROR_GEN_FAILURE;
        recordReadIssue(w, record);
        return record.error;
    }
    s.phase = Phase::Outstanding;
    s.stalled = platformFaultFires(w, Kind::ReadStalled) != nullptr;
    s.shortBytes.reset();
    if (const PlatformFault* shortRead = platformFaultFires(w, Kind::ReadShort))
        s.shortBytes = std::min(shortRead->argument, length);
    ++w.counters.readsOutstanding;
    recordReadIssue(w, record);
    return PLATFORM_ERROR_IO_PENDING;
}

bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (deviceOfUsb(w, usb) == nullptr || !validSlot(slot)) return false;
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Outstanding && s.usb == usb) advance(w, slot, Clock::now());
    if (s.phase != Phase::Completed || s.usb != usb) return false;
    if (transferred != nullptr) *transferred = s.transferred;
    return true;
}

void slotReset(int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot)) return;
    SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.phase == Phase::Completed || s.phase == Phase::Cancelled) s.phase = Phase::Idle;
}

void slotCancel(UsbHandle, std::uint8_t, int slot) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (!validSlot(slot)) return;
    // The read ends at once: nothing of the simulated stack can hold it.
    if (w.slots[static_cast<std::size_t>(slot)].phase == Phase::Outstanding) cancelSlot(w, slot);
}

}  // namespace detail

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
    if (slot < 0) return false;
    const SlotState& s = w.slots[static_cast<std::size_t>(slot)];
    if (s.stalled || !w.devices[static_cast<std::size_t>(s.device)].receiver.stream.running()) return false;
    completeSlot(w, slot, bytes ? std::min(*bytes, s.length) : bytesOf(s));
    return true;
}

}  // namespace vqr::sim
