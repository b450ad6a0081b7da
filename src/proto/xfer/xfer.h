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
#include "proto/xfer/xfer_transport.h"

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

// Encodes request into the message buffer and sends it. Returns true, or false with
// error 1 or 2 (nothing sent) or that of the send.
bool xfer_SendReq(XferSession& session, const XferRequest& request);

// Receives the configuration into the session. A status report instead fails with its
// code as the error number. Returns true, or false with the error number set.
bool xfer_RecvCnf(XferSession& session);

// Receives the next data packet into the session's packet, skipping keep-alives (status
// 0). Every message counts into the received bytes. A message that came whole but does
// not decode as a packet, or is longer than the message buffer (read through), leaves
// the stream in step: it is refused alone. Returns 0 for a packet, 2 for a refused one
// (error set; the packet's headRead tells whether its station and channel are known),
// 1 when the server ended the data (status 1, error 0) or the running flag was found
// clear, -1 on failure (error set; another status code becomes the error number).
int Xfer_RecvWav(XferSession& session);

// Fills block from the session's last packet and configuration: names, times, interval,
// calibration, the xfer fields and the samples (32-bit in place in the packet, 16-bit
// widened into intArea). Returns 0, or -1 when the packet yields no samples (format 3,
// no samples, word size not 2 or 4, station or channel outside the configuration).
int XferFillBlock(XferSession& session, SampleBlock& block);

} // namespace kel
