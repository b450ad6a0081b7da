// The SeedLink client (server types beginning with "seed"): the multi-station handshake
// that subscribes every requested channel, and the reader of the fixed-size records that
// seed and liss servers stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "proto/server_record.h"
#include "proto/status_counters.h"
#include "proto/status_line.h"

namespace kel {

// Size of the session's receive buffer for fixed-size records (and of a reply line kept).
inline constexpr int kReceiveBufferSize = 2048;
// A SeedLink data packet: "SL", six hexadecimal sequence digits, one 512-byte record.
inline constexpr int kSeedLinkPacketSize = 520;
// A miniSEED record as a liss server sends it.
inline constexpr int kFixedRecordSize = 512;

// Connects to server.host:server.port and subscribes, with one STATION / SELECT / DATA
// triple per requested channel, every channel of the station slots in use, then sends END.
// Messages go to the log and, when status is not null, to the status line. The caller has
// started the socket layer (SocketsStartup); every failure after the first running check
// cleans it up once (SocketsCleanup), a success leaves that to the caller. Returns the
// connected socket (positive; the caller owns it), or -1 on any failure or when running is
// clear.
int SeedLinkConnect(ServerRecord server, const std::atomic<int>& running, StatusLine* status);

// Reads one record from socket into the start of buffer: 520 bytes when srvType begins with
// "seed" (any case), 512 bytes otherwise. Waits, polling every 100 ms, until bytes are
// waiting; counts the record in counters and resets their idle time. Returns 0
// when a whole record is in buffer; -1 on a socket failure, when the server closed the
// connection, or when running is cleared; -2 when no record arrived within timeoutSeconds
// (more than that many whole seconds passed) or the rest of a begun record stalled that
// long. On -1 and -2 the socket has been closed here and the caller must not close it
// again; on 0 it stays open and the caller keeps owning it.
int ReadFixedRecord(int socket, std::span<uint8_t, kReceiveBufferSize> buffer,
                    std::string_view srvType, int timeoutSeconds, const std::atomic<int>& running,
                    StatusCounters& counters);

} // namespace kel
