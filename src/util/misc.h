// Small socket helpers: non-blocking mode, closing into a handle, IPv4 address records.
#pragma once

#include <netinet/in.h>

namespace kel {

// Switches socket to non-blocking mode; returns the platform call's result (0, or -1
// with errno set).
int util_sock_nonblocking(int sock);

// Closes socket unless it is -1; returns -1, so that callers write it back into their
// handle: fd = util_sock_close(fd);
int util_sock_close(int sock);

// Fills address with the IPv4 family, port in network order and the first IPv4 address of
// host (a name or a dotted address), or "any" when host is none. Returns 1; 0 with error 2
// when host cannot be resolved; 0 with error 10022 when address is missing or port is
// outside 0..65535.
int util_sock_address(sockaddr_in* address, const char* host, int port);

} // namespace kel
