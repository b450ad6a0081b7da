// TCP peers on 127.0.0.1 for protocol tests: a server that runs a script with each
// connection it accepts, and a connected pair of sockets.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kel::test {

class LoopbackServer {
public:
    // Runs with the socket of an accepted connection; the server closes it afterwards.
    using Handler = std::function<void(int socket)>;

    // Listens on 127.0.0.1 at a free port and serves up to connections connections, one
    // after another, with handler on the server's thread.
    explicit LoopbackServer(Handler handler, int connections = 1);
    // Stops accepting and waits for the handler to end.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Returns the port the server listens on.
    int port() const { return port_; }
    // Waits until the server's thread has ended (all connections served, or stopped).
    void Join();

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns a port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int UnusedPort();

// Returns two connected TCP sockets on 127.0.0.1 (client side first); -1s on failure.
std::pair<int, int> ConnectedPair();

// Reads one line from socket, its line end included; returns what came before the peer
// closed when no line end arrives.
std::string ReadLine(int socket);

// Reads everything until the peer closes; returns it.
std::string ReadToEnd(int socket);

// Sends all of bytes; returns true when they were sent.
bool SendAll(int socket, std::string_view bytes);

} // namespace kel::test
