// SPDX-License-Identifier: MIT
// The command line's complaints in vqrhost's own words. CLI11 reports a
// parse error in its own phrasing ("--band: At Most 1 required but
// received 2"); the known forms are put as the rest of vqrhost's messages
// are, and anything else is passed on as it stands. Pure functions.
#pragma once

#include <string>

namespace vqrhost {

// What went wrong, for "vqrhost: WHAT: run 'vqrhost ... --help' ...".
std::string usageErrorText(const std::string& parserMessage);

}  // namespace vqrhost
