// SPDX-License-Identifier: MIT
// Why no block arrives. The plug-in reports the failures of OpenHW and
// StartHW only through the status code that the blocks carry, so when no
// block comes the host asks the receiver itself, through the extended
// commands: does it answer a status request, does it acknowledge the start
// request when sent again, and does data then flow. Main thread, while the
// receiver is still open and the queue still takes blocks.
#pragma once

#include <chrono>
#include <string>

#include "extio_client/block_queue.h"
#include "extio_client/receiver_session.h"

namespace vqrhost {
using namespace extio_client;

struct StallCause {
    std::string what;    // the failed step, or what is known of it
    std::string remedy;
};

// `blocksBefore`: blocks that arrived before the stall; `probeWait`: how
// long to wait for data after the start request is sent again.
StallCause diagnoseStall(ReceiverSession& session, BlockQueue& queue, std::uint64_t blocksBefore,
                         std::chrono::milliseconds probeWait = std::chrono::milliseconds(1000));

}  // namespace vqrhost
