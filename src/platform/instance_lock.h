// One running copy per settings file: an exclusive flock on a lock file that only the
// logger's own user can open, which the kernel releases when the process ends, however
// it ends.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "util/file_descriptor.h"

namespace kel {

class InstanceLock {
public:
    // Takes the lock on the file path, creating it 0600 when missing. Returns nullopt when
    // another holder has it (in this or another process; refusal is left empty) or when
    // path cannot serve as a lock: a symbolic link, not a plain file, another user's file,
    // or a file that cannot be made (refusal then says why).
    static std::optional<InstanceLock> Acquire(const std::string& path, std::string& refusal);

    // Gives the lock back before the object ends.
    void Release();

private:
    explicit InstanceLock(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};

} // namespace kel
