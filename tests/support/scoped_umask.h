// The process's file creation mask set for the life of the object, and the permission
// bits a file was created with.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kel::test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// Returns the permission bits of path (07777 of its mode), or -1 when it cannot be stat'ed.
inline int PermissionBits(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// New files are created 0666 less the mask: these masks and the modes they give.
struct UmaskCase {
    mode_t mask;
    int mode;
};
inline constexpr UmaskCase kUmaskCases[] = {{022, 0644}, {077, 0600}, {027, 0640}};

} // namespace kel::test
