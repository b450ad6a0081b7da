// An owned file descriptor of a data file, closed when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "util/write_all.h"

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

// Opens the existing file path for writing, neither creating nor truncating it. Returns
// the descriptor, invalid when the file does not open so.
inline DataFd OpenForWriting(const std::string& path) {
    return DataFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

} // namespace kel
