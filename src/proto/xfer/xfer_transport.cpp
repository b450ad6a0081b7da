#include "proto/xfer/xfer_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/socket_io.h"
#include "proto/server_connect.h"
#include "proto/xfer/xfer_errors.h"
#include "util/pack.h"

namespace kel {

namespace {

// The step in which waits look at the running flag.
constexpr std::chrono::milliseconds kWaitStep{500};

bool Fail(XferSession& session, int error) {
    session.xferError = error;
    return false;
}

// Returns the port of service for protocol, or 0 when there is none.
int ServicePort(std::string_view service, std::string_view protocol) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = protocol == "udp" ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo* found = nullptr;
    // A string_view need not end in a NUL, which getaddrinfo requires, hence the copy.
    const std::string name(service);
    if (::getaddrinfo(nullptr, name.c_str(), &hints, &found) != 0 || found == nullptr)
        return 0;
    // The AF_INET hint makes the result a sockaddr_in, so the cast holds; the port arrives in
    // network byte order.
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
    ::freeaddrinfo(found);
    return port;
}

// Returns the dotted text of host's first IPv4 address, or an empty text.
std::string LookUp(std::string_view host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string name(host);
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted,
                sizeof dotted);
    ::freeaddrinfo(found);
    return dotted;
}

} // namespace

int xfer_OpenSocket(XferSession& session, std::string_view host, std::string_view service, int port,
                    std::string_view protocol, int sendBufferSize, int receiveBufferSize) {
    if (host.empty())
        return -1;
    const std::string address = LookUp(host);
    if (address.empty()) {
        // Of the failures in this function, this is the one that sets xferError here; the others
        // are told apart by the return value.
        session.xferError = kXferHostNotFound;
        return -2;
    }
    if (protocol.empty())
        protocol = "tcp";
    // A service name takes precedence over port, and there is no fallback to port when the lookup
    // fails.
    if (!service.empty()) {
        port = ServicePort(service, protocol);
        if (port <= 0)
            return -3;
    } else if (port <= 0) {
        return -4;
    }
    SocketHandle socket = OpenStreamSocket();
    if (!socket.valid())
        return -5;
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    // Buffer sizes are set before connecting because TCP settles its window scaling in the
    // handshake. The results are not checked: a refused size does not stop the connection.
    if (sendBufferSize > 0)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
    if (receiveBufferSize > 0)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferSize,
                     sizeof receiveBufferSize);
    if (ConnectServer(socket, address, port, session.running) != 0)
        return -6;
    // The session gets the socket only once it is connected, so a failed attempt leaves
    // session.socket as it was.
    session.socket = std::move(socket);
    return session.socket.get();
}

XferWait xfer_WaitData(XferSession& session, bool closedEnds) {
    const int fd = session.socket.get();
    const SocketDeadline deadline = WholeSecondsDeadline(SteadyWholeSeconds(), session.timeout);
    while (session.running.load() != 0) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            return XferWait::kTimeout;
        if (waiting > 0) {
            session.counters.TickIdle(false);
            return XferWait::kData;
        }
        if (WaitSocket(fd, SocketEvent::kReadable, deadline, session.running, kWaitStep) !=
            SocketIo::kDone)
            return XferWait::kTimeout;
        // Readable with nothing waiting: the peer has closed.
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) {
            if (closedEnds)
                return XferWait::kClosed;
            std::this_thread::sleep_for(kWaitStep);
        }
    }
    return XferWait::kTimeout;
}

bool xfer_ReadExact(XferSession& session, std::span<uint8_t> area, bool insideMessage) {
    size_t have = 0;
    while (have < area.size()) {
        const XferWait wait = xfer_WaitData(session, insideMessage || have > 0);
        if (wait == XferWait::kTimeout)
            return Fail(session, kXferTimeout);
        if (wait == XferWait::kClosed)
            return Fail(session, kXferIoFailed);
        size_t got = 0;
        const SocketIo end = ReceiveSome(session.socket.get(), area.subspan(have), got);
        if (end == SocketIo::kNothing)
            continue;
        if (end != SocketIo::kDone)
            return Fail(session, kXferIoFailed);
        have += got;
    }
    return true;
}

bool xfer_WriteAll(XferSession& session, std::span<const uint8_t> bytes) {
    if (SendAll(session.socket.get(), bytes) != SocketIo::kDone)
        return Fail(session, kXferIoFailed);
    return true;
}

bool xfer_SendMsg(XferSession& session, std::span<uint8_t> message) {
    util_put32(message.data(), static_cast<uint32_t>(message.size() - 4));
    return xfer_WriteAll(session, message);
}

bool xfer_RecvMsg(XferSession& session, std::span<uint8_t> area, size_t* length) {
    *length = 0;
    if (area.size() < 4)
        return Fail(session, kXferTooLarge);
    uint8_t word[4];
    if (!xfer_ReadExact(session, word, false))
        return false;
    uint32_t bodyLength = 0;
    util_get32(word, &bodyLength);
    if (bodyLength == 0)
        return true;
    if (bodyLength > area.size()) {
        *length = bodyLength;
        return Fail(session, kXferTooLong);
    }
    if (!xfer_ReadExact(session, area.first(bodyLength), true))
        return false;
    *length = bodyLength;
    return true;
}

} // namespace kel
