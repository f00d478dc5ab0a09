// SPDX-License-Identifier: MIT
#include "host/stall_diagnosis.h"

#include "extio_client/status_names.h"
#include "host/report.h"

namespace vqrhost {
using namespace extio_client;

// Narrows a stall down in a fixed order and returns at the first answer that explains it: whether
// the receiver answers a status request, whether blocks had arrived before, whether a repeated
// start request is acknowledged, and whether a block then comes out of the queue. Each message
// relies on the earlier checks having passed, so their order matters. The call can change the
// receiver's state, because the repeated request may start the stream.
StallCause diagnoseStall(ReceiverSession& session, BlockQueue& queue, std::uint64_t blocksBefore,
                         std::chrono::milliseconds probeWait) {
    const std::string connection = "check the receiver's cable, power and driver";
    CommandReply status = session.command(CMD_GET_DEVICE_STATUS);
    if (!status.ok()) {
        return {"the receiver no longer answers control requests (" + commandText(CMD_GET_DEVICE_STATUS) +
                    ", REQ_STATUS, failed)",
                connection};
    }
    if (blocksBefore > 0) {
        return {"blocks stopped arriving after " + std::to_string(blocksBefore) +
                    " blocks; the receiver still answers control requests, the last block carried " +
                    statusText(queue.latestStatus()),
                "the bulk stream stopped; " + connection};
    }
    // Reached only when blocksBefore is 0, so a stream that once ran is not sent a second start
    // request here.
    CommandReply start = session.command(CMD_SEND_START);
    if (!start.ok()) {
        return {"the receiver does not acknowledge the start request (REQ_START, sent again with " +
                    commandText(CMD_SEND_START) + ", failed), so the stream never started",
                connection};
    }
    auto block = queue.pop(probeWait);
    if (block) {
        const std::string carried = statusText(block->status);
        // The status text is taken before this line because the move gives the block away.
        queue.recycle(std::move(block));
        return {"the stream began only when the start request was sent again (" + commandText(CMD_SEND_START) +
                    "): the start at StartHW failed; the blocks then carried " + carried,
                "try again; if it recurs, " + connection};
    }
    return {"the receiver answers control requests and acknowledges the start request, yet sends no data: its FPGA "
            "is probably not configured (OpenHW reports a failed download only in the status of blocks, and none "
            "arrived), or its bulk reads do not complete; the plug-in's exports cannot tell which",
            "power-cycle the receiver and try again"};
}

}  // namespace vqrhost
