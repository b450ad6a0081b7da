// One running copy per settings file: a named lock that the operating system
// releases when the process ends, however it ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel {

class InstanceLock {
public:
    // Takes the lock called name. Returns nullopt when another holder has it (in this
    // or another process) or the lock cannot be made.
    static std::optional<InstanceLock> Acquire(std::string_view name);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Gives the lock back before the object ends.
    void Release();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace kel
