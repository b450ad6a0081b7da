/*
 * Checks that a lock file has one holder at a time, becomes free when the holder releases it or
 * dies, and is refused when something unfit stands in its place. The refusal text tells the two
 * failures apart: it stays empty when another holds the lock and gives the reason when the file
 * itself is at fault. Two tests fork a child that reports one byte through a pipe and then pauses,
 * so the parent tries the lock only once the child is in place. Cases with a foreign owner run
 * only as root.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so each starts with its own directory and an empty
// refusal.
class InstanceLockTest : public testing::Test {
protected:
    std::string Path(const char* name) const { return dir_.File(name); }

    test::TempDir dir_;
    std::string refusal_;
};

TEST_F(InstanceLockTest, SecondHolderOfTheSameFileIsRefusedUntilTheFirstReleases) {
    const std::string path = Path("site.ini.lock");
    std::optional<InstanceLock> first = InstanceLock::Acquire(path, refusal_);
    ASSERT_TRUE(first.has_value()) << refusal_;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(InstanceLock::Acquire(path, refusal_).has_value());
    EXPECT_EQ(refusal_, "") << "held by another is not a faulty lock file";
    EXPECT_TRUE(InstanceLock::Acquire(Path("other.ini.lock"), refusal_).has_value());
    // The object lives on after this call, so the lock must go with the release and not only with
    // the destructor.
    first->Release();
    EXPECT_TRUE(InstanceLock::Acquire(path, refusal_).has_value()) << refusal_;
}

TEST_F(InstanceLockTest, DiesWithTheProcessThatHeldIt) {
    const std::string path = Path("site.ini.lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string refusal;
        // Taken after the fork, so the child alone holds the lock and the parent has no copy of
        // it.
        auto lock = InstanceLock::Acquire(path, refusal);
        const char byte = lock ? '1' : '0';
        (void)!write(ready[1], &byte, 1);
        pause(); // killed by the parent without any clean-up
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered, so the attempt below cannot run ahead of the child's.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    EXPECT_FALSE(InstanceLock::Acquire(path, refusal_).has_value());
    kill(child, SIGKILL);
    // Waits until the child is really gone. Without this the next attempt could race with its end.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(InstanceLock::Acquire(path, refusal_).has_value()) << refusal_;
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, LinkDirectoryOrForeignFileInItsPlaceIsRefusedAndNotFollowed) {
    // The content would show a write or truncation through the link, just as the missing target
    // would show a file created through the dangling one.
    test::WriteFile(Path("target"), "keep me");
    fs::create_symlink(Path("target"), Path("to_file.lock"));
    fs::create_symlink(Path("missing"), Path("dangling.lock"));
    fs::create_directory(Path("directory.lock"));
    struct Case {
        const char* lock;
        const char* refusal;
    };
    std::vector<Case> cases = {
        {"to_file.lock", "it is a symbolic link"},
        {"dangling.lock", "it is a symbolic link"},
        {"directory.lock", "Is a directory"},
    };
    // Giving a file to another user takes root, so a plain user runs the first three cases only.
    if (geteuid() == 0) {
        test::WriteFile(Path("foreign.lock"), "");
        ASSERT_EQ(chown(Path("foreign.lock").c_str(), 65534, 65534), 0);
        cases.push_back({"foreign.lock", "it belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        EXPECT_FALSE(InstanceLock::Acquire(Path(c.lock), refusal_).has_value());
        EXPECT_EQ(refusal_, c.refusal);
    }
    EXPECT_EQ(test::ReadFile(Path("target")), "keep me");
    EXPECT_FALSE(fs::exists(Path("missing"))) << "created through a link";
}

TEST_F(InstanceLockTest, LockFileOthersCouldReadIsMadeTheOwnersOnly) {
    const std::string path = Path("site.ini.lock");
    test::WriteFile(path, "");
    // Whoever can open a file can also flock it, even when opened for reading only, so an existing
    // file must be narrowed too.
    fs::permissions(path, fs::perms(0644));
    ASSERT_TRUE(InstanceLock::Acquire(path, refusal_).has_value()) << refusal_;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// Another user (nobody) finds the lock file of a running copy closed to it, and one it
// made itself is refused, so it can neither hold the lock nor keep the logger from it.
TEST_F(InstanceLockTest, AnotherUserCannotTakeTheLock) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The child needs this to create its own file here, and it makes sure that EACCES below comes
    // from the held file and not from the directory.
    fs::permissions(dir_.path(), fs::perms(0777));
    const std::string held = Path("held.ini.lock");
    std::optional<InstanceLock> running = InstanceLock::Acquire(held, refusal_);
    ASSERT_TRUE(running.has_value()) << refusal_;

    const std::string planted = Path("planted.ini.lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Never returns, so the first failed check decides the byte and '1' is reached only when
        // all have passed.
        const auto answer = [&](char byte) {
            (void)!write(ready[1], &byte, 1);
            pause();
            _exit(0);
        };
        // The group goes first, because after setuid the process may no longer change it.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            answer('u');
        // Closed to it: neither opened nor, so, locked.
        if (open(held.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
            answer('o');
        // The file it makes itself, locked and kept while the logger tries.
        const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
            answer('p');
        answer('1');
    }
    // With this end closed, a child that dies before answering makes the read return 0 instead of
    // blocking.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1') << "u: no setuid, o: opened the held lock file, p: planting failed";
    EXPECT_FALSE(InstanceLock::Acquire(planted, refusal_).has_value());
    // The planted file is locked as well, but the owner must be named: an empty refusal would look
    // like another running copy.
    EXPECT_EQ(refusal_, "it belongs to another user");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
}

} // namespace
} // namespace kel
