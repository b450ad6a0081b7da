#include "proto/isi/isi_client.h"

#include "proto/isi/isi_read.h"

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
    case IsiPacketRead::kStopped:
        return NextResult::kFailure;
    case IsiPacketRead::kNone:
        break;
    }
    return session_->timedOut ? NextResult::kDataTimeout : NextResult::kFailure;
}

} // namespace kel
