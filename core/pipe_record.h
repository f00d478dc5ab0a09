// SPDX-License-Identifier: MIT
// What discovery read and set for one bulk pipe. Only pipeId is used
// outside discovery.
#pragma once

#include <cstdint>

namespace vqr {

struct PipeRecord {
    std::uint8_t pipeId = 0;  // endpoint address; bit 7 set for an IN pipe
    std::uint16_t maximumPacketSize = 0;
    std::uint32_t interval = 0;
    bool shortPacketTerminate = false;  // policy 1
    bool autoClearStall = false;        // policy 2
    std::uint32_t pipeTransferTimeout = 0;  // policy 3, ms
    bool ignoreShortPackets = false;    // policy 4
    bool allowPartialReads = false;     // policy 5
    bool autoFlush = false;             // policy 6
    bool rawIo = false;                 // policy 7
    std::uint32_t maximumTransferSize = 0;  // policy 8, bytes
    bool resetPipeOnResume = false;     // policy 9
};

}  // namespace vqr
