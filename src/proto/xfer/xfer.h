// The xfer client (server type "xfer"): one waveform request per connection, the
// server's configuration in answer, then data packets until the server ends the data,
// the connection fails or the running flag is cleared. Every operation works on one
// XferSession and reports failures by a negative or false result with the session's
// xferError set; the client itself shows and logs nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proto/sample_block.h"
#include "proto/xfer/xfer_request.h"
#include "proto/xfer/xfer_session.h"

namespace kel {

// Connects, sends request and receives the configuration into the session, with pauses
// of (k mod 4) x pauseUnit ms before attempt k. pauseUnit is process-wide: it is set from
// the request and read before every pause, so shutdown can shorten the pauses. A
// connection that cannot be made ends the call at once; a request that fails with a
// time-out (or any failure when retryMode is below 0) is tried again unless retryMode is
// 0; any other failure, and a cleared running flag, end it. Send and receive buffer sizes
// of 0 or below in request become 16384. Returns the socket (positive; the session owns
// it), or -1 no host or given up, -2 host not found, -3 service not found, -4 no port,
// -5 no socket, -6 connection not made.
int Xfer_OpenSession(XferSession& session, std::string_view host, std::string_view service,
                     int port, std::string_view protocol, XferRequest& request, int retryMode,
                     int timeout, std::atomic<int32_t>& pauseUnit);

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

// Reads n bytes into area. insideMessage: bytes of the message were read already, so a
// close of the peer is a failure at once. Returns true, or false with error 13 (time-out)
// or 16 (receive failed, peer closed inside the message).
bool xfer_ReadExact(XferSession& session, uint8_t* area, size_t n, bool insideMessage);

// Sends n bytes. Returns true, or false with error 16.
bool xfer_WriteAll(XferSession& session, const uint8_t* bytes, size_t n);

// Sends the length bodyLength in the 4 bytes at message and the body behind them.
// Returns true when all were sent.
bool xfer_SendMsg(XferSession& session, uint8_t* message, size_t bodyLength);

// Receives one message: its length into *length and its body into area (size bytes).
// A length of 0 is an empty message (a status report follows). Returns true, or false
// with error 10 (size below 4), 12 (longer than size) or those of xfer_ReadExact.
bool xfer_RecvMsg(XferSession& session, uint8_t* area, size_t size, size_t* length);

// Encodes request into the message buffer and sends it. Returns true, or false with
// error 1 or 2 (nothing sent) or that of the send.
bool xfer_SendReq(XferSession& session, const XferRequest& request);

// Receives the configuration into the session. A status report instead fails with its
// code as the error number. Returns true, or false with the error number set.
bool xfer_RecvCnf(XferSession& session);

// Receives the next data packet into the session's packet, skipping keep-alives (status
// 0). Every message counts into the received bytes. Returns 0 for a packet, 1 when the
// server ended the data (status 1, error 0) or the running flag was found clear, -1 on
// failure (error set; another status code becomes the error number).
int Xfer_RecvWav(XferSession& session);

// Fills block from the session's last packet and configuration: names, times, interval,
// calibration, the xfer fields and the samples (32-bit in place in the packet, 16-bit
// widened into intArea). Returns 0, or -1 when the packet yields no samples (format 3,
// no samples, word size not 2 or 4, station or channel outside the configuration).
int XferFillBlock(XferSession& session, SampleBlock& block);

} // namespace kel
