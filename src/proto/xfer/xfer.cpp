#include "proto/xfer/xfer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "proto/decode/xfer_errors.h"
#include "proto/server_connect.h"
#include "util/pack.h"

namespace kel {

namespace {

// The step in which waits look at the running flag.
constexpr int kWaitStepMilliseconds = 500;

int64_t WholeSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Running(const XferSession& session) {
    return session.running.load() != 0;
}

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
    const std::string name(service);
    if (::getaddrinfo(nullptr, name.c_str(), &hints, &found) != 0 || found == nullptr)
        return 0;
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

// Pauses ms milliseconds in short steps, so that a lowered pause unit or a cleared
// running flag is not overslept.
void Pause(int attempt, const std::atomic<int32_t>& pauseUnit, const XferSession& session) {
    const int steps = attempt % 4;
    for (int i = 0; i < steps && Running(session); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, pauseUnit.load())));
}

} // namespace

int xfer_OpenSocket(XferSession& session, std::string_view host, std::string_view service, int port,
                    std::string_view protocol, int sendBufferSize, int receiveBufferSize) {
    if (host.empty())
        return -1;
    const std::string address = LookUp(host);
    if (address.empty()) {
        session.xferError = kXferHostNotFound;
        return -2;
    }
    if (protocol.empty())
        protocol = "tcp";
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
    if (sendBufferSize > 0)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
    if (receiveBufferSize > 0)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferSize,
                     sizeof receiveBufferSize);
    if (ConnectServer(socket, address, port, session.running) != 0)
        return -6;
    session.socket = std::move(socket);
    return session.socket.get();
}

int Xfer_OpenSession(XferSession& session, std::string_view host, std::string_view service,
                     int port, std::string_view protocol, XferRequest& request, int retryMode,
                     int timeout, std::atomic<int32_t>& pauseUnit) {
    pauseUnit.store(request.pauseUnit);
    if (request.sendBufferSize <= 0)
        request.sendBufferSize = kXferDefaultBufferSize;
    if (request.receiveBufferSize <= 0)
        request.receiveBufferSize = kXferDefaultBufferSize;
    for (int attempt = 0;; ++attempt) {
        Pause(attempt, pauseUnit, session);
        // Once the program stops, a server that keeps accepting must not be connected
        // again and again.
        if (!Running(session))
            return -1;
        const int socket = xfer_OpenSocket(session, host, service, port, protocol,
                                           request.sendBufferSize, request.receiveBufferSize);
        if (socket < 0)
            return socket;
        session.timeout = timeout;
        if (xfer_SendReq(session, request) && xfer_RecvCnf(session))
            return socket;
        session.socket.Close();
        const bool repeatable = session.xferError == kXferTimeout || retryMode < 0;
        if (!repeatable || retryMode == 0)
            return -1;
    }
}

XferWait xfer_WaitData(XferSession& session, bool closedEnds) {
    const int fd = session.socket.get();
    const int64_t started = WholeSeconds();
    while (Running(session)) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            return XferWait::kTimeout;
        if (waiting > 0) {
            session.counters.TickIdle(false);
            return XferWait::kData;
        }
        if (WholeSeconds() - started > session.timeout)
            return XferWait::kTimeout;
        // Readable with nothing waiting: the peer has closed.
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kWaitStepMilliseconds);
        if (ready < 0 && errno != EINTR)
            return XferWait::kTimeout;
        if (ready > 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) {
            if (closedEnds)
                return XferWait::kClosed;
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMilliseconds));
        }
    }
    return XferWait::kTimeout;
}

bool xfer_ReadExact(XferSession& session, uint8_t* area, size_t n, bool insideMessage) {
    size_t have = 0;
    while (have < n) {
        const XferWait wait = xfer_WaitData(session, insideMessage || have > 0);
        if (wait == XferWait::kTimeout)
            return Fail(session, kXferTimeout);
        if (wait == XferWait::kClosed)
            return Fail(session, kXferIoFailed);
        const ssize_t got = ::recv(session.socket.get(), area + have, n - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Fail(session, kXferIoFailed);
        have += static_cast<size_t>(got);
    }
    return true;
}

bool xfer_WriteAll(XferSession& session, const uint8_t* bytes, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        const ssize_t done = ::send(session.socket.get(), bytes + sent, n - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return Fail(session, kXferIoFailed);
        sent += static_cast<size_t>(done);
    }
    return true;
}

bool xfer_SendMsg(XferSession& session, uint8_t* message, size_t bodyLength) {
    util_put32(message, static_cast<uint32_t>(bodyLength));
    return xfer_WriteAll(session, message, bodyLength + 4);
}

bool xfer_RecvMsg(XferSession& session, uint8_t* area, size_t size, size_t* length) {
    *length = 0;
    if (size < 4)
        return Fail(session, kXferTooLarge);
    uint8_t word[4];
    if (!xfer_ReadExact(session, word, 4, false))
        return false;
    uint32_t bodyLength = 0;
    util_get32(word, &bodyLength);
    if (bodyLength == 0)
        return true;
    if (bodyLength > size)
        return Fail(session, kXferTooLong);
    if (!xfer_ReadExact(session, area, bodyLength, true))
        return false;
    *length = bodyLength;
    return true;
}

bool xfer_SendReq(XferSession& session, const XferRequest& request) {
    size_t length = 0;
    const std::span<uint8_t> body(session.message.data() + 4, kXferMessageBuffer);
    if (const int error = xfer_EncodeReq(request, body, &length); error != 0)
        return Fail(session, error);
    return xfer_SendMsg(session, session.message.data(), length);
}

namespace {

uint8_t* Body(XferSession& session) {
    return session.message.data() + 4;
}

// Reads the status code from the message that follows an empty one into *code.
bool RecvStatus(XferSession& session, size_t* length, uint32_t* code) {
    if (!xfer_RecvMsg(session, Body(session), kXferMessageBuffer, length))
        return false;
    if (*length < 4)
        return Fail(session, kXferShortMessage);
    util_get32(Body(session), code);
    return true;
}

} // namespace

bool xfer_RecvCnf(XferSession& session) {
    size_t length = 0;
    if (!xfer_RecvMsg(session, Body(session), kXferMessageBuffer, &length))
        return false;
    if (length == 0) {
        uint32_t code = 0;
        if (!RecvStatus(session, &length, &code))
            return false;
        return Fail(session, static_cast<int>(code));
    }
    if (const int error = xfer_DecodeCnf({Body(session), length}, session.config); error != 0)
        return Fail(session, error);
    return true;
}

int Xfer_RecvWav(XferSession& session) {
    if (!Running(session))
        return 1;
    for (;;) {
        size_t length = 0;
        if (!xfer_RecvMsg(session, Body(session), kXferMessageBuffer, &length))
            return -1;
        session.counters.AddBytesReceived(static_cast<int>(length));
        if (length > 0) {
            const int error =
                xfer_DecodeWav({Body(session), length}, session.config, session.packet,
                               std::span<uint8_t, kXferDataArea>(session.scratch));
            if (error != 0) {
                session.xferError = error;
                return -1;
            }
            return 0;
        }
        uint32_t code = 0;
        if (!RecvStatus(session, &length, &code))
            return -1;
        session.counters.AddBytesReceived(static_cast<int>(length));
        session.counters.TickIdle(false);
        if (code == 1) {
            session.xferError = kXferEndOfData;
            return 1;
        }
        if (code != 0) {
            session.xferError = static_cast<int>(code);
            return -1;
        }
        if (!Running(session))
            return 1;
    }
}

int XferFillBlock(XferSession& session, SampleBlock& block) {
    XferPacket& packet = session.packet;
    if (packet.format != 1 || packet.outsideConfig)
        return -1;
    const XferStation& station = session.config.stations[packet.stationIndex];
    const XferChannel& channel = station.channels[packet.channelIndex];
    const int n = packet.nsamples;
    if ((packet.wordSize != 2 && packet.wordSize != 4) || n < 1)
        return -1;
    SetFieldText(block.station, FieldText(station.name));
    std::copy(std::begin(station.values), std::end(station.values), block.xferStaInfo);
    SetFieldText(block.channel, FieldText(channel.name));
    std::memcpy(block.xferChanInfo, channel.text, sizeof block.xferChanInfo);
    block.interval = channel.interval;
    block.calib = channel.calib;
    block.calper = channel.calper;
    std::copy(std::begin(channel.values), std::end(channel.values), block.xferChanValues);
    block.tbegin = packet.tbegin;
    block.xferPacketInfo = packet.word;
    block.nsamples = n;
    block.xferWordSize = static_cast<int32_t>(packet.wordSize);
    block.tend = block.tbegin + (n - 1) * block.interval;
    if (packet.wordSize == 4) {
        block.intSamples = reinterpret_cast<int32_t*>(packet.data);
    } else {
        const auto* words = reinterpret_cast<const int16_t*>(packet.data);
        for (int i = 0; i < n; ++i)
            block.intArea[i] = words[i];
        block.intSamples = block.intArea;
    }
    return 0;
}

} // namespace kel
