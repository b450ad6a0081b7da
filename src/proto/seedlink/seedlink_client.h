// The SeedLink client (server types beginning with "seed"): the multi-station handshake
// that subscribes every requested channel, then the stream of packets: in SeedLink 3 "SL",
// the sequence, one record of 128 to 4096 bytes; in SeedLink 4 "SE" packets of miniSEED 2
// or 3 records.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/net.h"
#include "platform/receive_buffer.h"
#include "proto/client_context.h"
#include "proto/fixed_record_stream.h"
#include "proto/server_record.h"
#include "proto/status_line.h"

namespace kel {

// Connects to server.host:server.port and subscribes, with one STATION / SELECT / DATA
// triple per requested channel, every channel of the station slots in use, then sends END.
// With server.seedLinkVersion 4 and a server whose HELLO offers SLPROTO:4.0, the
// handshake speaks SeedLink 4 (SLPROTO, USERAGENT, NET_STA stations, LOC_B_S_SS selectors,
// ISO times); otherwise SeedLink 3. Every reply line must come within server.timeout
// seconds and end within 512 bytes; otherwise the attempt fails. Messages go to the log
// and, when status is not null, to the status line. Returns the connected socket, or an
// invalid one on any failure or when running is clear; seedLink4 (when not null) tells
// whether SeedLink 4 was agreed.
SocketHandle SeedLinkConnect(const ServerRecord& server, const std::atomic<int>& running,
                             StatusLine* status, bool* seedLink4 = nullptr);

class SeedLinkClient final : public FixedRecordStreamClient {
public:
    explicit SeedLinkClient(const ClientContext& context);

    // Connects and subscribes with SeedLinkConnect.
    bool Open() override;
    // As the record stream's Next; in SeedLink 4 one "SE" packet: miniSEED 2 and 3 data
    // records decoded, other payloads skipped (kNoBlock, a line a few times a minute).
    NextResult Next(SampleBlock& block) override;
    void Close() override;

private:
    NextResult NextSeedLink4(SampleBlock& block);

    bool seedLink4_ = false;
    ReceiveBuffer stream4_;
    std::vector<uint8_t> packet4_;
};

} // namespace kel
