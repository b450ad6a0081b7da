/*
 * Repeats the system call until the buffer is written, with done marking where a short write
 * resumes. WriteAll moves the descriptor's position, while WriteAt passes an offset each time and
 * leaves it alone.
 */
#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace kel {

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing also ends the loop, which could otherwise spin forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t WriteAt(int fd, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Leaves the loop without returning, so that the bytes already written are still reported.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

} // namespace kel
