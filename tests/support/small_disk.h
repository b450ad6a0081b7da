// A small tmpfs mounted for the life of the object, so that a test sees a full disk;
// mounted() is false where mounting is not allowed (it needs root).
#pragma once

#include <string>

namespace kel::test {

class SmallDisk {
public:
    // Mounts a tmpfs of size (mount's "size=..." option) at path, made when missing.
    SmallDisk(const std::string& path, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

} // namespace kel::test
