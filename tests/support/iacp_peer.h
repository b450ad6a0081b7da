// The server end of an IACP connection in tests: reading the client's frames byte for
// byte and answering with frames built by IacpFrameBytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kel::test {

struct PeerFrame {
    uint32_t sequence = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
    uint32_t signatureId = 0;
    uint32_t signatureLength = 0;
};

// Reads one frame from socket (blocking). Returns false when the peer closed or the bytes
// are no frame.
bool ReadPeerFrame(int socket, PeerFrame& frame);

// Sends a frame of type with payload and the sequence number sequence. Returns true when
// it was sent.
bool SendPeerFrame(int socket, uint32_t sequence, uint32_t type, std::span<const uint8_t> payload);

// Reads the client's handshake and answers it with a frame of type replyType whose payload
// is reply. Returns false when no handshake arrived.
bool AnswerHandshake(int socket, std::span<const uint8_t> reply, uint32_t replyType = 1);

// Returns a handshake reply payload of count entries (type, length 4, value).
std::vector<uint8_t> HandshakeReply(std::span<const std::pair<uint32_t, uint32_t>> parameters);

// Returns the big-endian value at p.
uint32_t BigEndian32(const uint8_t* p);

} // namespace kel::test
