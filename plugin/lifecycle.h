// SPDX-License-Identifier: MIT
// The steps of the standard entry points, apart from the exports that call
// them, so that every plug-in library built on the core orders a session
// the same way whatever names and arguments its exports have. Each runs on
// the calling host thread; none throws on its own account, but what they
// call may (the exports keep that inside). Open and close serialise among
// themselves; start, stop and tuning take the control lock
// (plugin/control_lock.h).
#pragma once

#include <cstdint>

namespace vqr {

// The interface's code for a receiver whose samples reach the host through
// the callback as float32 I/Q pairs.
inline constexpr std::int32_t HARDWARE_TYPE_FLOAT_IQ_CALLBACK = 7;

// InitHW's identification: the type, the name "VQR2710" and the model "1",
// each copied into a 10-byte buffer. Touches no state.
void identifyReceiver(char* name, char* model, std::int32_t* type);

// OpenHW: the opening sequence, ending with the acquisition thread running.
// False when discovery found no usable receiver, or when called from inside
// the host's callback.
bool openHardware();

// CloseHW: ends the acquisition thread and releases the connection; from
// inside the callback it only tells the thread to end.
void closeHardware();

// StartHW: starts the receiver's stream while open and returns the samples
// per block (BLOCK_SAMPLES) in every case.
std::int32_t startStreaming();

// StopHW: stops the receiver's stream; reads that complete from now on are
// not decoded.
void stopStreaming();

// SetHWLO: stores the LO and retunes; 0 when tuned, 1 (with
// STATUS_TUNE_ERROR) when not.
std::int32_t setLocalOscillator(std::int32_t frequency);

// The probe beside the entry points (the Linux libraries' ProbeHW): the
// identity of the receiver that OpenHW would open, read without the
// opening sequence and closed again; while open, the identity its open
// read. The discovery result (OPEN_OK, OPEN_NOT_FOUND, OPEN_FAILED; also
// OPEN_FAILED for a buffer shorter than the identity).
std::int32_t probeHardware(std::uint8_t* identity, std::int32_t* length);

}  // namespace vqr
