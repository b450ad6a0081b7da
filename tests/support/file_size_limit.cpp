/*
 * Lowers the soft file size limit of the process and puts it and the SIGXFSZ action back on
 * destruction.
 */
#include "support/file_size_limit.h"

namespace kel::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0 || sigaction(SIGXFSZ, &ignore, &previous_) != 0)
        return;
    rlimit small = old_;
    // The hard limit stays untouched, so the destructor can raise the soft one again.
    small.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!ok_)
        sigaction(SIGXFSZ, &previous_, nullptr);
}

FileSizeLimit::~FileSizeLimit() {
    if (!ok_)
        return;
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &previous_, nullptr);
}

} // namespace kel::test
