// SPDX-License-Identifier: MIT
#include "extio_client/band_block.h"

namespace extio_client {

// Copies the protocol's register block, byte for byte, into a vector the caller owns.
std::vector<std::uint8_t> defaultBandBlock(bool bandA) {
    const auto block = vqr::bandBlock(bandA);
    return {block.begin(), block.end()};
}

}  // namespace extio_client
