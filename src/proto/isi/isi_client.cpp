/*
 * Runs one ISI data request as a protocol client: Open makes the session, and each Next has
 * IsiReadPacket fill the block, then maps the outcome to a NextResult. Until an Open has
 * succeeded, Next returns kFailure.
 */
#include "proto/isi/isi_client.h"

#include "proto/isi/isi_read.h"
#include "util/text.h"

namespace kel {

bool IsiClient::Open() {
    IsiParams params;
    params.port = context_.server.port;
    session_ = IsiRequestData(context_.server, params, context_.running, context_.status);
    return session_ != nullptr;
}

NextResult IsiClient::Next(SampleBlock& block) {
    if (session_ == nullptr)
        return NextResult::kFailure;
    switch (IsiReadPacket(*session_, block, context_.counters)) {
    case IsiPacketRead::kPacket:
        return NextResult::kBlock;
    case IsiPacketRead::kRefused:
        // A server holding such a packet sends it again on every connection: ending the
        // session would never get past it.
        Report(context_.status,
               FormatText("ERROR: ISI packet %s from %s:%d dropped: %s",
                          IsiPacketName(session_->raw.header).c_str(), context_.server.host,
                          context_.server.port, session_->refusal.c_str()));
        return NextResult::kNoBlock;
    case IsiPacketRead::kStopped:
        return NextResult::kFailure;
    case IsiPacketRead::kNone:
        break;
    }
    // Only a failed frame receive sets timedOut. An alert closes the connection without setting
    // it, so a request the server reports complete comes out as kFailure.
    return session_->timedOut ? NextResult::kDataTimeout : NextResult::kFailure;
}

} // namespace kel
