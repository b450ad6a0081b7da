// The IACP transport under ISI: a TCP connection opened with a retry policy and a
// parameter handshake, carrying frames of a preamble (magic "IACP", sequence number,
// type, payload length), the payload and a signature that is never signed nor checked.
// Every failing operation leaves its socket error code in util_last_error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace kel {

inline constexpr uint32_t kIacpHandshakeFrame = 1;
inline constexpr uint32_t kIacpAlertFrame = 100;
inline constexpr uint32_t kIacpMaxSignature = 40;
inline constexpr int32_t kIacpMinimumTimeout = 30000;
inline constexpr size_t kIacpPreambleBytes = 16;
inline constexpr size_t kIacpHandshakePayloadBytes = 52;
// The most a handshake reply may carry.
inline constexpr uint32_t kIacpHandshakeReplyBytes = 64;

// Alert codes the client acts on.
inline constexpr uint32_t kIacpAlertRequestComplete = 2;
inline constexpr uint32_t kIacpAlertIllegalFrame = 10;

struct IacpAttributes {
    // Milliseconds allowed for each wait for readability or writability.
    int32_t ioTimeout = kIacpMinimumTimeout;
    // TCP buffer sizes in bytes; 0 keeps the system's.
    int32_t sendBufferSize = 0;
    int32_t receiveBufferSize = 0;
    // Connection failures of a class above this end the open; others are retried.
    int32_t retryLevel = 2;
    // Milliseconds between connection attempts.
    int32_t reconnectWait = 10000;
};

// One frame as received or to be sent; the payload belongs to the caller.
struct IacpFrame {
    uint32_t sequence = 0;
    uint32_t type = 0;
    uint32_t length = 0;
    uint8_t* payload = nullptr;
    uint32_t signatureId = 0;
    uint32_t signatureLength = 0;
    uint8_t signature[kIacpMaxSignature] = {};
};

struct IacpConnection {
    IacpConnection(std::string_view hostName, int portNumber, const IacpAttributes& given,
                   const std::atomic<int>& runningFlag)
        : host(hostName.substr(0, 254)), port(portNumber), attributes(given),
          configuredTimeout(given.ioTimeout), running(runningFlag) {}

    SocketHandle socket;
    std::string host;
    int port;
    // Updated by the handshake; guarded by mutex.
    IacpAttributes attributes;
    // The I/O time-out before any handshake: the most a server's handshake may set.
    int32_t configuredTimeout;
    // Whether a clamped handshake time-out was logged for this connection.
    bool clampLogged = false;
    uint32_t peerPid = 0;
    uint32_t nextSequence = 0;
    // Serialises sending and guards the attributes.
    std::mutex mutex;
    // Set when a read or write wait ran out of time.
    std::atomic<bool> timedOut{false};
    // Every wait gives up within about a second once this is cleared.
    const std::atomic<int>& running;
};

// Returns the error class of a socket error code: 1 (transient: interrupted, network down,
// unreachable or reset, connection reset, refused, timed out, host down or unreachable)
// or 3 (every other code).
int IacpErrorClass(int code);

// Connects to host:port with attributes (the defaults when none; an I/O time-out below
// 30000 ms is raised to it) and runs the handshake. Failures whose class is at most the
// retry level are retried every reconnect wait until running is cleared. Returns the
// connection, or none (a missing host or a port of 0 or below fails at once, 10022).
std::unique_ptr<IacpConnection> iacpOpen(std::string_view host, int port,
                                         const IacpAttributes* attributes,
                                         const std::atomic<int>& running);

// Sends this process's parameters (process id, I/O time-out, buffer sizes) in a frame of
// type 1 and takes over the server's from its reply, its time-out held to 30000 ms ..
// the configured one (the first clamp of a connection is logged). Returns true on
// success.
bool IacpClientHandshake(IacpConnection& connection);

// Reads a handshake reply payload: a count and that many (type, length, value) entries,
// never beyond payload. Type 2 sets peerPid, 3 the I/O time-out (held to 30000 ms at
// least and to the larger of 30000 and mostTimeout at most), 4 and 5 the send and
// receive buffer sizes; other types are skipped. Returns the time-out the server asked
// for when it had to be clamped, otherwise none.
std::optional<uint32_t> IacpReadHandshakeParameters(std::span<const uint8_t> payload,
                                                    IacpAttributes& attributes, uint32_t& peerPid,
                                                    int32_t mostTimeout);

// Gives frame the next sequence number and sends it whole (signature id and length 0),
// holding the send lock throughout. Returns true on success.
bool iacpSendFrame(IacpConnection& connection, IacpFrame& frame);

// Reads one whole frame into frame, its payload into buffer; every wait ends after the
// I/O time-out or at deadline, whichever comes first. Fails with 10041 on a bad magic,
// 10022 on a payload above the buffer's size or a signature above 40 bytes, 10054 when the
// peer closed, 10060 when a wait ran out. Returns true on success.
bool iacpRecvFrame(
    IacpConnection& connection, IacpFrame& frame, std::span<uint8_t> buffer,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// Sends a frame of type whose payload is value, big-endian. Returns true on success.
bool iacpSendValue(IacpConnection& connection, uint32_t type, uint32_t value);

// Returns the alert code of frame when it is an alert with a payload, otherwise -1
// (10022).
int64_t iacpAlertCode(const IacpFrame& frame);

// Returns the text of an alert code; "alert code N" for a code without one.
std::string IacpAlertString(uint64_t code);

// Shuts the socket down both ways and closes it; frees the connection. Returns none, for
// the caller to overwrite its reference.
std::unique_ptr<IacpConnection> iacpClose(std::unique_ptr<IacpConnection> connection);

// Sleeps milliseconds, ending within 100 ms once running is cleared.
void PauseWhileRunning(const std::atomic<int>& running, int32_t milliseconds);

// Returns the connection's I/O time-out in milliseconds (as the handshake left it).
int32_t IacpIoTimeout(IacpConnection& connection);

// Returns whether a read or write wait of the connection ran out of time.
bool IacpTimedOut(const IacpConnection& connection);

} // namespace kel
