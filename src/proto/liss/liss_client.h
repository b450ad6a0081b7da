// The LISS client (server type "liss"): a TCP connection over which the server streams
// 512-byte miniSEED records; nothing is sent.
#pragma once

#include <atomic>

#include "platform/net.h"
#include "proto/client_context.h"
#include "proto/fixed_record_stream.h"
#include "proto/server_record.h"
#include "proto/status_line.h"

namespace kel {

// Connects to server.host:server.port; nothing is sent. Messages go to the log and, when
// status is not null, to the status line. Returns the connected socket, or an invalid one
// on failure or when running is clear.
SocketHandle LissConnect(const ServerRecord& server, const std::atomic<int>& running,
                         StatusLine* status);

class LissClient final : public FixedRecordStreamClient {
public:
    explicit LissClient(const ClientContext& context);

    // Connects with LissConnect.
    bool Open() override;
};

} // namespace kel
