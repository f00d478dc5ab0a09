// SPDX-License-Identifier: MIT
// The simulated receiver's log, reduced to what is the same in every run of
// a session wherever it runs: every control transfer with its setup packet
// and data stage, every flush and handle event, in order; the bulk reads of
// each connection as a summary (how many complete in a run depends on time,
// where they were issued and what the faults did to them does not).
//
// Runs of control transfers with the same setup packet and outcome become
// one line with their count and a digest of their data; the data of the
// FPGA download is told by its place in the image that the library carries
// (so the references hold for any image the build is given).
// A device open that fails is left out: under Wine the platform's own file
// open refuses such a path before the simulated world is asked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vqr::session {

// The comparable form of a JSON-lines log file, or nullopt with *error.
std::optional<std::vector<std::string>> comparableLog(const std::string& path, std::span<const std::uint8_t> image,
                                                      std::string* error);

// Compares with the reference file: an empty string when equal, otherwise
// where and how they differ. With `withoutFlushes`, flush lines are left out
// on both sides: for a transport whose flush stays in the host and never
// reaches the receiver.
std::string differenceFromReference(const std::vector<std::string>& lines, const std::string& referencePath,
                                    bool withoutFlushes = false);

bool writeReference(const std::vector<std::string>& lines, const std::string& referencePath);

}  // namespace vqr::session
