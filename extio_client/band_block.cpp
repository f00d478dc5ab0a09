// SPDX-License-Identifier: MIT
#include "extio_client/band_block.h"

namespace extio_client {

std::vector<std::uint8_t> defaultBandBlock(bool bandA) {
    return {static_cast<std::uint8_t>(bandA ? REGISTER_FLAG_BAND_A : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
}

}  // namespace extio_client
