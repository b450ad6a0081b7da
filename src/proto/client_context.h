// What every protocol client is built with: the server and its request, the channels a
// block may belong to, the running flag, the shared counters and the status line.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/channel_index.h"
#include "proto/server_record.h"
#include "proto/status_counters.h"
#include "proto/status_line.h"

namespace kel {

struct ClientContext {
    // Read by the client while the session runs; the session itself advances the
    // request windows between two blocks.
    const ServerRecord& server;
    // The channels of the server's own groups.
    const ChannelIndex& channels;
    const std::atomic<int>& running;
    StatusCounters& counters;
    // Null when no status line is shown.
    StatusLine* status;
    // The process-wide pause step between xfer connection attempts (milliseconds).
    std::atomic<int32_t>& xferPauseUnit;
};

} // namespace kel
