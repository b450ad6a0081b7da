// IACP frames arrive from ISI servers: any bytes must be read frame by frame without
// writing past the caller's payload buffer or the 40 signature bytes, and end in a
// failure once they run out.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/isi/iacp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the payload buffer size (0..65535).
    const uint32_t capacity = static_cast<uint32_t>(data[0] << 8 | data[1]);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const int buffer = 1 << 20;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (::write(pair[1], data + 2, size - 2) != static_cast<ssize_t>(size - 2))
        std::abort();
    ::close(pair[1]);

    std::atomic<int> running{1};
    kel::IacpConnection connection("fuzz", 1, kel::IacpAttributes{}, running);
    connection.socket = kel::SocketHandle(pair[0]);
    // A heap area of exactly capacity bytes, so that a write past it is caught.
    std::vector<uint8_t> payload(capacity);
    kel::IacpFrame frame;
    while (kel::iacpRecvFrame(connection, frame, payload)) {
        if (frame.length > capacity || frame.signatureLength > kel::kIacpMaxSignature)
            std::abort();
    }
    return 0;
}
