// A limit on the size of the files this process writes, for the life of the object, so that
// a test sees a full disk: a write past it stops short (SIGXFSZ is ignored meanwhile).
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kel::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    struct sigaction previous_ {};
    bool ok_ = false;
};

} // namespace kel::test
