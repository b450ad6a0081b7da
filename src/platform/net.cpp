/*
 * Gives Linux sockets a Winsock-like face: a startup count, error numbers in the Winsock range and
 * a handle that owns its descriptor. The count is only bookkeeping, since nothing is initialised
 * here.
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
    // A failed exchange reloads current, so the test against zero is repeated with the fresh count
    // and surplus cleanups cannot push it below zero.
    while (current > 0 && !startupCount.compare_exchange_weak(current, current - 1)) {
    }
}

int SocketsStartupCount() {
    return startupCount.load();
}

int SocketErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case EINTR:
        return 10004;
    case EINVAL:
        return 10022;
    case EWOULDBLOCK:
        return 10035;
    // A connect still in progress gets the same code as a call that would block, so callers test
    // for one value.
    case EINPROGRESS:
        return 10035;
    case EPROTOTYPE:
        return 10041;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case EPIPE:
        return 10054;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOENT:
        return 2;
    default:
        return errnoValue;
    }
}

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    // Without this test, self-assignment would close the descriptor.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void SocketHandle::Close() {
    // fd_ becomes -1 before the close, so a second Close does nothing.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

} // namespace kel
