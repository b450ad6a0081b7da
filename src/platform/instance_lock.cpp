#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kel {

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string& refusal) {
    refusal.clear();
    // O_NOFOLLOW: a link planted in the lock file's place is neither followed nor created
    // through. A file of another user would let that user take the lock first.
    FileDescriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file) {
        refusal = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        refusal = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a plain file";
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        refusal = "it belongs to another user";
        return std::nullopt;
    }
    // flock needs only read access: a lock file others can read, others can lock.
    if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) {
        refusal = std::strerror(errno);
        return std::nullopt;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            refusal = std::strerror(errno);
        return std::nullopt;
    }
    return InstanceLock(std::move(file));
}

void InstanceLock::Release() {
    file_.Close();
}

} // namespace kel
