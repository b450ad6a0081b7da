/*
 * Plays the server side of an IACP connection over a plain blocking socket. Incoming frames are
 * taken apart field by field here, while outgoing ones come from the packet builder and leave
 * through SendAll. AnswerHandshake joins both directions: it reads the client's first frame and
 * replies, typically with a payload from HandshakeReply.
 */
#include "support/iacp_peer.h"

#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "packet_build/isi_packet_builder.h"
#include "support/loopback_server.h"

namespace kel::test {

namespace {

// Fills bytes completely, since recv may deliver less than asked. A length of 0 succeeds without
// touching the socket, which lets frames with an empty payload or signature pass.
bool ReadBytes(int socket, uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::recv(socket, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

uint32_t BigEndian32(const uint8_t* p) {
    // Each byte is widened before its shift, as a plain int would overflow for a first byte of
    // 0x80 or more. The bytes 00 00 01 02 give 258.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ReadPeerFrame(int socket, PeerFrame& frame) {
    uint8_t preamble[16];
    if (!ReadBytes(socket, preamble, sizeof preamble) || std::memcmp(preamble, "IACP", 4) != 0)
        return false;
    frame.sequence = BigEndian32(preamble + 4);
    frame.type = BigEndian32(preamble + 8);
    frame.payload.resize(BigEndian32(preamble + 12));
    uint8_t signature[8];
    if (!ReadBytes(socket, frame.payload.data(), frame.payload.size()) ||
        !ReadBytes(socket, signature, sizeof signature))
        return false;
    frame.signatureId = BigEndian32(signature);
    frame.signatureLength = BigEndian32(signature + 4);
    // The signature's content is read only to be dropped, so that the next call starts at the next
    // frame's preamble.
    std::vector<uint8_t> rest(frame.signatureLength);
    return ReadBytes(socket, rest.data(), rest.size());
}

bool SendPeerFrame(int socket, uint32_t sequence, uint32_t type, std::span<const uint8_t> payload) {
    const std::vector<uint8_t> bytes = packet_build::IacpFrameBytes(sequence, type, payload);
    return SendAll(socket,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool AnswerHandshake(int socket, std::span<const uint8_t> reply, uint32_t replyType) {
    PeerFrame hello;
    // The checks run in order: without a frame of type 1 nothing is sent.
    return ReadPeerFrame(socket, hello) && hello.type == 1 &&
           SendPeerFrame(socket, 0, replyType, reply);
}

std::vector<uint8_t> HandshakeReply(std::span<const std::pair<uint32_t, uint32_t>> parameters) {
    // The entry count comes first, then three values per entry, so one parameter makes four
    // values: 1, type, 4, value.
    std::vector<uint8_t> out = packet_build::ValuePayload(static_cast<uint32_t>(parameters.size()));
    for (const auto& [type, value] : parameters) {
        for (const uint32_t v : {type, 4u, value}) {
            const auto word = packet_build::ValuePayload(v);
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    return out;
}

} // namespace kel::test
