/*
 * Makes the directory and mounts a tmpfs on it; the destructor unmounts but leaves the directory.
 */
#include "support/small_disk.h"

#include <sys/mount.h>

#include <filesystem>

namespace kel::test {

SmallDisk::SmallDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
}

SmallDisk::~SmallDisk() {
    // A lazy detach succeeds even while files there are open.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

} // namespace kel::test
