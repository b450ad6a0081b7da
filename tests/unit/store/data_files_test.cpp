// Paths and names of data files, and the creation of disk loops from the settings.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "config/settings.h"
#include "store/data_files.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace kel::test {
namespace {

// Checks how paths of data files are joined to and cut from a data directory, how disk loops and
// segments get their names, and how disk loops are made from the settings. The tests of paths and
// names run tables of cases through free functions. The fixture tests write an ini file into a
// temporary directory, load it into CSettings and call CreateDiskLoops with a predicate that says
// which stations are served and a callback that takes the report lines. They then compare the
// files on disk, the collected lines or both with what the settings ask for.
struct PathCase {
    const char* dataDir;
    const char* path;
    const char* full;
    const char* relative;
};

// Both functions turn backslashes into slashes and compare the directory without regard to case,
// so "d:\data\ABC\x.DAT" under "D:/Data" is cut to "ABC/x.DAT". The match must end at a separator:
// "/srv/kelvin" is not below "/srv/kel". A path that starts with "//server" comes back whole from
// both, even when the data directory is its parent. Under the relative "./DATA" a leading slash
// does not make a path absolute, so "/ABC/x.DAT" is joined to it.
TEST(DataFilesTest, FullAndRelativePaths) {
    const PathCase cases[] = {
        {"D:/Data", "ABC/13/x.ABC", "D:/Data/ABC/13/x.ABC", "ABC/13/x.ABC"},
        {"D:/Data", "D:/Data/ABC/13/x.ABC", "D:/Data/ABC/13/x.ABC", "ABC/13/x.ABC"},
        {"D:/Data", "d:\\data\\ABC\\x.DAT", "d:/data/ABC/x.DAT", "ABC/x.DAT"},
        {"D:/Data", "E:/Other/x.DAT", "E:/Other/x.DAT", "E:/Other/x.DAT"},
        {"D:/Data", "//server/share/x", "//server/share/x", "//server/share/x"},
        {"D:/Data/", "ABC/x.DAT", "D:/Data/ABC/x.DAT", "ABC/x.DAT"},
        {"D:/Data/", "D:/Data/ABC/x.DAT", "D:/Data/ABC/x.DAT", "ABC/x.DAT"},
        {"./DATA", "/ABC/x.DAT", "./DATA/ABC/x.DAT", "/ABC/x.DAT"},
        {"/srv/kel", "/srv/kel/ABC/x.DAT", "/srv/kel/ABC/x.DAT", "ABC/x.DAT"},
        {"/srv/kel", "ABC/x.DAT", "/srv/kel/ABC/x.DAT", "ABC/x.DAT"},
        {"/srv/kel", "/srv/kelvin/x.DAT", "/srv/kelvin/x.DAT", "/srv/kelvin/x.DAT"},
        {"//server/kel", "//server/kel/ABC/x", "//server/kel/ABC/x", "//server/kel/ABC/x"},
        // A stored path of station KELB under DIR=KEL only begins with the directory's name.
        {"KEL", "KELB/22/x", "KEL/KELB/22/x", "KELB/22/x"},
        {"KEL", "kel/KELB/22/x", "kel/KELB/22/x", "KELB/22/x"},
        {"./DATA", "./DATA2/x.DAT", "./DATA/./DATA2/x.DAT", "./DATA2/x.DAT"},
        {"/srv/kel", "/srv/kel", "/srv/kel", ""},
        // Under an absolute data directory an absolute path outside it means itself.
        {"/srv/kel", "/other/x.DAT", "/other/x.DAT", "/other/x.DAT"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.dataDir) + " | " + c.path);
        EXPECT_EQ(FullPath(c.dataDir, c.path), c.full);
        EXPECT_EQ(RelativePath(c.dataDir, c.path), c.relative);
    }
}

// One channel of station ABC and the loop file expected for it; an empty path means that the
// channel has no disk loop.
struct LoopNameCase {
    const char* channel;
    const char* lcode;
    const char* srvType;
    // Channel codes that use a loop, separated by commas or blanks and matched without regard to
    // case.
    const char* fileList;
    // A file for this one channel, relative to the station directory; it gives the channel a loop
    // even when the list is empty.
    const char* fileItem;
    const char* path;
};

// Containment is decided on resolved paths, not on their text. The directory itself does not count
// as inside, with or without a trailing slash, and ".." is applied even behind a directory that
// does not exist: DATA/missing/../../outside/x ends beside DATA, not in it.
TEST(DataFilesTest, ResolvesInsideFollowsLinksAndDotDot) {
    const TempDir dir;
    const std::string data = dir.File("DATA");
    std::filesystem::create_directories(data + "/ABC");
    // Shares its first letters with DATA, so a bare prefix comparison would wrongly accept
    // DATA2/x.
    std::filesystem::create_directories(dir.File("DATA2"));
    std::filesystem::create_directories(dir.File("outside"));
    // The two links tell following from spelling: both are spelt below DATA, but "out" leads away
    // from it and "in" leads back to DATA/ABC. One case also uses "in" as the directory, which
    // therefore has to be resolved as well.
    std::filesystem::create_directory_symlink(dir.File("outside"), data + "/out");
    std::filesystem::create_directory_symlink(data + "/ABC", data + "/in");
    const struct {
        std::string dir;
        std::string path;
        bool inside;
    } cases[] = {
        {data, data + "/ABC/x", true},
        {data, data + "/missing/13/x", true},
        {data + "/", data + "/ABC/x", true},
        {data, data, false},
        {data, data + "/", false},
        {data, dir.File("DATA2/x"), false},
        {data, data + "/../outside/x", false},
        {data, data + "/missing/../../outside/x", false},
        {data, "/etc/passwd", false},
        {data, data + "/out/x", false},
        {data, data + "/in/x", true},
        {data + "/in", data + "/ABC/x", true},
        // A data directory that is not there yet, spelt with its trailing separator.
        {dir.File("NEW/"), dir.File("NEW/ABC/x"), true},
        {dir.File("NEW/"), dir.File("NEWER/x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvesInside(c.dir, c.path), c.inside) << c.dir << " " << c.path;
}

TEST(DataFilesTest, DiskLoopNames) {
    const LoopNameCase cases[] = {
        {"BHZ", "00", "seed", "BHZ,BHN", "", "D:/Data/ABC/ABC_BHZ_00.DAT"},
        {"BHZ", "??", "seed", "BHZ BHN", "", "D:/Data/ABC/ABC_BHZ.DAT"},
        {"BHZ00", "00", "ISI", "BHZ00", "", "D:/Data/ABC/ABC_BHZ00.DAT"},
        {"BHZ", "00", "isi", "BHZ", "", "D:/Data/ABC/ABC_BHZ_00.DAT"},
        {"BHE", "00", "seed", "BHZ,BHN", "", ""},
        {"BHZ", "00", "seed", "bhn,bhz", "", "D:/Data/ABC/ABC_BHZ_00.DAT"},
        {"bhz", "00", "seed", "BHZ", "", "D:/Data/ABC/ABC_bhz_00.DAT"},
        {"BHE", "00", "seed", "", "", ""},
        {"BHE", "00", "seed", "", "loops/east.dat", "D:/Data/ABC/loops/east.dat"},
    };
    for (const LoopNameCase& c : cases) {
        SCOPED_TRACE(c.channel);
        const DiskLoopNaming naming{"ABC", c.lcode, ParseServerKind(c.srvType), c.fileList,
                                    c.fileItem};
        EXPECT_EQ(DiskLoopPath("D:/Data", c.channel, naming), c.path);
    }
}

struct SegmentNameCase {
    const char* station;
    const char* channel;
    const char* lcode;
    // Seconds since 1970 in UTC; 1501160709.7 is 13:05:09.7 on 27 July 2017.
    double time;
    const char* path;
};

// Segments lie in a directory named after the hour. The fraction of a second is cut, not rounded:
// 23:59:59.9 stays in hour 23 of the same day. Short codes are padded with blanks on the left
// inside the file name, "HZ" to " HZ" and the extension "AB" to " AB", while the station directory
// stays unpadded and longer codes are kept whole.
TEST(DataFilesTest, SegmentNames) {
    const SegmentNameCase cases[] = {
        {"ABC", "BHZ", "00", 1501160709.7, "D:/Data/ABC/13/20170727-130509-BHZ_00.ABC"},
        {"ABC", "BHZ", "??", 1501160709.7, "D:/Data/ABC/13/20170727-130509-BHZ.ABC"},
        {"AB", "BHZ", "", 1501199999.9, "D:/Data/AB/23/20170727-235959-BHZ. AB"},
        {"ABCDE", "HZ", "0", 1501160709.0, "D:/Data/ABCDE/13/20170727-130509- HZ_ 0.ABCDE"},
    };
    for (const SegmentNameCase& c : cases)
        EXPECT_EQ(SegmentPath("D:/Data", c.station, c.channel, c.lcode, c.time), c.path);
}

// Gives each test two loaded groups, but no data directory: a test that needs existing files or
// folders makes them before it calls CreateDiskLoops.
class CreateDiskLoopsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = dir_.File("KEL_Harvo.ini");
        data_ = dir_.File("DATA");
        // Group 1 mixes the cases: BHZ and BHN get loops by the list, BHE by its own key, TOOLONG
        // is over the length limit, and LHZ is listed as a file but is not a channel. Group 2 has
        // size 0, which makes an empty file and keeps tests that need just one file quick.
        WriteFile(ini_, "[DATA]\r\nDIR=" + data_ +
                            "\r\n[SYSTEM]\r\nGROUPS=2\r\n"
                            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nSRV_TYPE=seed\r\n"
                            "CHAN=BHZ,BHN,BHE,TOOLONG\r\nSIZEMB=1\r\nFILE=BHZ,BHN,LHZ\r\n"
                            "FILE_BHE=east/loop.dat\r\n"
                            "[GROUP2]\r\nSTATION=XYZ\r\nLCODE=??\r\nCHAN=BHZ\r\nSIZEMB=0\r\n"
                            "FILE=BHZ\r\n");
        settings_ = std::make_unique<CSettings>(std::vector<std::string>{dir_.File("kel_harvo")});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on settings
        // that were not read.
        ASSERT_TRUE(settings_->SetIniFile(ini_));
        settings_->LoadDatabaseSettings();
        settings_->LoadSystemSettings();
        settings_->LoadGroup(1);
        settings_->LoadGroup(2);
    }

    TempDir dir_;
    std::string ini_;
    std::string data_;
    std::unique_ptr<CSettings> settings_;
    // Report lines in the order they arrive. They add up over several calls, so a test that
    // compares the whole list in a loop has to clear it first.
    std::vector<std::string> lines_;
};

TEST_F(CreateDiskLoopsTest, CreatesFilledFilesOnlyForServedGroupsAndLeavesExistingOnes) {
    std::filesystem::create_directories(data_ + "/ABC");
    // Seven bytes where a loop of 1 MiB is configured: an existing file must stay as it is even if
    // its size does not fit the settings.
    WriteFile(data_ + "/ABC/ABC_BHN_00.DAT", "keep me");
    // CreateDiskLoops makes the station directory but not a folder named in a FILE_ key; without
    // this one, loop.dat would end in an "Error create file" line.
    std::filesystem::create_directories(data_ + "/ABC/east");
    const auto servedBy = [](std::string_view station, std::string_view, auto) {
        return station == "ABC" || station == "XYZ";
    };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });

    const std::string bhz = data_ + "/ABC/ABC_BHZ_00.DAT";
    // The filling is the character '0', not zero bytes, and SIZEMB=1 means 1024 * 1024 = 1048576
    // of them.
    EXPECT_EQ(ReadFile(bhz), std::string(1048576, '0'));
    EXPECT_EQ(ReadFile(data_ + "/ABC/ABC_BHN_00.DAT"), "keep me");
    EXPECT_EQ(std::filesystem::file_size(data_ + "/ABC/east/loop.dat"), 1048576u);
    EXPECT_FALSE(std::filesystem::exists(data_ + "/ABC/ABC_LHZ_00.DAT"));
    EXPECT_EQ(std::filesystem::file_size(data_ + "/XYZ/XYZ_BHZ.DAT"), 0u);
    const std::vector<std::string> expected = {
        "Group 1: channel code (TOOLONG) longer than 5 characters not used",
        "Create file (" + bhz + "), size=1 Mb ...",
        "Filling file (" + bhz + ")...",
        "File created (" + bhz + "). Size=1 Mb",
    };
    // Must be fatal, since the next line steps four elements into the vector. Only the start of
    // the report is compared; TOOLONG comes first although it is last in CHAN, because codes are
    // checked before files are made.
    ASSERT_GE(lines_.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines_.begin(), lines_.begin() + 4), expected);
}

TEST_F(CreateDiskLoopsTest, NewLoopFileGetsTheModeTheUmaskLeaves) {
    const auto servedBy = [](std::string_view station, std::string_view, auto) {
        return station == "XYZ";
    };
    for (const UmaskCase& c : kUmaskCases) {
        SCOPED_TRACE(c.mask);
        // Existing loops are left alone, so without this the second case would see the mode that
        // the first one produced.
        std::filesystem::remove_all(data_);
        const ScopedUmask mask(c.mask);
        CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
        EXPECT_EQ(PermissionBits(data_ + "/XYZ/XYZ_BHZ.DAT"), c.mode);
    }
}

// The channels are C00 to C19, so C18 is the nineteenth and the first past the limit. The report
// names C18 even when, as in the last case, only C19 asks for a loop.
TEST_F(CreateDiskLoopsTest, ChannelsPastTheEighteenthAreReportedOnlyWhenTheyUseADiskLoop) {
    std::string chan;
    for (int i = 0; i < 20; ++i)
        chan += FormatText("%sC%02d", i == 0 ? "" : ",", i);
    struct Case {
        // Line added at the end of the group; empty means that no channel uses a loop.
        const char* fileKey;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // Hourly segments: every channel is stored, nothing to report.
        {"", {}},
        {"FILE=C00\r\n",
         {"Create file (" + data_ + "/ABC/ABC_C00_00.DAT), size=1 Mb ...",
          "Filling file (" + data_ + "/ABC/ABC_C00_00.DAT)...",
          "File created (" + data_ + "/ABC/ABC_C00_00.DAT). Size=1 Mb"}},
        {"FILE=C19\r\n",
         {"Group 1: disk-loop files are made for the first 18 channel codes only, none for (C18) "
          "and later"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileKey);
        std::filesystem::remove_all(data_);
        lines_.clear();
        WriteFile(ini_, "[DATA]\r\nDIR=" + data_ +
                            "\r\n[SYSTEM]\r\nGROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\n"
                            "SRV_TYPE=seed\r\nSIZEMB=1\r\nCHAN=" +
                            chan + "\r\n" + c.fileKey);
        // A new object for each case, so that nothing loaded in SetUp or by an earlier case, such
        // as a FILE key, can carry over.
        CSettings settings(std::vector<std::string>{dir_.File("kel_harvo")});
        ASSERT_TRUE(settings.SetIniFile(ini_));
        settings.LoadDatabaseSettings();
        settings.LoadSystemSettings();
        settings.LoadGroup(1);
        const auto servedBy = [](std::string_view, std::string_view, auto) { return true; };
        CreateDiskLoops(settings, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
        EXPECT_EQ(lines_, c.lines);
    }
}

TEST_F(CreateDiskLoopsTest, GroupWithoutAServerGetsNoFiles) {
    const auto servedBy = [](std::string_view station, std::string_view, auto) {
        return station == "XYZ";
    };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
    // Not even the station directory may appear for a group that is not served.
    EXPECT_FALSE(std::filesystem::exists(data_ + "/ABC"));
    EXPECT_TRUE(std::filesystem::exists(data_ + "/XYZ/XYZ_BHZ.DAT"));
}

TEST_F(CreateDiskLoopsTest, FileThatCannotBeCreatedIsReported) {
    // With a regular file in its place, no directory can be made below this path, so opening a
    // loop has to fail whatever rights the test runs with.
    WriteFile(data_, "a file where the data directory should be");
    const auto servedBy = [](std::string_view, std::string_view, auto) { return true; };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
    const std::string bhz = data_ + "/ABC/ABC_BHZ_00.DAT";
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "Error create file (" + bhz + ")!!!"),
              lines_.end());
}

TEST_F(CreateDiskLoopsTest, LowerCaseCodesNameTheFileTheChannelLooksFor) {
    // Channel selection spells station and channel codes in upper case; the files made
    // here must carry the same names, whatever case the settings use.
    const struct {
        const char* station;
        const char* chan;
        const char* file;
        const char* created; // below the data directory
    } cases[] = {
        {"ABC", "bhz", "bhz", "ABC/ABC_BHZ_00.DAT"},
        {"abc", "BHZ", "BHZ", "ABC/ABC_BHZ_00.DAT"},
        {"abc", "Bhz", "bHZ", "ABC/ABC_BHZ_00.DAT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.station) + "/" + c.chan + "/" + c.file);
        std::filesystem::remove_all(data_);
        WriteFile(ini_, "[DATA]\r\nDIR=" + data_ +
                            "\r\n[SYSTEM]\r\nGROUPS=1\r\n[GROUP1]\r\nSTATION=" + c.station +
                            "\r\nLCODE=00\r\nSRV_TYPE=seed\r\nCHAN=" + c.chan +
                            "\r\nSIZEMB=0\r\nFILE=" + c.file + "\r\n");
        // Reading group 1 again is enough: the data directory loaded in SetUp is the one this ini
        // file names too.
        settings_->LoadGroup(1);
        const auto servedBy = [](std::string_view, std::string_view, auto) { return true; };
        CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
        EXPECT_TRUE(std::filesystem::exists(data_ + "/" + c.created));
        // The lookup by the upper-case code must give the very path that was created, or a channel
        // would not find its loop.
        EXPECT_EQ(GroupDiskLoopPath(*settings_, 1, "BHZ"), data_ + "/" + c.created);
    }
}

TEST_F(CreateDiskLoopsTest, BufferThatCannotBeObtainedIsReportedAndTheNextFileFollows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's address space does not fit under an address-space limit";
#else
    // In a child whose address space may not grow by a buffer of 1 MiB, every file is
    // created and reported, and none is filled.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The limit is set in a child because it would otherwise stay in force for the tests that
    // follow. The child leaves through _exit, so it runs neither the destructors of the fixture
    // nor the rest of gtest.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        // Memory the parent freed stays with the allocator; hand it back first.
        malloc_trim(0);
        long pages = 0;
        // The first number in statm is the size of the whole address space in pages; 0 stands for
        // "could not be read" and ends the child with status 2.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // Present size plus 256 KiB, with pages of 4096 bytes. At 5000 pages that is 20480000 +
        // 262144 = 20742144 bytes: small allocations still fit, a buffer of 1048576 bytes does
        // not.
        const rlimit limit{static_cast<rlim_t>(pages) * 4096 + 256 * 1024,
                           static_cast<rlim_t>(pages) * 4096 + 256 * 1024};
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        const auto servedBy = [](std::string_view station, std::string_view, auto) {
            return station == "ABC";
        };
        CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) {
            // Written straight to the pipe, since _exit does not flush stdio buffers. The result
            // can be ignored because a lost line shows up when the parent compares the text.
            ssize_t ignored = ::write(out[1], l.data(), l.size());
            ignored = ::write(out[1], "\n", 1);
            (void)ignored;
        });
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Ends when every write end is closed, which is why the parent has closed its own copy.
    // Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string bhz = data_ + "/ABC/ABC_BHZ_00.DAT";
    const std::string bhn = data_ + "/ABC/ABC_BHN_00.DAT";
    // BHZ and BHN are created before their buffer is asked for, and each failure leaves the loop
    // over the channels running. BHE fails earlier, at creation, because this test does not make
    // the folder "east".
    EXPECT_EQ(text, "Group 1: channel code (TOOLONG) longer than 5 characters not used\n"
                    "Create file (" +
                        bhz +
                        "), size=1 Mb ...\n"
                        "Error allocate 1048576 bytes!!!\n"
                        "Create file (" +
                        bhn +
                        "), size=1 Mb ...\n"
                        "Error allocate 1048576 bytes!!!\n"
                        "Create file (" +
                        data_ +
                        "/ABC/east/loop.dat), size=1 Mb ...\n"
                        "Error create file (" +
                        data_ + "/ABC/east/loop.dat)!!!\n");
    EXPECT_EQ(std::filesystem::file_size(bhn), 0u);
#endif
}

} // namespace
} // namespace kel::test
