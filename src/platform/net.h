// The socket layer: POSIX sockets behind the start-up/clean-up pairing and the error
// numbers that the protocol code reports (the Windows Sockets numbers, so that
// messages read the same on every platform).
#pragma once

#include <utility>

namespace kel {

// Starts the socket layer; returns true. POSIX needs no start-up, but the calls are
// counted so that their pairing can be checked.
bool SocketsStartup();
// Ends one start-up.
void SocketsCleanup();
// Number of start-ups not yet cleaned up.
int SocketsStartupCount();

// One start-up of the socket layer for as long as the guard lives: the clean-up comes
// with it on every way out of the scope.
class SocketLayer {
public:
    SocketLayer() : started_(SocketsStartup()) {}
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    ~SocketLayer() {
        if (started_)
            SocketsCleanup();
    }

    // Returns whether the start-up succeeded.
    bool started() const { return started_; }

private:
    bool started_;
};

// The socket error numbers the program reports (the Windows Sockets numbers).
inline constexpr int kSocketNotFound = 2;
inline constexpr int kSocketInterrupted = 10004;
inline constexpr int kSocketInvalidArgument = 10022;
inline constexpr int kSocketWouldBlock = 10035;
inline constexpr int kSocketWrongProtocol = 10041;
inline constexpr int kSocketNetworkDown = 10050;
inline constexpr int kSocketNetworkUnreachable = 10051;
inline constexpr int kSocketNetworkReset = 10052;
inline constexpr int kSocketConnectionAborted = 10053;
inline constexpr int kSocketConnectionReset = 10054;
inline constexpr int kSocketNoBuffers = 10055;
inline constexpr int kSocketIsConnected = 10056;
inline constexpr int kSocketNotConnected = 10057;
inline constexpr int kSocketShutDown = 10058;
inline constexpr int kSocketTooManyReferences = 10059;
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketConnectionRefused = 10061;
inline constexpr int kSocketNameLoop = 10062;
inline constexpr int kSocketNameTooLong = 10063;
inline constexpr int kSocketHostDown = 10064;
inline constexpr int kSocketHostUnreachable = 10065;

// Returns the socket error number for an errno value: 10004 interrupted, 10022 invalid
// argument, 10035 would block or in progress, 10041 wrong protocol type, 10050-10065 the
// network and connection errors, 2 for "not found"; other values come back unchanged.
int SocketErrorFromErrno(int errnoValue);

// Owner of a socket descriptor: closes it when it ends.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { Close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the socket now; the handle becomes invalid.
    void Close();
    // Gives up ownership; returns the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

} // namespace kel
