// The acknowledgement of a data request comes from the server: any frames must be read
// into the session's request without reading past a payload, ending at type 0, an alert
// or a failure.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "proto/isi/isi.h"
#include "server_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::fuzz::ServerBytes server({data, size});
    std::atomic<int> running{1};
    kel::IsiSession session("fuzz", true, running);
    session.iacp = std::make_unique<kel::IacpConnection>("fuzz", 1, kel::IacpAttributes{}, running);
    session.iacp->socket = server.TakeReadEnd();
    // The largest request the logger makes; an entry beyond its windows is refused.
    kel::IsiDataRequest request;
    request.kind = kel::IsiRequestKind::kTimeWindows;
    request.windows.resize(kel::kMaxStationSlots * kel::kMaxChannelSlots);
    const bool received = kel::ReceiveDataRequestAcknowledgment(session, request);
    if (!received && session.acknowledgementResult != 3 && session.acknowledgementResult != 10)
        std::abort();
    if (!session.acknowledged.windows.empty() && !session.acknowledged.sequenceNumbers.empty())
        std::abort();
    if (session.acknowledged.windows.size() + session.acknowledged.sequenceNumbers.size() >
        request.windows.size())
        std::abort();
    return 0;
}
