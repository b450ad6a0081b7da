// Everything the xfer client keeps for one connection: the socket, the data time-out,
// the error number of the last failure, and the fixed areas for messages, decompression,
// the configuration and the last packet, so that nothing is allocated per packet.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/net.h"
#include "proto/status_counters.h"
#include "proto/xfer/xfer_config.h"
#include "proto/xfer/xfer_packet.h"

namespace kel {

// The largest message body the client accepts.
inline constexpr size_t kXferMessageBuffer = 362256;

struct XferSession {
    XferSession(const std::atomic<int>& runningFlag, StatusCounters& statusCounters)
        : running(runningFlag), counters(statusCounters) {}
    XferSession(const XferSession&) = delete;
    XferSession& operator=(const XferSession&) = delete;

    SocketHandle socket;
    // Data time-out in seconds, given at open.
    int timeout = 0;
    // Error number of the last failure (proto/xfer/xfer_errors.h).
    int xferError = 0;
    // The body of a message, behind 4 bytes of room for its length.
    alignas(4) std::array<uint8_t, 4 + kXferMessageBuffer> message{};
    alignas(4) std::array<uint8_t, kXferDataArea> scratch{};
    XferConfig config;
    XferPacket packet;
    const std::atomic<int>& running;
    StatusCounters& counters;
};

} // namespace kel
