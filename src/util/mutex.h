// A mutex the thread-safety analysis knows (libstdc++'s std::mutex carries no attributes),
// and its scoped lock. Mutex fits std::lock_guard and std::unique_lock; MutexLock fits
// std::condition_variable_any, whose waits unlock and lock it again.
#pragma once

#include <mutex>

#include "util/thread_annotations.h"

namespace kel {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    // Returns whether the mutex was free and is now held.
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds mutex from construction to destruction (unless unlocked in between).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_)
            mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

} // namespace kel
