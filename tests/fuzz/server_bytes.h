// The bytes a server sends, arriving at the read end of a socket pair. A thread writes them
// and then closes its end, so that inputs larger than the socket buffers arrive whole.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace kel::fuzz {

class ServerBytes {
public:
    explicit ServerBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            std::abort();
        readEnd_ = SocketHandle(pair[0]);
        writer_ = std::jthread([this, end = SocketHandle(pair[1])] {
            std::span<const uint8_t> rest(bytes_);
            // A reader that gave up closes its end: the send fails and the thread ends.
            while (!rest.empty()) {
                const ssize_t sent = ::send(end.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                rest = rest.subspan(static_cast<size_t>(sent));
            }
        });
    }

    // Returns the read end; its new owner must close it before this object goes, so that
    // a writer still blocked on a full buffer ends.
    SocketHandle TakeReadEnd() { return std::move(readEnd_); }

private:
    std::vector<uint8_t> bytes_;
    SocketHandle readEnd_;
    std::jthread writer_;
};

} // namespace kel::fuzz
