// SPDX-License-Identifier: MIT
// The register block that selects the band before streaming. Bit 3 of its
// first byte tells the plug-in the band (set: A, 192,000 S/s; clear: B,
// 6,144,000 S/s); the rest is what the receiver expects, and can be given
// whole when it needs other bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/protocol.h"

namespace extio_client {

using vqr::REGISTER_FLAG_BAND_A;

// vqr::bandBlock (core/protocol.h) as the client sends it.
std::vector<std::uint8_t> defaultBandBlock(bool bandA);

inline bool blockSelectsBandA(const std::vector<std::uint8_t>& block) {
    return !block.empty() && (block[0] & REGISTER_FLAG_BAND_A) != 0;
}

}  // namespace extio_client
