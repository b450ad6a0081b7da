/*
 * Runs the client side of a framed protocol over one stream socket. iacpOpen repeats connect and
 * handshake until one attempt succeeds, the error class is above the retry level or running is
 * cleared. The handshake and later traffic go through iacpSendFrame and iacpRecvFrame, which move
 * bytes with WriteAll and ReadExactly. Failures come back as false or a null pointer, with the
 * reason left in the last error code, which iacpOpen reads to decide on a retry. The connection's
 * mutex keeps outgoing frames whole and guards the time-out that the handshake may change.
 */
#include "proto/isi/iacp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/socket_io.h"
#include "proto/server_connect.h"
#include "util/last_error.h"
#include "util/log.h"
#include "util/misc.h"
#include "util/pack.h"
#include "util/text.h"

namespace kel {

namespace {

constexpr uint8_t kMagic[4] = {'I', 'A', 'C', 'P'};
// Type numbers of the handshake entries; the same numbers are written in IacpClientHandshake and
// matched in IacpReadHandshakeParameters.
constexpr uint32_t kParamPid = 2;
constexpr uint32_t kParamTimeout = 3;
constexpr uint32_t kParamSendBuffer = 4;
constexpr uint32_t kParamReceiveBuffer = 5;
// A pause looks at the running flag this often, so that a stop never sits it out.
constexpr int kWaitSliceMs = 100;

bool Stopped(const IacpConnection& connection) {
    return connection.running.load() == 0;
}

// Sets the error code of a wait or transfer that ended otherwise than done (a time-out
// also marks the connection); returns false.
bool Failed(IacpConnection& connection, SocketIo end) {
    switch (end) {
    case SocketIo::kStopped:
        util_set_last_error(kSocketInterrupted);
        break;
    case SocketIo::kTimedOut:
        util_set_last_error(kSocketTimedOut);
        connection.timedOut.store(true);
        break;
    case SocketIo::kClosed:
        util_set_last_error(kSocketConnectionReset);
        break;
    default:
        // The code comes from errno, so nothing that could change errno may run between the
        // failing socket call and this line.
        util_set_last_error(SocketErrorFromErrno(errno));
        break;
    }
    return false;
}

// Reads ioTimeout without locking because its caller, iacpSendFrame, already holds the
// connection's mutex.
bool WriteAll(IacpConnection& connection, const uint8_t* bytes, size_t length) {
    const SocketIo end =
        SendAll(connection.socket.get(), {bytes, length},
                std::chrono::milliseconds(connection.attributes.ioTimeout), connection.running);
    return end == SocketIo::kDone || Failed(connection, end);
}

// Fills bytes completely or fails. The I/O time-out starts anew at each wait, so it limits silence
// and not the whole transfer; deadline caps every wait as well. A length of 0 succeeds at once,
// which covers empty payloads and absent signatures.
bool ReadExactly(IacpConnection& connection, uint8_t* bytes, size_t length,
                 std::chrono::steady_clock::time_point deadline) {
    const std::chrono::milliseconds timeout(std::max(IacpIoTimeout(connection), 0));
    // Bytes already waiting are taken without a wait: during a backfill most are.
    bool wait = false;
    while (length > 0) {
        if (Stopped(connection))
            return Failed(connection, SocketIo::kStopped);
        if (wait) {
            const SocketIo ready = WaitSocket(
                connection.socket.get(), SocketEvent::kReadable,
                std::min(std::chrono::steady_clock::now() + timeout, deadline), connection.running);
            if (ready != SocketIo::kDone)
                return Failed(connection, ready);
        }
        size_t received = 0;
        const SocketIo end = ReceiveSome(connection.socket.get(), {bytes, length}, received);
        // Only an empty socket makes the next round wait; after a partial read the socket is tried
        // again first.
        wait = end == SocketIo::kNothing;
        if (end == SocketIo::kDone) {
            bytes += received;
            length -= received;
        } else if (end != SocketIo::kNothing) {
            return Failed(connection, end);
        }
    }
    return true;
}

// A size of 0 or below leaves the system's own buffer size in place.
void SetBufferSizes(int socket, const IacpAttributes& attributes) {
    if (attributes.sendBufferSize > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &attributes.sendBufferSize,
                     sizeof attributes.sendBufferSize);
    if (attributes.receiveBufferSize > 0)
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &attributes.receiveBufferSize,
                     sizeof attributes.receiveBufferSize);
}

// One connection attempt: socket, options, connect, non-blocking mode and handshake.
bool Attempt(IacpConnection& connection) {
    SocketHandle socket = OpenStreamSocket();
    if (!socket.valid()) {
        util_set_last_error(SocketErrorFromErrno(errno));
        return false;
    }
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    // Set before connecting, because TCP settles its window scaling while the connection is set
    // up, and a larger receive buffer set afterwards may not be fully used.
    SetBufferSizes(socket.get(), connection.attributes);
    if (ConnectServer(socket, connection.host, connection.port, connection.running) != 0)
        return false;
    if (util_sock_nonblocking(socket.get()) != 0) {
        util_set_last_error(SocketErrorFromErrno(errno));
        return false;
    }
    // The handshake sends and receives through connection.socket, so the socket has to move there
    // first; if the handshake fails it is closed again, and the next attempt opens a new one.
    connection.socket = std::move(socket);
    if (IacpClientHandshake(connection))
        return true;
    connection.socket.Close();
    return false;
}

// Indexed by the alert code itself, so the order matters: code 4 gives "server fault".
const char* const kAlertTexts[] = {"no error",
                                   "normal disconnect",
                                   "request complete",
                                   "I/O error",
                                   "server fault",
                                   "too many active connections",
                                   "frame signature failed to verify",
                                   "access to server refused",
                                   "client request refused",
                                   "shutdown in progress",
                                   "illegal frame received",
                                   "unexpected frame data"};

} // namespace

// Class 1 holds interruptions and network failures, class 3 everything else. iacpOpen retries
// while the class is not above retryLevel: at level 1 a refused connection (1) is tried again, but
// a wrong protocol (3) ends the opening. A level below 1 allows no retry.
int IacpErrorClass(int code) {
    switch (code) {
    case kSocketInterrupted:
    case kSocketNetworkDown:
    case kSocketNetworkUnreachable:
    case kSocketNetworkReset:
    case kSocketConnectionReset:
    case kSocketTimedOut:
    case kSocketConnectionRefused:
    case kSocketHostDown:
    case kSocketHostUnreachable:
        return 1;
    default:
        return 3;
    }
}

std::unique_ptr<IacpConnection> iacpOpen(std::string_view host, int port,
                                         const IacpAttributes* attributes,
                                         const std::atomic<int>& running) {
    if (host.empty() || port <= 0) {
        util_set_last_error(kSocketInvalidArgument);
        return nullptr;
    }
    auto connection = std::make_unique<IacpConnection>(
        host, port, attributes != nullptr ? *attributes : IacpAttributes{}, running);
    IacpAttributes& own = connection->attributes;
    // The raised value is also kept as configuredTimeout, the ceiling for what a server may ask
    // for in the handshake.
    own.ioTimeout = std::max(own.ioTimeout, kIacpMinimumTimeout);
    connection->configuredTimeout = own.ioTimeout;
    for (;;) {
        if (running.load() == 0) {
            util_set_last_error(kSocketInterrupted);
            return nullptr;
        }
        if (Attempt(*connection))
            return connection;
        // Read before the pause, as both the retry decision and the caller depend on the code of
        // this attempt.
        const int error = util_last_error();
        if (IacpErrorClass(error) > own.retryLevel || running.load() == 0)
            return nullptr;
        PauseWhileRunning(running, own.reconnectWait);
        // The pause must not hide why the last attempt failed.
        util_set_last_error(error);
    }
}

bool IacpClientHandshake(IacpConnection& connection) {
    uint8_t payload[kIacpHandshakePayloadBytes];
    uint8_t* p = payload;
    const IacpAttributes mine = connection.attributes;
    // The payload is a count of 4 followed by four entries of type, value length and value, each a
    // 32-bit word: 4 + 4 * 12 = 52 bytes. Another entry needs a new count and a matching
    // kIacpHandshakePayloadBytes, which also gives the frame length.
    p += util_put32(p, 4);
    const uint32_t values[][2] = {
        {kParamPid, static_cast<uint32_t>(::getpid())},
        {kParamTimeout, static_cast<uint32_t>(mine.ioTimeout)},
        {kParamSendBuffer, static_cast<uint32_t>(mine.sendBufferSize)},
        {kParamReceiveBuffer, static_cast<uint32_t>(mine.receiveBufferSize)}};
    for (const auto& [type, value] : values) {
        p += util_put32(p, type);
        p += util_put32(p, 4);
        p += util_put32(p, value);
    }
    IacpFrame frame;
    frame.type = kIacpHandshakeFrame;
    frame.length = kIacpHandshakePayloadBytes;
    frame.payload = payload;
    if (!iacpSendFrame(connection, frame))
        return false;

    uint8_t reply[kIacpHandshakeReplyBytes];
    IacpFrame answer;
    if (!iacpRecvFrame(connection, answer, reply))
        return false;
    if (answer.type != kIacpHandshakeFrame) {
        util_set_last_error(kSocketWrongProtocol);
        return false;
    }
    std::optional<uint32_t> asked;
    int32_t used = 0;
    {
        // iacpSendFrame and IacpIoTimeout read the time-out under this mutex. The lock must not be
        // held around the calls of iacpSendFrame, which takes it itself; asked and used carry the
        // results out to the logging below.
        std::lock_guard lock(connection.mutex);
        // answer.length fits in reply, since iacpRecvFrame refuses a frame longer than the buffer
        // it is given.
        asked = IacpReadHandshakeParameters({reply, answer.length}, connection.attributes,
                                            connection.peerPid, connection.configuredTimeout);
        used = connection.attributes.ioTimeout;
        SetBufferSizes(connection.socket.get(), connection.attributes);
    }
    // A server must neither make its silence go unnoticed nor fail every wait at once.
    if (asked && !connection.clampLogged) {
        connection.clampLogged = true;
        LogWriteF("ISI: handshake of %s:%d asked for an I/O time-out of %u ms, %d ms used",
                  connection.host.c_str(), connection.port, *asked, used);
    }
    return true;
}

// Applies the server's entries in order, so a repeated type ends with its last value. Returns the
// time-out asked for if it had to be clamped; being optional, it can tell a request for 0 from no
// clamping. A payload cut short keeps the entries read before the cut.
std::optional<uint32_t> IacpReadHandshakeParameters(std::span<const uint8_t> payload,
                                                    IacpAttributes& attributes, uint32_t& peerPid,
                                                    int32_t mostTimeout) {
    std::optional<uint32_t> clamped;
    if (payload.size() < 4)
        return clamped;
    uint32_t count = 0;
    size_t pos = util_get32(payload.data(), &count);
    // pos never passes the payload's end, so the subtraction cannot wrap, and a count larger than
    // the data simply ends the loop. With four 4-byte values pos runs 4, 16, 28, 40, 52.
    for (uint32_t i = 0; i < count && payload.size() - pos >= 8; ++i) {
        uint32_t type = 0;
        uint32_t length = 0;
        pos += util_get32(payload.data() + pos, &type);
        pos += util_get32(payload.data() + pos, &length);
        if (length > payload.size() - pos)
            return clamped;
        // Shorter values are ignored, and of longer ones the first four bytes count; pos advances
        // by the stated length either way, which also steps over unknown types.
        if (length >= 4) {
            uint32_t value = 0;
            util_get32(payload.data() + pos, &value);
            switch (type) {
            case kParamPid:
                peerPid = value;
                break;
            case kParamTimeout: {
                const uint32_t most =
                    static_cast<uint32_t>(std::max(mostTimeout, kIacpMinimumTimeout));
                // Clamped while still unsigned, so 0xFFFFFFFF is held to the upper limit instead
                // of turning into -1 and landing at the lower one.
                const uint32_t held =
                    std::clamp(value, static_cast<uint32_t>(kIacpMinimumTimeout), most);
                attributes.ioTimeout = static_cast<int32_t>(held);
                clamped = held != value ? std::optional<uint32_t>(value) : std::nullopt;
                break;
            }
            case kParamSendBuffer:
                // A value above the int32_t range turns negative here, and SetBufferSizes then
                // ignores it.
                attributes.sendBufferSize = static_cast<int32_t>(value);
                break;
            case kParamReceiveBuffer:
                attributes.receiveBufferSize = static_cast<int32_t>(value);
                break;
            default:
                break;
            }
        }
        pos += length;
    }
    return clamped;
}

bool iacpSendFrame(IacpConnection& connection, IacpFrame& frame) {
    // Held from numbering to the last byte, so frames of several threads neither mix on the stream
    // nor leave out of sequence order.
    std::lock_guard lock(connection.mutex);
    frame.sequence = connection.nextSequence++;
    frame.signatureId = 0;
    frame.signatureLength = 0;
    uint8_t preamble[kIacpPreambleBytes];
    uint8_t* p = preamble;
    p += util_put_bytes(p, kMagic, sizeof kMagic);
    p += util_put32(p, frame.sequence);
    p += util_put32(p, frame.type);
    util_put32(p, frame.length);
    // Eight zero bytes stand for signature id 0 and length 0, the two words iacpRecvFrame reads
    // behind the payload. A 4-byte payload thus travels as 16 + 4 + 8 = 28 bytes.
    const uint8_t signature[8] = {};
    if (frame.length > 0 && frame.payload == nullptr) {
        util_set_last_error(kSocketInvalidArgument);
        return false;
    }
    // A failure may leave part of a frame on the stream, so another frame cannot simply follow it.
    return WriteAll(connection, preamble, sizeof preamble) &&
           WriteAll(connection, frame.payload, frame.length) &&
           WriteAll(connection, signature, sizeof signature);
}

// Takes preamble, payload and signature in stream order, all under the same deadline.
// frame.payload points into buffer, so the frame's payload is valid only as long as the caller
// keeps that buffer unchanged.
bool iacpRecvFrame(IacpConnection& connection, IacpFrame& frame, std::span<uint8_t> buffer,
                   std::chrono::steady_clock::time_point deadline) {
    uint8_t preamble[kIacpPreambleBytes];
    if (!ReadExactly(connection, preamble, sizeof preamble, deadline))
        return false;
    if (std::memcmp(preamble, kMagic, sizeof kMagic) != 0) {
        util_set_last_error(kSocketWrongProtocol);
        return false;
    }
    util_get32(preamble + 4, &frame.sequence);
    util_get32(preamble + 8, &frame.type);
    util_get32(preamble + 12, &frame.length);
    // Checked before any payload byte is read; on refusal the payload is still in the stream, so
    // the next read would not start at a preamble.
    if (frame.length > buffer.size() || (frame.length > 0 && buffer.data() == nullptr)) {
        util_set_last_error(kSocketInvalidArgument);
        return false;
    }
    frame.payload = buffer.data();
    if (!ReadExactly(connection, buffer.data(), frame.length, deadline))
        return false;
    uint8_t signature[8];
    if (!ReadExactly(connection, signature, sizeof signature, deadline))
        return false;
    util_get32(signature, &frame.signatureId);
    util_get32(signature + 4, &frame.signatureLength);
    // The length comes from the peer and must be bounded before it is used to fill
    // frame.signature.
    if (frame.signatureLength > kIacpMaxSignature) {
        util_set_last_error(kSocketInvalidArgument);
        return false;
    }
    return ReadExactly(connection, frame.signature, frame.signatureLength, deadline);
}

bool iacpSendValue(IacpConnection& connection, uint32_t type, uint32_t value) {
    // A local buffer is enough because iacpSendFrame has finished with the payload when it
    // returns.
    uint8_t payload[4];
    util_put32(payload, value);
    IacpFrame frame;
    frame.type = type;
    frame.length = sizeof payload;
    frame.payload = payload;
    return iacpSendFrame(connection, frame);
}

// The 64-bit result keeps -1 apart from every 32-bit code: 0xFFFFFFFF comes back as 4294967295.
int64_t iacpAlertCode(const IacpFrame& frame) {
    if (frame.type != kIacpAlertFrame || frame.length < 4 || frame.payload == nullptr) {
        util_set_last_error(kSocketInvalidArgument);
        return -1;
    }
    uint32_t code = 0;
    util_get32(frame.payload, &code);
    return code;
}

// Codes 0 to 11 have a text; 12 gives "alert code 12".
std::string IacpAlertString(uint64_t code) {
    if (code < std::size(kAlertTexts))
        return kAlertTexts[code];
    return FormatText("alert code %lu", static_cast<unsigned long>(code));
}

// Takes ownership, so the connection is destroyed on return even if its socket was already closed.
// The null result lets a caller assign it back to its own pointer.
std::unique_ptr<IacpConnection> iacpClose(std::unique_ptr<IacpConnection> connection) {
    if (connection != nullptr && connection->socket.valid()) {
        ::shutdown(connection->socket.get(), SHUT_RDWR);
        connection->socket.Close();
    }
    return nullptr;
}

// Sleeps in slices cut to the time left: 250 ms become about 100, 100 and 50. Zero or negative
// milliseconds return at once.
void PauseWhileRunning(const std::atomic<int>& running, int32_t milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); running.load() != 0 && now < until;
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(kWaitSliceMs), until - now));
}

// Takes the mutex, so it must not be called by code that already holds it, such as the sending
// path.
int32_t IacpIoTimeout(IacpConnection& connection) {
    std::lock_guard lock(connection.mutex);
    return connection.attributes.ioTimeout;
}

// Failed sets this flag when a wait times out, and later successful transfers do not clear it.
bool IacpTimedOut(const IacpConnection& connection) {
    return connection.timedOut.load();
}

} // namespace kel
