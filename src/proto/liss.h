// The LISS client (server type "liss"): a TCP connection over which the server streams
// 512-byte miniSEED records, read with ReadFixedRecord (proto/seedlink.h).
#pragma once

#include <atomic>

#include "proto/server_record.h"
#include "proto/status_line.h"

namespace kel {

// Connects to server.host:server.port; nothing is sent. Messages go to the log and, when
// status is not null, to the status line. The caller has started the socket layer
// (SocketsStartup); every failure after the first running check cleans it up once
// (SocketsCleanup), a success leaves that to the caller. Returns the connected socket
// (positive; the caller owns it), or -1 on failure or when running is clear.
int LissConnect(ServerRecord server, const std::atomic<int>& running, StatusLine* status);

} // namespace kel
