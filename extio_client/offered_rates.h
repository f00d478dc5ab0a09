// SPDX-License-Identifier: MIT
// The sample rates that the hosts offer, as their messages list them: every
// rate of dsp/rates.h with the band that serves it. Main or control thread.
#pragma once

#include <string>

namespace extio_client {

// "48000, 96000, 192000 (band A), 384000, 768000, 1536000, 3072000, 6144000 (band B)"
std::string offeredRatesText();

}  // namespace extio_client
