// The xfer transport of one session: the socket, waits for data that look at the
// running flag, exact reads and writes, and messages (a 4-byte length and the body).
// Failures set the session's xferError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "proto/xfer/xfer_session.h"

namespace kel {

// Opens a keep-alive IPv4 TCP socket into the session, connected to host at the port of
// service (looked up for protocol, "tcp" when empty) or at port. Buffer sizes above 0 are
// set on the socket. Returns the socket, or -1 no host, -2 host not found (error 17),
// -3 service not found, -4 no port, -5 no socket, -6 connection not made.
int xfer_OpenSocket(XferSession& session, std::string_view host, std::string_view service, int port,
                    std::string_view protocol, int sendBufferSize, int receiveBufferSize);

// What a wait for data found.
enum class XferWait { kData, kTimeout, kClosed };

// Waits up to the session's time-out (whole seconds) for bytes on the socket, looking
// at the running flag at least every 500 ms. A peer that has closed leaves nothing
// waiting: kClosed when closedEnds, otherwise the wait goes on into a time-out. Returns
// kData (and resets the idle count), kTimeout (also for a failed query or a cleared
// running flag) or kClosed.
XferWait xfer_WaitData(XferSession& session, bool closedEnds);

// Fills area from the socket. insideMessage: bytes of the message were read already, so a
// close of the peer is a failure at once. Returns true, or false with error 13 (time-out)
// or 16 (receive failed, peer closed inside the message).
bool xfer_ReadExact(XferSession& session, std::span<uint8_t> area, bool insideMessage);

// Sends all of bytes. Returns true, or false with error 16.
bool xfer_WriteAll(XferSession& session, std::span<const uint8_t> bytes);

// Sends message: the length of the body behind its first 4 bytes goes into them first
// (message holds at least those 4). Returns true when all were sent.
bool xfer_SendMsg(XferSession& session, std::span<uint8_t> message);

// Receives one message: its length into *length and its body into area. A length of 0
// is an empty message (a status report follows). Returns true, or false with error 10
// (area below 4 bytes), 12 (longer than area: *length holds the length, the body is
// left unread) or those of xfer_ReadExact.
bool xfer_RecvMsg(XferSession& session, std::span<uint8_t> area, size_t* length);

} // namespace kel
