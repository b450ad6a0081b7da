/*
 * Opens an IPv4 TCP socket and connects it with a bounded wait that a cleared running flag can
 * end. The caller keeps the socket from the first function and passes it to the second, which
 * switches it to non-blocking, starts the connect, waits for the outcome and puts the old flags
 * back.
 */
#include "proto/server_connect.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/socket_io.h"
#include "util/last_error.h"
#include "util/misc.h"

namespace kel {

SocketHandle OpenStreamSocket() {
    return SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

int ConnectServer(const SocketHandle& connection, std::string_view host, int port,
                  const std::atomic<int>& running) {
    const int socket = connection.get();
    const std::string hostText(host);
    sockaddr_in address{};
    // The resolver takes names and dotted addresses alike.
    if (util_sock_address(&address, hostText.c_str(), port) == 0)
        return -1;
    // The original flags are kept so that the restore below brings back exactly these, not just a
    // cleared O_NONBLOCK.
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        util_set_last_error(SocketErrorFromErrno(errno));
        return -1;
    }
    int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0)
        util_set_last_error(SocketErrorFromErrno(errno));
    if (result != 0 && errno == EINPROGRESS) {
        result = -1;
        // Running out of time leaves 10060, a stop 10004, a refusal its own code.
        util_set_last_error(kSocketTimedOut);
        // The ten seconds start here, so the name lookup above is not covered by them.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
        switch (WaitSocket(socket, SocketEvent::kWritable, deadline, running)) {
        case SocketIo::kDone: {
            // A socket turns writable when a connect fails too; only SO_ERROR tells the two apart,
            // 0 meaning connected.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0)
                result = 0;
            else
                util_set_last_error(SocketErrorFromErrno(error));
            break;
        }
        case SocketIo::kFailed:
            util_set_last_error(SocketErrorFromErrno(errno));
            break;
        default:
            break;
        }
        // A stop replaces whichever code was set before, but a connect that already succeeded
        // still counts.
        if (result != 0 && running.load() == 0)
            util_set_last_error(kSocketInterrupted);
    }
    if (fcntl(socket, F_SETFL, flags) != 0)
        return -1;
    return result == 0 ? 0 : -1;
}

} // namespace kel
