// The acknowledgement of a data request comes from the server: any frames must be read
// into the session's request without reading past a payload, ending at type 0, an alert
// or a failure.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "proto/isi/isi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const int buffer = 1 << 20;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (::write(pair[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(pair[1]);

    std::atomic<int> running{1};
    kel::IsiSession session("fuzz", true, running);
    session.iacp = std::make_unique<kel::IacpConnection>("fuzz", 1, kel::IacpAttributes{}, running);
    session.iacp->socket = kel::SocketHandle(pair[0]);
    // Two windows requested: a third entry is refused.
    kel::IsiDataRequest request;
    request.kind = kel::IsiRequestKind::kTimeWindows;
    request.windows.resize(2);
    const bool received = kel::ReceiveDataRequestAcknowledgment(session, request);
    if (!received && session.acknowledgementResult != 3 && session.acknowledgementResult != 10)
        std::abort();
    if (!session.acknowledged.windows.empty() && !session.acknowledged.sequenceNumbers.empty())
        std::abort();
    if (session.acknowledged.windows.size() + session.acknowledged.sequenceNumbers.size() > 2)
        std::abort();
    return 0;
}
