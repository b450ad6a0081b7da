// Bytes of a connection received in large reads: one receive takes as much as the socket
// holds (up to the capacity) and the reader cuts its records out of the buffer, so that a
// stream of small packets costs one receive for many packets instead of a wait, a byte
// count and a receive for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel {

class ReceiveBuffer {
public:
    static constexpr size_t kDefaultCapacity = 65536;
    explicit ReceiveBuffer(size_t capacity = kDefaultCapacity) : bytes_(capacity) {}

    // Bytes received and not taken yet.
    size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }

    enum class Fill { kReceived, kNothing, kClosed, kFailed };
    // Receives, without waiting, what the socket holds and the buffer has room for.
    // Returns kReceived when bytes came, kNothing when none were waiting (or the buffer
    // is full), kClosed when the peer has closed its side, kFailed on a socket error.
    Fill Receive(int socket);
    // Moves the first min(out.size(), size()) bytes to out; returns how many.
    size_t Take(std::span<uint8_t> out);
    // Drops every byte held (a new connection starts empty).
    void Clear() { begin_ = end_ = 0; }

private:
    std::vector<uint8_t> bytes_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace kel
