/*
 * Maps what one xfer connection delivers to the results of the protocol-client interface. Opening
 * builds the request from the server record and has the session send it and take in the
 * configuration; each later call waits for the next packet and turns the receive code into a
 * NextResult, filling the block only when the packet has samples. Packets name station and channel
 * by index into that configuration, so opening has to succeed first.
 */
#include "proto/xfer/xfer_client.h"

#include <string>

#include "proto/xfer/xfer_errors.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// Returns why a packet with error number error was refused.
const char* RefusalReason(int error) {
    // Only result 2 of Xfer_RecvWav leads here, so the error is kXferTooLong or one that
    // xfer_DecodeWav returned.
    switch (error) {
    case kXferBadFormat:
        return "format neither 1 nor 3";
    case kXferTooLarge:
        return "more data bytes or samples than a packet holds";
    case kXferBadValue:
        return "bad byte count, compression or channel word size";
    case kXferTooLong:
        return "message longer than the message buffer";
    case kXferShortMessage:
        return "shorter than its counts";
    case kXferBadTime:
        return "microseconds of 1000000 or more";
    default:
        return "not decodable";
    }
}

// Returns the station and channel names of packet, their indices when the configuration
// has none, or "unknown channel" when its head was not read.
std::string PacketChannel(const XferConfig& config, const XferPacket& packet) {
    if (!packet.headRead)
        return "unknown channel";
    // With a stationCount of 2, indices 0 and 1 are looked up, while 2 is printed as a number.
    if (packet.stationIndex < config.stationCount) {
        const XferStation& station = config.stations[packet.stationIndex];
        if (packet.channelIndex < station.channelCount)
            return FormatText("%s.%s", station.name, station.channels[packet.channelIndex].name);
    }
    return FormatText("station %d, channel %d", packet.stationIndex, packet.channelIndex);
}

} // namespace

XferClient::XferClient(const ClientContext& context)
    : context_(context), session_(std::make_unique<XferSession>(context.running, context.counters)),
      request_(std::make_unique<XferRequest>()) {}

bool XferClient::Open() {
    const ServerRecord& server = context_.server;
    FillXferRequest(server, *request_);
    // Mode 1 repeats the request after a time-out but not after a failed connect. Success is a
    // socket number above 0, so -1 to -6 all give false.
    return Xfer_OpenSession(*session_, server.host, "", server.port, "tcp", *request_, 1,
                            server.timeout.load(), context_.xferPauseUnit) > 0;
}

NextResult XferClient::Next(SampleBlock& block) {
    const int result = Xfer_RecvWav(*session_);
    if (result == 1)
        return NextResult::kEnd;
    if (result == 2) {
        // Dropped alone: a server that keeps the packet would send it on every connection.
        const int error = session_->xferError;
        LogWriteF("ERROR: xfer packet for %s of %s:%d dropped: %s (error %d)",
                  PacketChannel(session_->config, session_->packet).c_str(), context_.server.host,
                  context_.server.port, RefusalReason(error), error);
        return NextResult::kNoBlock;
    }
    if (result != 0)
        return session_->xferError == kXferTimeout ? NextResult::kDataTimeout
                                                   : NextResult::kFailure;
    if (XferFillBlock(*session_, block) != 0) {
        const XferPacket& packet = session_->packet;
        // XferFillBlock also returns -1 for packets that merely carry no samples; testing
        // outsideConfig keeps those out of the log.
        if (packet.outsideConfig && !reportedOutside_) {
            reportedOutside_ = true;
            LogWriteF("ERROR: xfer packet for station %d, channel %d outside the configuration "
                      "of %s:%d dropped",
                      packet.stationIndex, packet.channelIndex, context_.server.host,
                      context_.server.port);
        }
        return NextResult::kNoBlock;
    }
    // XferFillBlock sets neither field, so without these lines a reused block would keep its
    // earlier values.
    SetFieldText(block.network, "");
    SetFieldText(block.lcode, "??");
    return NextResult::kBlock;
}

} // namespace kel
