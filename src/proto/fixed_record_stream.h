// The stream of records that seed and liss servers send: the reader of one record, and the
// client half both protocols share (take a record, decode it into a block). The SeedLink and LISS
// clients differ only in how they open the stream.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "config/server_kind.h"
#include "platform/net.h"
#include "platform/receive_buffer.h"
#include "proto/client_context.h"
#include "proto/decode/mseed.h"
#include "proto/protocol_client.h"
#include "util/line_limiter.h"

namespace kel {

// Size of the receive buffer for one record: the longest SeedLink packet (also the room of
// a reply line kept).
inline constexpr int kReceiveBufferSize = kSeedLinkHeaderBytes + kMaxSeedRecordLength;
// Step in which a waiting client looks at its socket and the running flag.
inline constexpr int kSocketPollMilliseconds = 100;
// Undecodable LISS records in a row after which the stream counts as misaligned.
inline constexpr int kLissUndecodableLimit = 3;

// Waits until stream holds a byte, receiving what the socket holds; the socket is waited
// for only while the stream is empty, in steps of 100 ms that look at running. Returns 0
// when a byte is there; -1 on a socket failure, when the server has closed (no byte will
// come) or running is cleared; -2 when more than timeoutSeconds whole seconds have
// passed since since (a SteadyWholeSeconds time).
int AwaitStreamBytes(int socket, ReceiveBuffer& stream, int64_t since, int timeoutSeconds,
                     const std::atomic<int>& running);

// Reads one record from the connection's stream into the start of buffer and sets size to
// its bytes: from the bytes stream holds, receiving into it in large reads what the socket
// holds when it is empty. Waits, polling every 100 ms, only while stream is empty; counts the
// record in counters and resets their idle time. A LISS record has kFixedRecordSize bytes.
// For kSeed the packet must begin with "SL" and six hexadecimal digits; its record is as long
// as its blockette 1000 says (kMinSeedRecordLength to kMaxSeedRecordLength, a power of two),
// kFixedRecordSize without a valid one, and the packet holds no other head: bytes before the
// next head are skipped (and logged), so that one short packet or one record longer than its
// packet does not misalign the rest of the stream. No byte past the packet's end is taken
// from stream. Returns 0 when a whole record is in buffer; -1 on a socket failure, when the server
// closed the connection, or when running is cleared; -2 when no record arrived within
// timeoutSeconds (more than that many whole seconds passed) or the rest of a begun record
// stalled that long. The socket stays open either way.
int ReadFixedRecord(const SocketHandle& socket, ReceiveBuffer& stream,
                    std::span<uint8_t, kReceiveBufferSize> buffer, ServerKind kind,
                    int timeoutSeconds, const std::atomic<int>& running, StatusCounters& counters,
                    size_t& size);

// The client half of a fixed-size record stream: Next reads one record within the
// server's data timeout and decodes it; the connection closes when the stream is over,
// and for LISS after kLissUndecodableLimit undecodable records in a row.
class FixedRecordStreamClient : public ProtocolClient {
public:
    ~FixedRecordStreamClient() override = default;

    // kBlock for a record decoded into block, kNoBlock for one the decoder refused, else
    // kDataTimeout or kFailure (the connection is closed then; also for a misaligned LISS
    // stream).
    NextResult Next(SampleBlock& block) override;
    void Close() override {
        socket_.Close();
        stream_.Clear();
    }

protected:
    explicit FixedRecordStreamClient(const ClientContext& context)
        : context_(context), lines_(ServerLineLimiter(context.server.host, context.server.port)) {}

    const ClientContext context_;
    // The connection; Open of the protocol's client fills it.
    SocketHandle socket_;
    // Holds the lines about records of channels not asked for to a few a minute.
    LineLimiter& lines_;

private:
    // The bytes of the connection received and not yet cut into records.
    ReceiveBuffer stream_;
    std::array<uint8_t, kReceiveBufferSize> receive_{};
    int undecodableInARow_ = 0;
};

} // namespace kel
