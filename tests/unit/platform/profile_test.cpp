/*
 * Exercises lookups and edits of keys in settings files made of [sections] and KEY=value lines:
 * the parsing rules, edits that leave the other bytes alone, files that cannot be written, and the
 * text kept between reads. Most tests write a file directly, call the profile functions and
 * compare the value or the whole file. Since tables often reuse one path, they also rely on a
 * changed file being noticed. The cache tests set inode, size and times themselves to show when
 * kept text may be used, and the threaded ones check that no write is lost and no reader goes back
 * in time.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Of two equal keys or sections the first counts. The search ends with the first matching section:
// where [S] lacks K but a later [s] has it, the default is returned. An empty value is still a
// value and does not bring the default.
TEST(ProfileRead, FollowsTheProfileRules) {
    struct Case {
        const char* name;
        const char* file;
        const char* section;
        const char* key;
        const char* defaultValue;
        // Counts like a C buffer, with one place for the closing null: size 4 cuts "abcdef" to
        // "abc", and size 1 leaves nothing. The default is cut by the same rule.
        size_t size;
        const char* expected;
    } cases[] = {
        {"plain", "[SYSTEM]\nSERVER=host1\n", "SYSTEM", "SERVER", "d", 512, "host1"},
        {"section and key ignore case", "[system]\nserver=host1\n", "SYSTEM", "SERVER", "d", 512,
         "host1"},
        {"blanks around names and values", "  [ SYSTEM ]  \r\n\t SERVER \t=  host 1 \t\r\n",
         "SYSTEM", "SERVER", "d", 512, "host 1"},
        {"first key wins", "[S]\nK=first\nk=second\n", "S", "K", "d", 512, "first"},
        {"first section wins", "[S]\nA=1\n[T]\nK=t\n[s]\nK=second\n", "S", "K", "d", 512, "d"},
        {"key of another section", "[S]\nA=1\n[T]\nK=t\n", "S", "K", "d", 512, "d"},
        {"key before any section", "K=x\n[S]\n", "S", "K", "d", 512, "d"},
        {"missing key gives the default", "[S]\nA=1\n", "S", "K", "def", 512, "def"},
        {"empty value is empty, not the default", "[S]\nK=\n", "S", "K", "def", 512, ""},
        {"cut at size minus one", "[S]\nK=abcdef\n", "S", "K", "d", 4, "abc"},
        {"default cut too", "", "S", "K", "abcdef", 3, "ab"},
        {"size one gives empty", "[S]\nK=abc\n", "S", "K", "d", 1, ""},
        {"key line without = is ignored", "[S]\nK\nK=2\n", "S", "K", "d", 512, "2"},
        {"first = splits", "[S]\nK=a=b\n", "S", "K", "d", 512, "a=b"},
        {"[ line without ] is no section", "[S]\n[T\nK=in S\n", "S", "K", "d", 512, "in S"},
        {"last line without line end", "[S]\nK=v", "S", "K", "d", 512, "v"},
        {"CR LF file", "[S]\r\nK=v\r\n", "S", "K", "d", 512, "v"},
        {"section name ends at the first ]", "[S] ; was [T]\nK=v\n", "S", "K", "d", 512, "v"},
        {"text after ] is no part of the name", "[S]x\nK=v\n", "S", "K", "d", 512, "v"},
    };
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (const Case& c : cases) {
        // Each row replaces the file under the same path within moments, so a lookup that answered
        // from the previous row's text would fail here.
        WriteFile(path, c.file);
        EXPECT_EQ(GetProfileString(path, c.section, c.key, c.defaultValue, c.size), c.expected)
            << c.name;
    }
}

// The default stands in for a missing key only. A value without a leading number, or an empty one,
// gives 0. Reading stops at the first character that does not fit, so "30s" is 30 and "3.9" is 3,
// and a number too large for an int is held at 2147483647.
TEST(ProfileRead, IntegersReadTheLeadingNumber) {
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"K=42", 42},
        {"K=-17", -17},
        {"K=+5", 5},
        {"K=30s", 30},
        {"K=abc", 0},
        {"K=", 0},
        {"K=  12  ", 12},
        {"K=3.9", 3},
        {"K=99999999999", 2147483647},
        {"X=1", 7 /* missing: the default */},
    };
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (const Case& c : cases) {
        WriteFile(path, std::string("[S]\n") + c.value + "\n");
        // The default 7 is the expected result of no row but the one without the key, so it cannot
        // pass for a parsed value.
        EXPECT_EQ(GetProfileInt(path, "S", "K", 7), c.expected) << c.value;
    }
}

// A file that is missing or cannot be read is no error to the caller, who gets the default
// unchanged, even a negative one.
TEST(ProfileRead, MissingOrUnusableFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(GetProfileString(dir.File("none.ini"), "S", "K", "def", 512), "def");
    EXPECT_EQ(GetProfileInt(dir.File("none.ini"), "S", "K", -1), -1);
    // A directory in place of the file.
    EXPECT_EQ(GetProfileString(dir.path().string(), "S", "K", "def", 512), "def");
    EXPECT_EQ(GetProfileInt(dir.path().string(), "S", "K", 5), 5);
    EXPECT_FALSE(ProfileFileReadable(dir.path().string()));
    EXPECT_FALSE(ProfileFileReadable(dir.File("none.ini")));
    WriteFile(dir.File("a.ini"), "");
    // An empty file counts as readable although it holds no key, which sets it apart from a
    // missing one.
    EXPECT_TRUE(ProfileFileReadable(dir.File("a.ini")));
}

TEST(ProfileRead, SurvivesBadFiles) {
    TempDir dir;
    const std::string path = dir.File("bad.ini");

    // The fixed seed gives the same 64 KiB of noise on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::string noise(1 << 16, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    WriteFile(path, noise);
    // What the noise yields is not known, so only the bound is checked: at most 511 characters for
    // size 512.
    EXPECT_EQ(GetProfileString(path, "SYSTEM", "SERVER", "d", 512).size() < 512, true);
    // The result is ignored on purpose. The call only has to come back.
    GetProfileInt(path, "SYSTEM", "GROUPS", 0);
    // Even in a file of noise, a written key must be found again by the next lookup.
    EXPECT_TRUE(WriteProfileString(path, "SYSTEM", "SERVER", "host"));
    EXPECT_EQ(GetProfileString(path, "SYSTEM", "SERVER", "d", 512), "host");

    // 100,000 lines, the key at the very end.
    std::string big = "[SYSTEM]\r\n";
    for (int i = 0; i < 100000; ++i)
        big += "KEY" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    big += "GROUPS=3\r\n";
    WriteFile(path, big);
    EXPECT_EQ(GetProfileInt(path, "SYSTEM", "GROUPS", 0), 3);
    EXPECT_EQ(GetProfileInt(path, "SYSTEM", "KEY99999", 0), 99999);

    // A value longer than every buffer.
    const std::string longValue(5000, 'x');
    WriteFile(path, "[S]\nK=" + longValue + "\n");
    // Size 1024 leaves room for 1023 characters.
    EXPECT_EQ(GetProfileString(path, "S", "K", "", 1024), longValue.substr(0, 1023));
    // The value is there but starts with no digit, so the result is 0 and not the default 9.
    EXPECT_EQ(GetProfileInt(path, "S", "K", 9), 0);
}

// The before and after texts are the whole file, byte for byte, so a changed blank, line end or
// neighbouring line fails the row.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteFile(path, c.before);
    ASSERT_TRUE(WriteProfileString(path, c.section, c.key, c.value));
    EXPECT_EQ(ReadFile(path), c.after);
}

// An edit in place swaps only the value and keeps the key's spelling and the blanks: " x = 1 "
// becomes " x = 100 " though X was asked for. A new key goes after the section's last key, ahead
// of the blank line that follows. A new section is set off by one blank line, unless there is one
// already or the file is empty. Added lines take the file's own line ending, and a last line
// without one gets it before anything is appended.
const WriteCase kWriteCases[] = {
    {"in place, spacing and CR LF kept", "; head\r\n[A]\r\n x = 1 \r\ny=2\r\n", "a", "X", "100",
     "; head\r\n[A]\r\n x = 100 \r\ny=2\r\n"},
    {"in place, first of two", "[A]\nK=1\nK=2\n", "A", "k", "9", "[A]\nK=9\nK=2\n"},
    {"in place, empty value before CR", "[A]\r\nK= \r\n", "A", "K", "5", "[A]\r\nK= 5\r\n"},
    {"in place, longer value without line end", "[A]\nK=1", "A", "K", "123", "[A]\nK=123"},
    {"append after the section's last key, blank line kept", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
     "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
    {"append after a comment-free header", "[A]\n\n[B]\n", "A", "z", "3", "[A]\nz=3\n\n[B]\n"},
    {"append to the last section without line end", "[A]\nx=1", "A", "z", "3", "[A]\nx=1\nz=3\n"},
    {"append to the first of two equal sections", "[A]\nx=1\n[B]\n[a]\nz=old\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n[B]\n[a]\nz=old\n"},
    {"append a section, CR LF", "[A]\r\nx=1\r\n", "GROUP1", "BHZ", "1500000000",
     "[A]\r\nx=1\r\n\r\n[GROUP1]\r\nBHZ=1500000000\r\n"},
    {"append a section after a blank last line", "[A]\nx=1\n\n", "B", "k", "v",
     "[A]\nx=1\n\n[B]\nk=v\n"},
    {"append a section to a file without line end", "[A]\nx=1", "B", "k", "v",
     "[A]\nx=1\n\n[B]\nk=v\n"},
    {"empty file", "", "B", "k", "v", "[B]\nk=v\n"},
    {"lines with odd endings untouched", "junk\r\n[A]\nweird line\r\nx=1\n", "A", "x", "2",
     "junk\r\n[A]\nweird line\r\nx=2\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             std::string name;
                             // gtest takes only letters, digits and underscores in a test name, so
                             // "empty file" becomes empty_file. Two row names that differ only in
                             // their punctuation would collide. The cast is needed because isalnum
                             // is undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ProfileWriteFile, CreatesMissingFileAndKeepsPermissions) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    ASSERT_TRUE(WriteProfileString(path, "SYSTEM", "WINPOSITION", "1,2,3,4"));
    EXPECT_EQ(ReadFile(path), "[SYSTEM]\nWINPOSITION=1,2,3,4\n");

    // A write puts a new file in the old one's place, so the mode must be carried over. 0640 is
    // set here to have a mode that would show if it were lost.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteProfileString(path, "SYSTEM", "WINPOSITION", "5,6,7,8"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The settings file itself is the one entry expected.
    EXPECT_EQ(entries, 1);
}

TEST(ProfileWriteFile, WritesThroughASymbolicLink) {
    TempDir dir;
    const std::string target = dir.File("real.ini");
    const std::string link = dir.File("link.ini");
    WriteFile(target, "[S]\nK=1\n");
    std::filesystem::create_symlink(target, link);
    // A replacement renamed onto the link's own name would turn the link into a plain file and
    // leave the target old. The two checks below catch both halves of that.
    ASSERT_TRUE(WriteProfileString(link, "S", "K", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "[S]\nK=2\n");
}

TEST(ProfileWriteFile, FailuresReturnFalseAndLeaveTheFile) {
    TempDir dir;
    // Directory missing, path is a directory.
    EXPECT_FALSE(WriteProfileString(dir.File("no/such.ini"), "S", "K", "v"));
    EXPECT_FALSE(WriteProfileString(dir.path().string(), "S", "K", "v"));

    // Texts that would break the file's lines.
    const std::string path = dir.File("a.ini");
    WriteFile(path, "[S]\nK=1\n");
    // Written as it stands, this value would end its line and open a section [X].
    EXPECT_FALSE(WriteProfileString(path, "S", "K", "1\n[X]"));
    // The line would be "K==v", which reads back as key K with the value "=v".
    EXPECT_FALSE(WriteProfileString(path, "S", "K=", "v"));
    EXPECT_FALSE(WriteProfileString(path, "S", "", "v"));
    EXPECT_FALSE(WriteProfileString(path, "S", "[K", "v"));
    EXPECT_FALSE(WriteProfileString(path, "", "K", "v"));
    EXPECT_FALSE(WriteProfileString(path, "S\nX", "K", "v"));
    EXPECT_EQ(ReadFile(path), "[S]\nK=1\n");
}

// Entries are applied in order, so the later BHZ wins with 12 over 10. "group2" finds [GROUP2] and
// leaves its header as written, BHN joins the existing GROUP1, and GROUP3 is added at the end.
TEST(ProfileWriteFile, SeveralKeysGoInOneReplacementOrNotAtAll) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    WriteFile(path, "; kept\r\n[GROUP1]\r\nBHZ=1\r\n[GROUP2]\r\nHHZ=2\r\n");
    const ProfileEntry entries[] = {
        {"GROUP1", "BHZ", "10"}, {"group2", "HHZ", "20"}, {"GROUP1", "BHN", "11"},
        {"GROUP3", "LHZ", "30"}, {"GROUP1", "BHZ", "12"},
    };
    ASSERT_TRUE(WriteProfileStrings(path, entries));
    EXPECT_EQ(ReadFile(path), "; kept\r\n[GROUP1]\r\nBHZ=12\r\nBHN=11\r\n[GROUP2]\r\nHHZ=20\r\n"
                              "\r\n[GROUP3]\r\nLHZ=30\r\n");
    // One key that could not be read back leaves the file as it was.
    const ProfileEntry bad[] = {{"GROUP1", "BHZ", "13"}, {"GROUP1", "BH=Z", "14"}};
    // The first entry alone would be fine, but it must not be written either. BHZ therefore stays
    // 12 and does not become 13.
    EXPECT_FALSE(WriteProfileStrings(path, bad));
    EXPECT_EQ(GetProfileString(path, "GROUP1", "BHZ", "", 64), "12");
}

// A directory whose entries may not change for the test's life, holding the settings
// file name, which may or may not be written: by permissions for a plain user, by
// read-only bind mounts for root (who ignores permissions). mounted() is false where
// neither is possible.
class ReadOnlyDirectory {
public:
    // The file must be written before the directory is closed, as it could not be created
    // afterwards. Whether the setup worked is told by ok(), which the caller has to ask before
    // relying on it.
    ReadOnlyDirectory(const TempDir& dir, const std::string& text, bool fileWritable)
        : dir_(dir.File("etc")), file_(dir_ + "/kel.ini") {
        std::filesystem::create_directories(dir_);
        WriteFile(file_, text);
        if (geteuid() != 0) {
            // Mode 0500 still lets the directory be entered and listed, but no entry in it can be
            // created, renamed or removed.
            ok_ = chmod(file_.c_str(), fileWritable ? 0600 : 0400) == 0 &&
                  chmod(dir_.c_str(), 0500) == 0;
            return;
        }
        // Lies beside the directory and not in it, so it stays writable. It holds the same text
        // because it will cover the settings file.
        const std::string outside = dir.File("writable.ini");
        WriteFile(outside, text);
        // Two steps are needed: the first bind ignores the read-only flag, so the directory is
        // bound onto itself and that mount is then remounted read-only.
        dirMounted_ =
            mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        // A file bound on top is a mount of its own, so it can be written although the directory
        // around it is read-only. Without this mount the file shares the directory's read-only
        // state, which is just what the other case wants.
        fileMounted_ = dirMounted_ && fileWritable &&
                       mount(outside.c_str(), file_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        ok_ = dirMounted_ && (fileMounted_ || !fileWritable);
    }
    // Undone in reverse order, since the file's mount sits inside the directory's. A plain user's
    // directory gets its write permission back so that its content can be deleted.
    ~ReadOnlyDirectory() {
        if (fileMounted_)
            umount2(file_.c_str(), MNT_DETACH);
        if (dirMounted_)
            umount2(dir_.c_str(), MNT_DETACH);
        if (geteuid() != 0)
            chmod(dir_.c_str(), 0700);
    }
    bool ok() const { return ok_; }
    const std::string& file() const { return file_; }

private:
    std::string dir_;
    std::string file_;
    bool ok_ = false;
    bool dirMounted_ = false;
    bool fileMounted_ = false;
};

TEST(ProfileWriteFile, FileInADirectoryThatMayNotBeWrittenIsRewrittenInPlace) {
    // A settings file the logger may write in a directory it may not (/etc/kel, say):
    // no temporary file can go beside it, so the file itself is rewritten; a file that
    // may not be written either fails, and says so in the log once.
    const struct {
        const char* name;
        bool fileWritable;
        const char* after;
    } cases[] = {
        {"file writable", true, "[S]\nK=2\n"},
        {"file read-only", false, "[S]\nK=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const test::LogCapture log("");
        // Declared after the temporary directory and so destroyed before it: the mounts and modes
        // are undone by the time the directory is cleaned up.
        ReadOnlyDirectory etc(dir, "[S]\nK=1\n", c.fileWritable);
        if (!etc.ok())
            GTEST_SKIP() << "cannot make a read-only directory here";
        EXPECT_EQ(WriteProfileString(etc.file(), "S", "K", "2"), c.fileWritable);
        // The same write again: where it fails, the second failure must not add a second line to
        // the log.
        EXPECT_EQ(WriteProfileString(etc.file(), "S", "K", "2"), c.fileWritable);
        EXPECT_EQ(ReadFile(etc.file()), c.after);
        const std::string logs = log.Text();
        const std::string line = "ERROR: Couldn't write settings file (" + etc.file() + ")!";
        const size_t first = logs.find(line);
        EXPECT_EQ(first != std::string::npos, !c.fileWritable) << logs;
        // The search goes on one character past the first hit, so any further copy of the line is
        // found.
        if (first != std::string::npos) {
            EXPECT_EQ(logs.find(line, first + 1), std::string::npos) << "logged twice";
        }
    }
}

// Each write changes one key but replaces the whole file, so two writers working from the same old
// text would undo each other's keys. The writers ignore the return values, because a lost or
// failed write shows up in the lookups afterwards.
TEST(ProfileWriteFile, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const std::string path = dir.File("resume.ini");
    WriteFile(path, "[SYSTEM]\r\nGROUPS=8\r\n");
    constexpr int kThreads = 8;
    constexpr int kKeys = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&path, t] {
            // Threads 0 and 4 both write to GROUP1, 1 and 5 to GROUP2 and so on, so writers meet
            // within a section as well. The key names carry the thread number and never clash:
            // thread 3 stores 3005 as T3K5 in GROUP4.
            const std::string section = "GROUP" + std::to_string(t % 4 + 1);
            for (int k = 0; k < kKeys; ++k)
                WriteProfileString(path, section, "T" + std::to_string(t) + "K" + std::to_string(k),
                                   std::to_string(t * kKeys + k));
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string section = "GROUP" + std::to_string(t % 4 + 1);
        for (int k = 0; k < kKeys; ++k)
            ASSERT_EQ(
                GetProfileInt(path, section, "T" + std::to_string(t) + "K" + std::to_string(k), -1),
                t * kKeys + k)
                << t << " " << k;
    }
    // The key that was there before the threads started must have survived all 8000 writes.
    EXPECT_EQ(GetProfileInt(path, "SYSTEM", "GROUPS", 0), 8);
}

// A file is read again when it changed: its inode, size or modification time to the
// nanosecond. Each case changes "[S]\nK=aaaa\n" on disk to a text of the same size and
// gives it the modification time the read saw, or one a nanosecond apart in the same
// second. A file changed just before the read is read again however it looks: file times
// are coarse, so a change within the same tick could look the same.
TEST(ProfileCache, ReadsAFileAgainOnlyWhenItChanged) {
    struct Case {
        const char* name;
        bool changedJustNow; // else the file's time is set back before the first read
        bool replaced;       // a new file renamed over the old one, else rewritten in place
        bool otherNanosecond;
        const char* expected;
    } cases[] = {
        {"same inode, size and time: the text kept is used", false, false, false, "aaaa"},
        {"another time within the same second is seen", false, false, true, "bbbb"},
        {"a replacement with the same size and time is seen", false, true, false, "bbbb"},
        {"a file changed just now is read again", true, false, false, "bbbb"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file for each row, so no text kept from an earlier row can play a part.
        const std::string path = dir.File(std::string(c.name) + ".ini");
        WriteFile(path, "[S]\nK=aaaa\n");
        if (!c.changedJustNow) {
            // Ten seconds back is far enough for the file not to count as just changed. The
            // nanoseconds leave room for the 1 added below, as a value of 1000000000 would be
            // invalid.
            const struct timespec past[2] = {{std::time(nullptr) - 10, 123456789},
                                             {std::time(nullptr) - 10, 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        }
        // This lookup loads the text that the second one may or may not use again.
        ASSERT_EQ(GetProfileString(path, "S", "K", "d", 64), "aaaa");
        struct stat seen {};
        ASSERT_EQ(::stat(path.c_str(), &seen), 0);
        if (c.replaced) {
            // The new file exists beside the old one before the rename, so the two must have
            // different inodes even though size and time will match.
            WriteFile(path + ".new", "[S]\nK=bbbb\n");
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        } else {
            WriteFile(path, "[S]\nK=bbbb\n");
        }
        // Put back after the change, because writing the file gives it a new modification time.
        struct timespec times[2] = {seen.st_atim, seen.st_mtim};
        if (c.otherNanosecond)
            times[1].tv_nsec += 1;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        // In the first row the disk already says bbbb, so getting aaaa proves that the file was
        // not read again.
        EXPECT_EQ(GetProfileString(path, "S", "K", "d", 64), c.expected);
    }
}

TEST(ProfileCache, EveryWriteIsSeenAtOnceAlsoThroughALink) {
    TempDir dir;
    const std::string path = dir.File("site.ini");
    const std::string link = dir.File("link.ini");
    WriteFile(path, "[S]\r\nK=0\r\n");
    std::filesystem::create_symlink(path, link);
    // Many writes within one second, read back by either name after each.
    for (int i = 1; i <= 20; ++i) {
        // Odd numbers go through the link and even ones through the file itself, so each name has
        // to see what was written under the other. Most of these writes leave the size unchanged.
        ASSERT_TRUE(WriteProfileString(i % 2 == 0 ? path : link, "S", "K", std::to_string(i)));
        ASSERT_EQ(GetProfileInt(path, "S", "K", -1), i);
        ASSERT_EQ(GetProfileInt(link, "S", "K", -1), i);
    }
    EXPECT_EQ(ReadFile(path), "[S]\r\nK=20\r\n");
    // A file that is gone gives the defaults, and a write makes it anew.
    std::filesystem::remove(path);
    // The link is left pointing nowhere by the removal. The write below creates the file again
    // under the real name, and the link then leads to it.
    EXPECT_EQ(GetProfileInt(path, "S", "K", -1), -1);
    ASSERT_TRUE(WriteProfileString(path, "S", "K", "21"));
    EXPECT_EQ(GetProfileInt(link, "S", "K", -1), 21);
}

TEST(ProfileCache, AFileOverTheLimitIsNotReadAndLoggedOnce) {
    const test::LogCapture log;
    TempDir dir;
    // The key is on the first line, a long comment makes up the size.
    const std::string head = "[S]\nK=v\n;";
    // Gives exactly the size asked for, counting the closing line end. The head takes 9 bytes, so
    // a file of 16777216 bytes gets 16777206 filler characters, all within the comment line.
    const auto fileOf = [&head](size_t size) {
        return head + std::string(size - head.size() - 1, 'x') + "\n";
    };
    const std::string atLimit = dir.File("at_limit.ini");
    WriteFile(atLimit, fileOf(kMaxProfileFileBytes));
    EXPECT_EQ(GetProfileString(atLimit, "S", "K", "d", 64), "v");
    // The limit itself is still allowed, and one byte more is too much.
    EXPECT_FALSE(OversizedProfileFile(atLimit));

    const std::string over = dir.File("over.ini");
    WriteFile(over, fileOf(kMaxProfileFileBytes + 1));
    EXPECT_EQ(OversizedProfileFile(over), kMaxProfileFileBytes + 1);
    EXPECT_EQ(GetProfileString(over, "S", "K", "d", 64), "d");
    EXPECT_EQ(GetProfileInt(over, "S", "K", 5), 5);
    // A write has to read the old text first, so it must fail too. Going ahead without that text
    // would lose the rest of the file, which the size check below would show.
    EXPECT_FALSE(WriteProfileString(over, "S", "K", "w"));
    EXPECT_EQ(std::filesystem::file_size(over), kMaxProfileFileBytes + 1);
    // The two numbers are written out, so a change of kMaxProfileFileBytes has to be made here as
    // well.
    const std::string message = "ERROR: Settings file too large (" + over +
                                ", 16777217 bytes, at "
                                "most 16777216), not read!";
    size_t count = 0;
    for (const std::string& m : log.Messages())
        count += m == message ? 1 : 0;
    // Several calls ran into the oversized file, yet the message may appear once only.
    EXPECT_EQ(count, 1u) << log.Text();
}

// Lookups from several threads while another writes: each sees a value that was written,
// and never one older than it saw before.
TEST(ProfileCache, ConcurrentLookupsSeeTheWrites) {
    TempDir dir;
    const std::string path = dir.File("resume.ini");
    WriteFile(path, "[GROUP1]\r\nT=0\r\n");
    constexpr int kWrites = 500;
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> faults{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            int last = 0;
            while (!done.load()) {
                // The default -1 lies below every value written, so a lookup that met a missing or
                // half-written file counts as a fault as well.
                const int value = GetProfileInt(path, "GROUP1", "T", -1);
                // The writer only counts upwards, so a value below the last one seen means that
                // older text came back. Equal values are fine, since a reader may look twice
                // between two writes.
                if (value < last || value > kWrites)
                    ++faults;
                last = value;
            }
        });
    }
    for (int i = 1; i <= kWrites; ++i)
        WriteProfileString(path, "GROUP1", "T", std::to_string(i));
    // Set only after the last write, so the readers keep looking for as long as the file changes.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(GetProfileInt(path, "GROUP1", "T", -1), kWrites);
}

} // namespace
} // namespace kel
