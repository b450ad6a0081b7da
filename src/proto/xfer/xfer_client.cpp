#include "proto/xfer/xfer_client.h"

#include "proto/xfer/xfer_errors.h"
#include "util/log.h"

namespace kel {

XferClient::XferClient(const ClientContext& context)
    : context_(context), session_(std::make_unique<XferSession>(context.running, context.counters)),
      request_(std::make_unique<XferRequest>()) {}

bool XferClient::Open() {
    const ServerRecord& server = context_.server;
    FillXferRequest(server, *request_);
    return Xfer_OpenSession(*session_, server.host, "", server.port, "tcp", *request_, 1,
                            server.timeout.load(), context_.xferPauseUnit) > 0;
}

NextResult XferClient::Next(SampleBlock& block) {
    const int result = Xfer_RecvWav(*session_);
    if (result == 1)
        return NextResult::kEnd;
    if (result != 0)
        return session_->xferError == kXferTimeout ? NextResult::kDataTimeout
                                                   : NextResult::kFailure;
    if (XferFillBlock(*session_, block) != 0) {
        const XferPacket& packet = session_->packet;
        if (packet.outsideConfig && !reportedOutside_) {
            reportedOutside_ = true;
            LogWriteF("ERROR: xfer packet for station %d, channel %d outside the configuration "
                      "of %s:%d dropped",
                      packet.stationIndex, packet.channelIndex, context_.server.host,
                      context_.server.port);
        }
        return NextResult::kNoBlock;
    }
    SetFieldText(block.network, "");
    SetFieldText(block.lcode, "??");
    return NextResult::kBlock;
}

} // namespace kel
