// SPDX-License-Identifier: MIT
// The one process-wide record of the plug-in. Every operation reads and
// writes its fields directly; nothing here is created by OpenHW or destroyed
// by CloseHW, so what no operation resets survives a close.
//
// Threads: "host" means any thread that calls an export; "acquisition" is
// the one thread started by startAcquisition. Fields that both kinds of
// thread touch are atomics of the stored width, read and written whole.
// "control" marks plain fields that host threads (and the host's callback)
// write only under the control lock (plugin/control_lock.h), "identity"
// those under the identity lock (usb/connection_lock.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

#include "core/extio.h"
#include "core/fpga_image.h"
#include "core/pipe_record.h"
#include "core/protocol.h"
#include "core/transport_types.h"

namespace vqr {

inline constexpr std::size_t RAW_RING_BYTES = std::size_t(SLOT_COUNT) * READ_SIZE;
inline constexpr int IQ_FLOATS = 2 * BLOCK_SAMPLES;
inline constexpr int MARKER_FLAG_ENTRIES = 2 * BLOCK_SAMPLES;
// The marks per block whose places the decoder keeps: a real stream has one
// per start or band switch.
inline constexpr int MARKED_SAMPLES_HELD = 16;
// The callback's count and offset arguments, the same for every block.
inline constexpr std::int32_t CALLBACK_COUNT = 4 * BLOCK_SAMPLES;
inline constexpr float CALLBACK_IQ_OFFSET = 0.0f;

// The acquisition thread's handle. Should the library be unloaded while the
// thread still runs (a host that never called CloseHW), the handle is let go
// rather than ending the host's process.
struct AcquisitionThreadHandle : std::thread {
    using std::thread::thread;
    AcquisitionThreadHandle& operator=(std::thread&& other) noexcept {
        std::thread::operator=(std::move(other));
        return *this;
    }
    ~AcquisitionThreadHandle() {
        if (joinable()) detach();
    }
};

// Called on the acquisition thread when the stream has ended for good
// (see ReceiverState::streamEndedHook).
using StreamEndedHook = void (*)();

struct ReceiverState {
    // --- entry points -----------------------------------------------------
    std::atomic<std::uint8_t> statusCode{0};        // host (any recorder); read by acquisition per block
    std::atomic<std::uint8_t> hardwareOpen{0};      // host: OpenHW, CloseHW
    std::atomic<HostCallback> hostCallback{nullptr};  // host: SetCallbackVorn; read by acquisition
    std::atomic<std::int32_t> loFrequency{9000};    // host: SetHWLO
    std::atomic<std::int32_t> sampleRate{BAND_A_SAMPLE_RATE};  // host: CMD_WRITE_REGISTER_BLOCK; the band the decoder starts in
    std::atomic<std::uint32_t> streaming{0};        // host: OpenHW, StartHW, StopHW; read by acquisition
    // 1 while a block is being handed to the host's callback; StopHW waits
    // for it to fall back to 0.
    std::atomic<std::uint8_t> delivering{0};        // acquisition; read by StopHW
    std::atomic<std::uint32_t> closing{0};          // host: CloseHW
    // Called while streaming when the ring comes to a read refused at issue,
    // or when no read has completed for two seconds (a failed read never
    // completes): the receiver is gone or its pipe refuses, and nothing more
    // is delivered. Once, until a read completes again. None in the
    // product; the common-interface library asks its host to stop.
    std::atomic<StreamEndedHook> streamEndedHook{nullptr};  // host: that library's OpenHW; read by acquisition
    std::uint8_t startReply = 0;                    // control: StartHW, CMD_SEND_START, ring reset
    std::uint8_t startReplyLength = 0;              // control: StartHW, CMD_SEND_START

    // --- discovery and the connection -------------------------------------
    DeviceHandle deviceHandle = NO_HANDLE;          // host: discovery, release
    std::atomic<UsbHandle> usbHandle{NO_HANDLE};    // host: discovery, release; read by acquisition
    PipeRecord bulkInPipe{};                        // host: discovery
    PipeRecord bulkOutPipe{};                       // host: discovery
    std::uint8_t deviceSpeed = 0;                   // host: discovery
    std::uint16_t vendorId = 0;                     // identity: discovery, CMD_SET_DEVICE_INFO
    std::uint16_t productId = 0;                    // identity: discovery, CMD_SET_DEVICE_INFO
    std::uint8_t* identityBlock = nullptr;          // identity: discovery, CMD_SET_DEVICE_INFO, release
    std::atomic<std::int32_t> openResult{0};        // host: discovery
    std::atomic<std::uint32_t> connectionReleased{0};  // host: ring reset, release (exchanged)
    std::uint8_t pipePolicyTypes[6] = {POLICY_AUTO_CLEAR_STALL, POLICY_PIPE_TRANSFER_TIMEOUT,  // constant
                                       POLICY_IGNORE_SHORT_PACKETS, POLICY_ALLOW_PARTIAL_READS,
                                       POLICY_AUTO_FLUSH, POLICY_RAW_IO};
    std::int32_t pipePolicyValues[6] = {0, 0, 0, 1, 0, 1};  // constant

    // --- FPGA download ------------------------------------------------------
    const std::uint8_t* fpgaImage = vqr_fpga_image;  // constant
    std::int32_t fpgaChunkCount = 38'346;           // host: download
    std::uint16_t fpgaTailLength = 56;              // host: download
    std::int32_t fpgaBytesSent = 0;                 // host: download

    // --- front-end register blocks ----------------------------------------
    std::uint8_t registerBlock[REGISTER_BLOCK_BYTES] = {};  // host: OpenHW
    std::uint16_t fpgaSetting1 = 7680;              // host: loadFpgaSettings
    std::uint16_t fpgaSetting2 = 2;                 // host: loadFpgaSettings
    std::atomic<std::uint8_t> requestedBandA{1};    // host: CMD_WRITE_REGISTER_BLOCK; read by acquisition at markers
    // The latest host block whose band the receiver took, sent again by
    // every open; length 0: none, or one too long to keep.
    std::uint8_t hostBandBlock[REGISTER_BLOCK_LONGEST] = {};  // host: CMD_WRITE_REGISTER_BLOCK
    std::uint16_t hostBandBlockLength = 0;          // host: CMD_WRITE_REGISTER_BLOCK

    // --- tuning ---------------------------------------------------------------
    std::int32_t nominalClock = 0;                  // control: OpenHW
    std::uint8_t correctionEnabled = 0;             // control: OpenHW, CMD_SET_CLOCK_CORRECTION
    std::int32_t effectiveClock = 0;                // control: SetHWLO, CMD_SET_CLOCK_CORRECTION
    std::uint32_t tuneWord = 0;                     // control: retune
    std::uint8_t tuneBlock[TUNE_BLOCK_BYTES] = {};  // control: OpenHW, retune

    // --- non-volatile parameters ------------------------------------------
    float firmwareVersion = 0.0f;                   // control: OpenHW
    // control: OpenHW, CMD_WRITE_GAIN_CALIBRATION, CMD_READ_GAIN_CALIBRATION, CMD_SET_GAIN_CALIBRATION
    double gainCalibrationDb = 0.0;
    std::int32_t clockCorrection = 0;               // control: OpenHW, CMD_SET_MEASURED_OFFSET, CMD_SET_CLOCK_CORRECTION

    // --- acquisition thread and read ring --------------------------------
    std::atomic<std::uint8_t> acquisitionRunning{0};  // host: startAcquisition, CloseHW; read by acquisition
    AcquisitionThreadHandle acquisitionThread;                // host: startAcquisition, CloseHW
    std::uint8_t eventsCreated = 0;                 // host: startAcquisition, CloseHW
    std::int32_t currentSlot = 0;                   // acquisition (host in the reset)
    std::int32_t ringOffset = 0;                    // acquisition (host in the reset)
    alignas(64) std::uint8_t rawRing[RAW_RING_BYTES] = {};  // acquisition (reads), host in the reset
    std::uint32_t readErrors[SLOT_COUNT] = {};      // acquisition (host in the reset)
    std::uint8_t streamEndReported = 0;             // acquisition (host in the reset): streamEndedHook called
    std::uint32_t silentWaits = 0;                  // acquisition (host in the reset): waits without a completed read

    // --- sample decoder ---------------------------------------------------
    std::uint8_t activeBandA = 1;                   // acquisition
    std::atomic<std::uint8_t> swapIQ{0};            // host: OpenHW, CMD_SET_SWAP_IQ; read by acquisition
    std::uint32_t blockIndex = 0;                   // acquisition (host in the reset)
    std::int32_t markerCount = 0;                   // acquisition (host in the reset)
    // 1 once the odd index of the present band B run has been reported;
    // every marker group clears it.
    std::uint8_t oddIndexReported = 0;              // acquisition (host in the reset)
    // The first bytes of a group that a read ended inside of (at most 7),
    // completed by the next decoded read. While reads are watched for a
    // new stream's marker pair, also the bytes held back for the next read
    // (a pair that the read ends inside of): at most 23.
    std::uint8_t carriedBytes[32] = {};             // acquisition (host in the reset)
    std::int32_t carriedLength = 0;                 // acquisition (host in the reset)
    // 1 when the carried group began in a read that passed undecoded: its
    // first bytes are gone, so it is completed but not converted.
    std::uint8_t carriedGroupLost = 0;              // acquisition (host in the reset)
    // Every start of the receiver's stream counts 2: once before its
    // request goes out and once when the start is complete.
    std::atomic<std::uint32_t> streamStarts{0};     // host: StartHW, command 25; read by acquisition per read
    std::uint32_t streamStartsSeen = 0;             // acquisition (host in the reset)
    // Reads still to be searched for the marker pair that opens a stream.
    std::int32_t realignReads = 0;                  // acquisition (host in the reset)
    // The search's copy of the bytes carried and one read.
    alignas(64) std::uint8_t realignBuffer[sizeof carriedBytes + READ_SIZE] = {};  // acquisition
    alignas(64) float iqBuffer[IQ_FLOATS] = {};     // acquisition (host in the reset)
    alignas(64) std::uint8_t markerFlags[MARKER_FLAG_ENTRIES] = {};  // acquisition (host in the reset)
    // Where the decoder wrote a 1 into markerFlags in the block being
    // filled: every other flag is 0, so clearing these at the end of the
    // block restores that. Past MARKED_SAMPLES_HELD marks (a stream dense
    // with marker pairs) the whole block is cleared instead.
    std::uint16_t markedSamples[MARKED_SAMPLES_HELD] = {};  // acquisition (host in the reset)
    std::uint32_t markedCount = 0;                  // acquisition (host in the reset)
};

// The one instance, with static lifetime.
extern ReceiverState state;

// Puts every field back to its value at load. For tests only; no thread may
// be running.
void resetReceiverStateForTests();

}  // namespace vqr
