// Owner of a file descriptor, and the ways to open an existing file for writing.
#pragma once

#include <string>
#include <utility>

namespace kel {

// Closes its descriptor when it ends.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Closes the descriptor now. Returns whether close succeeded (a delayed write error
    // shows here); true when there was none.
    bool Close();

private:
    int fd_ = -1;
};

// Opens the existing file path for writing, neither creating nor truncating it. Returns
// the descriptor, invalid when the file does not open so.
FileDescriptor OpenForWriting(const std::string& path);

// Opens the existing file path for writing as OpenForWriting, but never through a symbolic
// link as its last component (a data file, whose name a database row may give). Returns
// the descriptor, invalid when the file does not open so or is such a link.
FileDescriptor OpenForWritingNoFollow(const std::string& path);

} // namespace kel
