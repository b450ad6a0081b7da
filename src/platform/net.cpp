/*
 * Counts socket-layer start-ups in one process-wide atomic, maps errno values to the reported
 * error numbers, and moves or closes owned descriptors, with -1 marking a handle that owns
 * nothing.
 */
#include "platform/net.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kel {

namespace {
std::atomic<int> startupCount{0};
} // namespace

bool SocketsStartup() {
    ++startupCount;
    return true;
}

void SocketsCleanup() {
    int current = startupCount.load();
    // A failed exchange reloads current, so the count never drops below zero: when two threads
    // clean up a count of 1, one stores 0 and the other sees 0 and stops.
    while (current > 0 && !startupCount.compare_exchange_weak(current, current - 1)) {
    }
}

int SocketsStartupCount() {
    return startupCount.load();
}

int SocketErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case EINTR:
        return kSocketInterrupted;
    case EINVAL:
        return kSocketInvalidArgument;
    case EWOULDBLOCK:
        return kSocketWouldBlock;
    // A non-blocking connect that is still under way gives EINPROGRESS, so callers test one number
    // for both cases.
    case EINPROGRESS:
        return kSocketWouldBlock;
    case EPROTOTYPE:
        return kSocketWrongProtocol;
    case ENETDOWN:
        return kSocketNetworkDown;
    case ENETUNREACH:
        return kSocketNetworkUnreachable;
    case ENETRESET:
        return kSocketNetworkReset;
    case ECONNABORTED:
        return kSocketConnectionAborted;
    case ECONNRESET:
        return kSocketConnectionReset;
    case EPIPE:
        return kSocketConnectionReset;
    case ENOBUFS:
        return kSocketNoBuffers;
    case EISCONN:
        return kSocketIsConnected;
    case ENOTCONN:
        return kSocketNotConnected;
    case ESHUTDOWN:
        return kSocketShutDown;
    case ETOOMANYREFS:
        return kSocketTooManyReferences;
    case ETIMEDOUT:
        return kSocketTimedOut;
    case ECONNREFUSED:
        return kSocketConnectionRefused;
    case ELOOP:
        return kSocketNameLoop;
    case ENAMETOOLONG:
        return kSocketNameTooLong;
    case EHOSTDOWN:
        return kSocketHostDown;
    case EHOSTUNREACH:
        return kSocketHostUnreachable;
    case ENOENT:
        return kSocketNotFound;
    default:
        return errnoValue;
    }
}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    // Without this test, a self-move would close the socket and leave the handle empty.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SocketHandle::Close() {
    // fd_ becomes -1 before the close, so a repeated Close or the destructor cannot close a
    // descriptor number since reused elsewhere.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

} // namespace kel
