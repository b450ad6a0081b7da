/*
 * Multiplies the blocks that statvfs reports for unprivileged callers by the fragment size, in 64
 * bits.
 */
#include "platform/free_space.h"

#include <sys/statvfs.h>

namespace kel {

std::optional<int64_t> FreeBytes(const std::string& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

} // namespace kel
