// An owned file descriptor of a data file, closed when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kel {

class DataFd {
public:
    DataFd() = default;
    explicit DataFd(int fd) : fd_(fd) {}
    ~DataFd() { Close(); }
    DataFd(const DataFd&) = delete;
    DataFd& operator=(const DataFd&) = delete;
    DataFd(DataFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DataFd& operator=(DataFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// Writes size bytes at offset (pwrite until done); returns the bytes written, which are
// fewer than size when the file system refused the rest.
inline int64_t WriteAt(int fd, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

} // namespace kel
