// SPDX-License-Identifier: MIT
// The log file of the simulated plug-in libraries: one JSON object per line
// for everything the receiver saw (format in docs/simulator.md). Called
// with the world's lock held, which also guards the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/sim.h"

namespace vqr::sim::detail {

bool openLogFile(const std::string& path);  // empty path: close
bool logFileOpen();

void fileLogReset(double t, std::size_t devices);
void fileLogControl(double t, int device, const std::uint8_t setup[8], const std::uint8_t* data, std::size_t dataLength,
                    bool ok, std::uint32_t transferred);
void fileLogFlush(double t, int device, std::uint8_t pipeId, bool ok);
void fileLogReadIssue(double t, const ReadRecord& record);
void fileLogReadEnd(double t, const ReadRecord& record);
void fileLogHandle(double t, const char* event, int device, bool ok);

}  // namespace vqr::sim::detail
