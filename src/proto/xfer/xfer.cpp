#include "proto/xfer/xfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "proto/xfer/xfer_errors.h"
#include "util/pack.h"

namespace kel {

namespace {

bool Running(const XferSession& session) {
    return session.running.load() != 0;
}

// Returning false lets a caller store the error and leave in one statement.
bool Fail(XferSession& session, int error) {
    session.xferError = error;
    return false;
}

// Pauses (attempt mod 4) pause units, reading the unit before each, so that a lowered
// unit or a cleared running flag is not overslept.
void Pause(int attempt, const std::atomic<int32_t>& pauseUnit, const XferSession& session) {
    // Attempts 0 to 4 pause 0, 1, 2, 3 and 0 units, so the wait never grows beyond three units.
    const int steps = attempt % 4;
    for (int i = 0; i < steps && Running(session); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, pauseUnit.load())));
}

// Returns the message buffer behind its 4-byte length word.
std::span<uint8_t> Body(XferSession& session) {
    return std::span(session.message).subspan(4, kXferMessageBuffer);
}

// Reads the status code from the message that follows an empty one into *code.
bool RecvStatus(XferSession& session, size_t* length, uint32_t* code) {
    if (!xfer_RecvMsg(session, Body(session), length))
        return false;
    if (*length < 4)
        return Fail(session, kXferShortMessage);
    util_get32(Body(session).data(), code);
    return true;
}

// Reads the body of length bytes that is longer than the message buffer: the buffer is
// filled from its start, the rest is read over its tail, so that the body's head stays
// there to name the packet.
bool SkipLongBody(XferSession& session, size_t length) {
    const std::span<uint8_t> area = Body(session);
    const std::span<uint8_t> tail = area.subspan(kXferMessageBuffer / 2);
    for (size_t have = 0; have < length;) {
        const std::span<uint8_t> into = have == 0 ? area : tail;
        const size_t n = std::min(length - have, into.size());
        if (!xfer_ReadExact(session, into.first(n), true))
            return false;
        session.counters.AddBytesReceived(static_cast<int>(n));
        have += n;
    }
    return true;
}

} // namespace

// Returns the socket once request and confirmation have both gone through, otherwise a negative
// value. A retryMode of 0 allows one attempt, a positive one repeats only after a timeout, and a
// negative one repeats after any failed exchange. A failed connect is not repeated here, whatever
// the mode.
int Xfer_OpenSession(XferSession& session, std::string_view host, std::string_view service,
                     int port, std::string_view protocol, XferRequest& request, int retryMode,
                     int timeout, std::atomic<int32_t>& pauseUnit) {
    pauseUnit.store(request.pauseUnit);
    // The defaults are written into the caller's request, so later attempts use them too.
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
        // A connect cut short by a stop counts as giving up.
        if (socket < 0)
            return Running(session) ? socket : -1;
        session.timeout = timeout;
        if (xfer_SendReq(session, request) && xfer_RecvCnf(session))
            return socket;
        // The next attempt opens a new connection, so this one must be closed first.
        session.socket.Close();
        const bool repeatable = session.xferError == kXferTimeout || retryMode < 0;
        if (!repeatable || retryMode == 0)
            return -1;
    }
}

bool xfer_SendReq(XferSession& session, const XferRequest& request) {
    size_t length = 0;
    if (const int error = xfer_EncodeReq(request, Body(session), &length); error != 0)
        return Fail(session, error);
    return xfer_SendMsg(session, std::span(session.message).first(length + 4));
}

bool xfer_RecvCnf(XferSession& session) {
    size_t length = 0;
    if (!xfer_RecvMsg(session, Body(session), &length))
        return false;
    if (length == 0) {
        uint32_t code = 0;
        if (!RecvStatus(session, &length, &code))
            return false;
        return Fail(session, static_cast<int>(code));
    }
    if (const int error = xfer_DecodeCnf(Body(session).first(length), session.config); error != 0)
        return Fail(session, error);
    return true;
}

int Xfer_RecvWav(XferSession& session) {
    if (!Running(session))
        return 1;
    for (;;) {
        size_t length = 0;
        if (!xfer_RecvMsg(session, Body(session), &length)) {
            // Read whole, a message too long for the buffer leaves the stream in step.
            if (session.xferError != kXferTooLong || !SkipLongBody(session, length))
                return -1;
            xfer_DecodeHead(Body(session), session.packet);
            session.xferError = kXferTooLong;
            return 2;
        }
        session.counters.AddBytesReceived(static_cast<int>(length));
        if (length > 0) {
            const int error =
                xfer_DecodeWav(Body(session).first(length), session.config, session.packet,
                               std::span<uint8_t, kXferDataArea>(session.scratch));
            if (error != 0) {
                session.xferError = error;
                return 2;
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
        block.intSamples = reinterpret_cast<const int32_t*>(packet.data);
    } else {
        const auto* words = reinterpret_cast<const int16_t*>(packet.data);
        for (int i = 0; i < n; ++i)
            block.intArea[i] = words[i];
        block.intSamples = block.intArea;
    }
    return 0;
}

} // namespace kel
