#include "platform/receive_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/socket_io.h"

namespace kel {

ReceiveBuffer::Fill ReceiveBuffer::Receive(int socket) {
    // The bytes held move to the front, so that a record cut by the end of one receive
    // is completed by the next.
    if (begin_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t received = 0;
    switch (ReceiveSome(socket, std::span<uint8_t>(bytes_).subspan(end_), received)) {
    case SocketIo::kDone:
        end_ += received;
        return Fill::kReceived;
    case SocketIo::kNothing:
        return Fill::kNothing;
    case SocketIo::kClosed:
        return Fill::kClosed;
    default:
        return Fill::kFailed;
    }
}

size_t ReceiveBuffer::Take(std::span<uint8_t> out) {
    const size_t n = std::min(out.size(), size());
    std::memcpy(out.data(), bytes_.data() + begin_, n);
    begin_ += n;
    return n;
}

} // namespace kel
