/*
 * Asks the socket for its remote end and turns the IPv4 address into text in the caller's buffer.
 * Both functions check the buffer size first, and only that check sets the last error; a failed
 * peer query just returns null.
 */
#include "util/peer.h"

#include "util/last_error.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kel {
namespace {

constexpr size_t kAddressSize = 16;
constexpr size_t kNameSize = 255;

// The family must be checked because getpeername also succeeds for other socket kinds, whose
// address does not have this layout.
bool ReadPeer(int sock, sockaddr_in* peer) {
    socklen_t length = sizeof *peer;
    return getpeername(sock, reinterpret_cast<sockaddr*>(peer), &length) == 0 &&
           peer->sin_family == AF_INET;
}

} // namespace

char* util_peer_address(int sock, char* buffer, size_t size) {
    if (buffer == nullptr || size < kAddressSize) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    sockaddr_in peer{};
    if (!ReadPeer(sock, &peer) ||
        inet_ntop(AF_INET, &peer.sin_addr, buffer, static_cast<socklen_t>(size)) == nullptr)
        return nullptr;
    return buffer;
}

char* util_peer_name(int sock, char* buffer, size_t size) {
    if (buffer == nullptr || size < kNameSize) {
        util_set_last_error(kUtilInvalidArgument);
        return nullptr;
    }
    sockaddr_in peer{};
    if (!ReadPeer(sock, &peer))
        return nullptr;
    // NI_NAMEREQD makes an address without a name a failure, which leads to the dotted form below.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, buffer,
                    static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD) == 0)
        return buffer;
    if (inet_ntop(AF_INET, &peer.sin_addr, buffer, static_cast<socklen_t>(size)) == nullptr)
        return nullptr;
    return buffer;
}

} // namespace kel
