// SPDX-License-Identifier: MIT
// Exit codes of vqrhost, carried by every HostError, the client's own
// included. Scripts tell the failures apart by these values;
// docs/vqrhost.md lists them.
#pragma once

namespace extio_client {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_STEP_FAILED = 1;   // a receiver step failed or the stream stalled
inline constexpr int EXIT_USAGE = 2;         // bad arguments
inline constexpr int EXIT_LIBRARY = 3;       // the plug-in library does not load
inline constexpr int EXIT_EXPORT = 4;        // an export is missing from the library
inline constexpr int EXIT_NO_RECEIVER = 5;   // OpenHW returned false
inline constexpr int EXIT_OUTPUT = 6;        // a file cannot be written
inline constexpr int EXIT_INPUT = 7;         // a capture cannot be read
inline constexpr int EXIT_UNAVAILABLE = 8;   // the command is not part of this build
inline constexpr int EXIT_DROPPED = 9;       // blocks were dropped (without --allow-drops)
inline constexpr int EXIT_NOT_CONFIRMED = 10;  // a write to the receiver was not confirmed

}  // namespace extio_client
