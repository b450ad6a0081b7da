#include "platform/receive_buffer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kel {

ReceiveBuffer::Fill ReceiveBuffer::Receive(int socket) {
    // The bytes held move to the front, so that a record cut by the end of one receive
    // is completed by the next.
    if (begin_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == bytes_.size())
        return Fill::kNothing;
    for (;;) {
        const ssize_t n = ::recv(socket, bytes_.data() + end_, bytes_.size() - end_, MSG_DONTWAIT);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return Fill::kReceived;
        }
        if (n == 0)
            return Fill::kClosed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Fill::kNothing : Fill::kFailed;
    }
}

size_t ReceiveBuffer::Take(std::span<uint8_t> out) {
    const size_t n = std::min(out.size(), size());
    std::memcpy(out.data(), bytes_.data() + begin_, n);
    begin_ += n;
    return n;
}

} // namespace kel
