/*
 * Thin wrappers over the socket calls and the resolver. The address builder checks its arguments
 * before touching the record and reports failure through the last-error value. The other two
 * helpers work on a bare descriptor and set no last error.
 */
#include "util/misc.h"

#include "util/last_error.h"

#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kel {

int util_sock_nonblocking(int sock) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0)
        return flags;
    // The mode is added to the flags just read, because F_SETFL replaces the whole set and would
    // clear the others.
    return fcntl(sock, F_SETFL, flags | O_NONBLOCK);
}

int util_sock_close(int sock) {
    if (sock != -1)
        close(sock);
    return -1;
}

int util_sock_address(sockaddr_in* address, const char* host, int port) {
    if (address == nullptr || port < 0 || port > 65535) {
        util_set_last_error(kUtilInvalidArgument);
        return 0;
    }
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    if (host == nullptr) {
        address->sin_addr.s_addr = htonl(INADDR_ANY);
        return 1;
    }
    // The resolver takes both names and dotted addresses.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        util_set_last_error(kUtilHostNotFound);
        return 0;
    }
    address->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    // The address was copied out above because this releases the whole result list.
    freeaddrinfo(found);
    return 1;
}

} // namespace kel
