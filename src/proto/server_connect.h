// The TCP connect shared by the SeedLink and LISS clients: an IPv4 stream socket to a
// server named by host name or dotted address, connected with a bounded wait.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/net.h"

namespace kel {

// Longest wait for a connect to complete. A host that never answers would otherwise
// hold the worker (and so shutdown) for the system's own limit of minutes.
inline constexpr int kConnectTimeoutSeconds = 10;

// Returns a new IPv4 TCP stream socket, invalid when none can be created.
SocketHandle OpenStreamSocket();

// Connects socket to host (looked up as a name, else taken as a dotted IPv4 address) at
// port, waiting at most kConnectTimeoutSeconds and giving up as soon as running is clear.
// The socket is blocking again afterwards. Returns 0 when connected, -1 otherwise (host
// not found, refused, timed out, or running cleared) with the socket error code in
// util_last_error (2 not found, 10060 timed out, 10004 stopped, else the system's); the
// socket stays open either way.
int ConnectServer(const SocketHandle& socket, std::string_view host, int port,
                  const std::atomic<int>& running);

} // namespace kel
