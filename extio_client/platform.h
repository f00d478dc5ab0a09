// SPDX-License-Identifier: MIT
// Every call of the hosts' whose spelling differs between platforms: files,
// the terminal, the clock's calendar, the requests to stop, loading a
// plug-in library and finding the running executable. One definition per
// platform, platform_posix.cpp or platform_win32.cpp, chosen by the build;
// the rest of the client, host/ and soapy/ is portable and reaches the
// platform only through here.
//
// Threads: any, except installStopWatch (once, from the main thread, before
// the capture starts) and ignoreClosedPipes (from the main thread, before
// any other thread runs). Nothing here keeps state of its own apart from the
// stop watch's callback; a library handle belongs to whoever opened it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace extio_client {

// --- The command line ---------------------------------------------------

// The program's arguments as UTF-8, argv[0] first, whatever the system's
// narrow code page: on Windows main's argv is in the ANSI code page, which
// cannot hold every name a user's files have.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// --- Files --------------------------------------------------------------

// std::fopen with a UTF-8 path. nullptr on failure, with errno set as
// fopen sets it.
std::FILE* openFile(const std::string& path, const char* mode);

// Moves to an absolute position, also beyond 2 GiB. 0 on success, nonzero
// (errno set) on failure, as fseek.
int seekFile(std::FILE* file, std::uint64_t position);

// Standard output without newline translation, so that raw samples reach a
// pipe unchanged. Cannot fail in a way the host could act on; a no-op where
// streams are binary anyway.
void binaryStdout();

// Makes writing to a pipe whose reader has gone an error return (EPIPE)
// instead of a signal that ends the process, so that the host can finish
// its other outputs and its report. Cannot fail in a way the host could act
// on; a no-op where there is no such signal.
void ignoreClosedPipes();

// Whether the stream is a pipe (or socket) whose reader has gone, as far as
// the platform can tell without writing to it. stdio forgets why a write
// failed once the failure is past; this tells a closed pipe from a full
// disk afterwards. False when it cannot tell.
bool readerGone(std::FILE* stream);

// Whether the stream is a terminal (an interactive console), as against a
// file or a pipe. False when it cannot tell.
bool isTerminal(std::FILE* stream);

// --- Time ---------------------------------------------------------------

// The calendar fields in UTC of a time in seconds since the epoch. When the
// time has no calendar form on this platform (far outside the years a
// capture is made in) the fields are unspecified; the host converts only
// the clock's present time.
std::tm utcCalendar(std::time_t seconds);

// --- Requests to stop ---------------------------------------------------

// Called from a signal or console handler when the user asks to stop (Ctrl-C,
// Ctrl-Break, SIGINT, SIGTERM, the console closing). It must be
// async-signal-safe; it returns whether a request was already pending.
using StopRaiser = bool (*)();

// Routes the user's requests to stop to raise. The first request is
// handled; a later one takes the platform's default action (the process
// ends), in case closing hangs. Installing cannot fail in a way the host
// could act on; any failure is ignored.
void installStopWatch(StopRaiser raise);

// --- Plug-in libraries --------------------------------------------------

// The simulated plug-in library's file name on this platform.
const char* simulatedLibraryName();

// What a user checks on this system when OpenHW finds no receiver: what
// lets a program reach the device here (udev and groups on Linux, the
// driver on Windows).
const char* receiverAccessAdvice();

// Loads the library at the UTF-8 path, resolving all of its symbols now.
// The handle, or nullptr with the loader's reason in reason (the system's
// text, without a trailing newline or full stop).
void* openLibrary(const std::string& path, std::string& reason);

// The address of an exported symbol by its undecorated name; nullptr when
// the library does not export it.
void* librarySymbol(void* library, const char* name);

// Unloads a library from openLibrary. The handle is invalid afterwards;
// failure to unload is not reported (nothing could be done about it).
void closeLibrary(void* library);

// --- The running program ------------------------------------------------

// The full path of the running executable; empty when the platform cannot
// tell.
std::filesystem::path executablePath();

// The full path of the executable or shared library that holds this code
// (the SoapySDR module, when linked into it); empty when the platform
// cannot tell.
std::filesystem::path ownBinaryPath();

}  // namespace extio_client
