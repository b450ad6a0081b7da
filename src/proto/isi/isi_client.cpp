/*
 * Adapts an ISI session to the client interface: Open obtains the session, and Next translates
 * read results and the session's flags.
 */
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
    // Zero also comes back on a stop, with no packet in block, so running decides.
    if (IsiReadPacket(*session_, block, context_.counters) == 0)
        return context_.running.load() != 0 ? NextResult::kBlock : NextResult::kFailure;
    return session_->timedOut ? NextResult::kDataTimeout : NextResult::kFailure;
}

} // namespace kel
