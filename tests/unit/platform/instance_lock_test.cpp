/*
 * Checks that a named lock has one holder at a time, within a process and between two. Each test
 * takes a name made unique by the process id, is refused a second hold on it, ends the first by
 * release or by killing the holder, and takes it again.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kel {
namespace {

std::string UniqueName(const char* tag) {
    return std::string("kel_test_lock_") + tag + "_" + std::to_string(getpid());
}

TEST(InstanceLock, SecondHolderOfTheSameNameIsRefusedUntilTheFirstReleases) {
    const std::string name = UniqueName("same");
    std::optional<InstanceLock> first = InstanceLock::Acquire(name);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(InstanceLock::Acquire(name).has_value());
    EXPECT_TRUE(InstanceLock::Acquire(UniqueName("other")).has_value());
    first->Release();
    EXPECT_TRUE(InstanceLock::Acquire(name).has_value());
}

TEST(InstanceLock, DiesWithTheProcessThatHeldIt) {
    const std::string name = UniqueName("child");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = InstanceLock::Acquire(name);
        const char byte = lock ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause(); // killed by the parent without any clean-up
        _exit(0);
    }
    char byte = 0;
    // The pipe makes the parent wait until the child has tried the lock.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    EXPECT_FALSE(InstanceLock::Acquire(name).has_value());
    kill(child, SIGKILL);
    // Waiting for the child ensures that it has ended before the name is tried again.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(InstanceLock::Acquire(name).has_value());
    close(ready[0]);
    close(ready[1]);
}

} // namespace
} // namespace kel
