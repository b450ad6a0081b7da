/*
 * Opens existing files for writing and closes descriptors at most once.
 */
#include "util/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kel {

bool FileDescriptor::Close() {
    if (fd_ < 0)
        return true;
    // The member becomes -1 before close runs, so even a failed close is not repeated.
    return ::close(std::exchange(fd_, -1)) == 0;
}

FileDescriptor OpenForWriting(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

FileDescriptor OpenForWritingNoFollow(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
}

} // namespace kel
