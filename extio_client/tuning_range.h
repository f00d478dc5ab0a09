// SPDX-License-Identifier: MIT
// The LO frequencies that the hosts offer: 0 Hz up to half the receiver's
// sampling clock (core/protocol.h). Constants only.
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace extio_client {

using vqr::TUNING_MAX_HZ;
using vqr::TUNING_MIN_HZ;

}  // namespace extio_client
