/*
 * Provides blocking TCP endpoints on the loopback address. Listen opens the listening socket for
 * LoopbackServer, UnusedPort and ConnectedPair alike. LoopbackServer's thread polls, accepts and
 * runs the handler for one connection at a time, and the destructor ends that thread through
 * stop_. The read and send helpers loop over partial transfers and retry calls broken off by a
 * signal.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kel::test {

namespace {

// Returns a socket listening on 127.0.0.1 at a free port, and the port.
std::pair<int, int> Listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // The port stays 0, which lets the kernel choose a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    return {fd, ntohs(address.sin_port)};
}

} // namespace

LoopbackServer::LoopbackServer(Handler handler, int connections) {
    std::tie(listener_, port_) = Listen();
    thread_ = std::thread([this, handler = std::move(handler), connections] {
        for (int served = 0; served < connections && !stop_.load();) {
            pollfd wait{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ even when no client comes. A failed wait
            // or accept does not count as a served connection.
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                continue;
            handler(socket);
            ::close(socket);
            ++served;
        }
    });
}

LoopbackServer::~LoopbackServer() {
    // The thread uses listener_ until it ends, so the socket is closed only after the join. A
    // handler still running is waited for and must return by itself.
    stop_.store(true);
    Join();
    ::close(listener_);
}

void LoopbackServer::Join() {
    if (thread_.joinable())
        thread_.join();
}

int UnusedPort() {
    const auto [fd, port] = Listen();
    ::close(fd);
    return port;
}

std::pair<int, int> ConnectedPair() {
    const auto [listener, port] = Listen();
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int server = -1;
    // The kernel completes the connection from the listen backlog, so connect can return before
    // accept is called and one thread does both.
    if (client >= 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (server < 0) {
        if (client >= 0)
            ::close(client);
        return {-1, -1};
    }
    return {client, server};
}

std::string ReadLine(int socket) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        // Reading one byte at a time leaves what follows the line in the socket for the next read.
        const ssize_t n = ::recv(socket, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line += c;
    }
    return line;
}

std::string ReadToEnd(int socket) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a closed peer shows up as an error return and not as a SIGPIPE, which
        // could end the test program.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace kel::test
