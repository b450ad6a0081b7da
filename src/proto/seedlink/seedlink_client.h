// The SeedLink client (server types beginning with "seed"): the multi-station handshake
// that subscribes every requested channel, then the stream of packets ("SL", the sequence,
// one record of 128 to 4096 bytes).
#pragma once

#include <atomic>

#include "platform/net.h"
#include "proto/client_context.h"
#include "proto/fixed_record_stream.h"
#include "proto/server_record.h"
#include "proto/status_line.h"

namespace kel {

// Connects to server.host:server.port and subscribes, with one STATION / SELECT / DATA
// triple per requested channel, every channel of the station slots in use, then sends END.
// Every reply line must come within server.timeout seconds and end within 512 bytes;
// otherwise the attempt fails. Messages go to the log and, when status is not null, to
// the status line. Returns the
// connected socket, or an invalid one on any failure or when running is clear.
SocketHandle SeedLinkConnect(const ServerRecord& server, const std::atomic<int>& running,
                             StatusLine* status);

class SeedLinkClient final : public FixedRecordStreamClient {
public:
    explicit SeedLinkClient(const ClientContext& context);

    // Connects and subscribes with SeedLinkConnect.
    bool Open() override;
};

} // namespace kel
