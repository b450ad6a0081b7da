// Hourly segment writes against both databases: file names, roll-over at 3600 s and
// at gaps, chunking, the segment headers and the space keeper.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "store/data_files.h"
#include "store/data_header.h"
#include "store_fixture.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/scoped_umask.h"
#include "support/small_disk.h"
#include "util/text.h"

namespace kel::test {
namespace {

using SegmentWriteTest = StoreTest;

std::string Header(const std::string& path, size_t size) {
    return ReadFile(path).substr(0, size);
}

std::string Area(const std::string& text, size_t size) {
    std::string area = text;
    area.resize(size, '\0');
    return area;
}

// Enters a one-second row of another program for ABC.BHZ.00 at begin, in its own file;
// returns the error text, empty on success.
std::string InsertForeignRow(TestDatabase& db, double begin) {
    const std::string at = FormatText("%.4f", begin);
    return db.Exec("insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                   "CREATER,LDDATE,FOFF,TEND) values ('ABC','BHZ','00'," +
                   at + ",1,1,1,'elsewhere.dat',3,'other','2001-01-01 00:00:00',512," + at + "+1)");
}

TEST_P(SegmentWriteTest, SegmentRollsOverAtOneHourAndAtAGap) {
    const ReferenceSeries s = MakeSeries(5000, 1.0);
    // Six blocks of ten minutes fill the first segment; the seventh opens a new one.
    for (size_t i = 0; i < 7; ++i)
        ASSERT_EQ(Write(s, i * 600, 600, ""), StoreResult::kOk);
    // A gap of ten seconds opens a third.
    ASSERT_EQ(Write(s, 4210, 600, ""), StoreResult::kOk);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 3600.0);
    EXPECT_DOUBLE_EQ(rows[1].tqty, 600.0);
    EXPECT_EQ(rows[0].cpath, "ABC/13/20170727-130509-BHZ_00.ABC");
    EXPECT_EQ(rows[1].cpath, "ABC/14/20170727-140509-BHZ_00.ABC");
    EXPECT_EQ(rows[2].cpath, "ABC/14/20170727-141519-BHZ_00.ABC");
    for (const IndexRow& r : rows)
        EXPECT_EQ(r.foff, 512);
    EXPECT_EQ(Verify(s, false), "");
    EXPECT_EQ(std::filesystem::file_size(FullPath(dataDir_, rows[0].cpath)), 512u + 4 * 3600);
}

// The archive is read by other accounts as the umask allows.
TEST_P(SegmentWriteTest, NewSegmentFileGetsTheModeTheUmaskLeaves) {
    const ReferenceSeries s = MakeSeries(600, 1.0);
    for (const UmaskCase& c : kUmaskCases) {
        SCOPED_TRACE(c.mask);
        Reset();
        const ScopedUmask mask(c.mask);
        ASSERT_EQ(Write(s, 0, 600, ""), StoreResult::kOk);
        EXPECT_EQ(PermissionBits(dataDir_ + "/ABC/13/20170727-130509-BHZ_00.ABC"), c.mode);
    }
}

TEST_P(SegmentWriteTest, LongBlockAtOneSpsGetsOneSegmentPerChunk) {
    const ReferenceSeries s = MakeSeries(16384, 1.0);
    ASSERT_EQ(Write(s, 0, 16384, ""), StoreResult::kOk);
    std::vector<double> durations;
    for (const IndexRow& r : Rows())
        durations.push_back(r.tqty);
    EXPECT_EQ(durations, (std::vector<double>{3600, 3600, 3600, 3600, 1984}));
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, HeadersDescribeTheFileAfterEveryStep) {
    const ReferenceSeries s = MakeSeries(20 * 700, 20.0, kT0 + 0.7);
    ASSERT_EQ(Write(s, 0, 20 * 600, ""), StoreResult::kOk);
    const std::string path = dataDir_ + "/ABC/13/20170727-130509-BHZ_00.ABC";
    const std::string first = "[KEL5.x]\r\nData offset=512\r\nStart time=13:05:09\r\n"
                              "Start date=27-07-2017\r\nTime duration=000 00 10 00.0000\r\n"
                              "Data type=FLOAT\r\nSpS=20.00\r\nGain=1\r\nStation=ABC\r\n"
                              "Channel=BHZ\r\nLC=00\r\n";
    EXPECT_EQ(Header(path, 512), Area(first, 512));
    ASSERT_EQ(Write(s, 20 * 600, 110, ""), StoreResult::kOk);
    const std::string second = "[KEL5.x]\r\nData offset=512\r\nStart time=13:05:09\r\n"
                               "Start date=27-07-2017\r\nTime duration=000 00 10 05.5000\r\n"
                               "Data type=FLOAT\r\nSpS=20.00\r\nGain=1\r\nStation=ABC\r\n"
                               "Channel=BHZ\r\nLC=00\r\n";
    EXPECT_EQ(Header(path, 512), Area(second, 512));
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(SegmentWriteTest, DiskLoopHeaderLagsOneChunk) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 200, loop, "ABC", "BHZ", "??"), StoreResult::kOk);
    const std::string empty = "[KEL5.x]\r\nData offset=1024\r\nStart time=00:00:00\r\n"
                              "Start date=01-01-1970\r\nTime duration=000 00 00 00.0000\r\n"
                              "Data type=FLOAT\r\nSpS=20.00\r\nGain=1\r\nStation=ABC\r\n"
                              "Channel=BHZ\r\nLC=??\r\n";
    EXPECT_EQ(Header(loop, 1024), Area(empty, 1024));
    ASSERT_EQ(Write(s, 200, 200, loop, "ABC", "BHZ", "??"), StoreResult::kOk);
    const std::string lagging = "[KEL5.x]\r\nData offset=1024\r\nStart time=13:05:09\r\n"
                                "Start date=27-07-2017\r\nTime duration=000 00 00 10.0000\r\n"
                                "Data type=FLOAT\r\nSpS=20.00\r\nGain=1\r\nStation=ABC\r\n"
                                "Channel=BHZ\r\nLC=??\r\n";
    EXPECT_EQ(Header(loop, 1024), Area(lagging, 1024));
}

TEST_P(SegmentWriteTest, SpaceKeeperRemovesTheOldestSegmentsAtTheSizeLimit) {
    const ReferenceSeries s = MakeSeries(5000, 1.0);
    // Each block of 100 s after a gap is its own segment of 512 + 400 bytes.
    store_.SetMaxSize(3 * 912 + 100);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Write(s, i * 200, 100, ""), StoreResult::kOk);
    ASSERT_EQ(Rows().size(), 3u);
    const std::string oldest = FullPath(dataDir_, Rows()[0].cpath);
    store_.SetMaxSize(3 * 912 + 100);
    ASSERT_EQ(Write(s, 600, 100, ""), StoreResult::kOk);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].tbegin, kT0 + 200);
    EXPECT_FALSE(std::filesystem::exists(oldest));
    ASSERT_EQ(store_.RemovalCount(), 1u);
    RemovalRecord record;
    EXPECT_EQ(store_.PopRemoval(std::span<char, sizeof(RemovalRecord)>(
                  reinterpret_cast<char*>(&record), sizeof(record))),
              0);
    EXPECT_EQ(std::string(record.path), oldest);
    EXPECT_EQ(record.result, 1);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(SegmentWriteTest, SpaceKeeperFarBelowTheLimitStillRemovesOnceTheChannelReachesIt) {
    // Far below the limit the space keeper takes the size it counted plus what was
    // written since; the channel must still lose its oldest segments exactly when a
    // count at every block would have removed them.
    const ReferenceSeries s = MakeSeries(200 * 100, 1.0);
    constexpr size_t kKept = 40;
    store_.SetMaxSize(kKept * 912 + 100);
    std::string oldest;
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(Write(s, i * 200, 100, ""), StoreResult::kOk) << "block " << i;
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), std::min(i + 1, kKept)) << "block " << i;
        EXPECT_EQ(rows.back().tbegin, kT0 + static_cast<double>(i * 200));
        if (i == kKept - 1)
            oldest = FullPath(dataDir_, rows.front().cpath);
    }
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_EQ(store_.RemovalCount(), 100 - kKept);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(SegmentWriteTest, SpaceKeeperKeepsWhatTheSizeLimitAllowsDuringABackfill) {
    // 100 sps for three hours under the default 1 MiB, written as a backfill writes it:
    // buffers of 16384 samples sharing commits. 1 MiB holds 43.7 min; whole files go, so
    // the channel must keep at least half of that and never more than the limit.
    const LogCapture log("");
    const ReferenceSeries s = MakeSeries(3 * 3600 * 100, 100.0);
    constexpr int64_t kLimit = 1048576;
    store_.SetMaxSize(kLimit);
    constexpr size_t kBuffer = 16384;
    for (size_t from = 0; from < s.samples.size(); from += kBuffer) {
        const size_t count = std::min(kBuffer, s.samples.size() - from);
        ASSERT_EQ(Write(s, from, count, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
        if ((from / kBuffer) % 4 != 3 && from + count < s.samples.size())
            continue;
        ASSERT_TRUE(store_.Commit());
        const std::vector<IndexRow> rows = Rows();
        int64_t bytes = 0;
        double kept = 0;
        for (const IndexRow& r : rows) {
            bytes += static_cast<int64_t>(std::filesystem::file_size(FullPath(dataDir_, r.cpath)));
            kept += r.tqty;
        }
        const double written = static_cast<double>(from + count) / 100.0;
        EXPECT_LE(bytes, kLimit) << "after " << written << " s";
        EXPECT_GE(kept, std::min(written, (kLimit / 2 - 512) / 400.0 - kBuffer / 100.0))
            << "after " << written << " s";
        EXPECT_DOUBLE_EQ(rows.back().tbegin + rows.back().tqty, kT0 + written);
    }
    EXPECT_EQ(Verify(s, false), "");
    // Each removal says which file went, whose it was and what it held.
    std::vector<std::string> removals;
    for (const std::string& m : log.Messages())
        if (m.starts_with("KeepSegmentSpace: file ("))
            removals.push_back(m);
    ASSERT_EQ(removals.size(), store_.RemovalCount());
    EXPECT_EQ(
        removals.front(),
        "KeepSegmentSpace: file (" + dataDir_ +
            "/ABC/13/20170727-130509-BHZ_00.ABC) of ABC.BHZ.00 removed, 2017:208-13:05:09.000 "
            "to 2017:208-13:24:15.880 (1146.9 s), for the size limit (SIZEMB)");
}

TEST_P(SegmentWriteTest, SpaceKeeperCountsAgainBeforeItRemoves) {
    // The keeper keeps the channel's size from what the store writes and removes. When
    // another program removed a segment meanwhile (an operator making room), the kept size
    // is too high: it must count again before it removes anything for it.
    const ReferenceSeries s = MakeSeries(5000, 1.0);
    store_.SetMaxSize(3 * 912 + 100);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Write(s, i * 200, 100, ""), StoreResult::kOk);
    const std::string gone = Rows()[0].cpath;
    ASSERT_EQ(db_->Exec("delete from FILELIST where CPATH='" + gone + "'"), "");
    std::filesystem::remove(FullPath(dataDir_, gone));
    ASSERT_EQ(Write(s, 600, 100, ""), StoreResult::kOk);
    EXPECT_EQ(store_.RemovalCount(), 0u);
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(SegmentWriteTest, SpaceKeeperLeavesFilesOutsideTheDataDirectoryAlone) {
    const ReferenceSeries s = MakeSeries(5000, 1.0);
    const std::string outside = dir_.File("precious.dat");
    WriteFile(outside, std::string(912, 'x'));
    ASSERT_EQ(db_->Exec("insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                        "CREATER,LDDATE,FOFF,TEND) values ('ABC','BHZ','00',1000,100,1,1,'" +
                        outside +
                        "',3,'KEL_Harvo','2001-01-01 00:00:00',512,1100);"
                        "insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                        "CREATER,LDDATE,FOFF,TEND) values ('ABC','BHZ','00',2000,100,1,1,"
                        "'ABC/../../escape.dat',3,'KEL_Harvo','2001-01-01 00:00:01',512,2100)"),
              "");
    WriteFile(dir_.File("escape.dat"), "y");
    store_.SetMaxSize(912 + 100);
    EXPECT_EQ(Write(s, 0, 100, ""), StoreResult::kRemovalFailed);
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(dir_.File("escape.dat")));
    ASSERT_EQ(store_.RemovalCount(), 2u);
    RemovalRecord record;
    auto area =
        std::span<char, sizeof(RemovalRecord)>(reinterpret_cast<char*>(&record), sizeof(record));
    EXPECT_EQ(store_.PopRemoval(area), 1);
    EXPECT_EQ(std::string(record.path), dataDir_ + "/ABC/../../escape.dat");
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(store_.PopRemoval(area), 0);
    // An absolute path is taken as lying under the data directory, where it is missing.
    EXPECT_EQ(std::string(record.path), FullPath(dataDir_, outside));
    EXPECT_EQ(record.result, 0);
    EXPECT_TRUE(Rows().size() == 1u && Rows()[0].tbegin == kT0);
}

TEST_P(SegmentWriteTest, ARowWhoseFileIsALinkOrOutsideTheDataDirectoryIsNotWritten) {
    // Another program's newest row of the channel, which the next block continues: 128 s
    // at 1 sps in a file of exactly the row's size, so that its file would be appended to.
    const std::string victim = dir_.File("outside/victim.dat");
    const std::string inner = dataDir_ + "/ABC/inner.dat";
    // Each case names its own path: a refused path is logged once in the store's life.
    const struct {
        const char* name;
        std::string cpath;
        std::string target; // the file the row reaches
        bool linked;        // cpath is a link in the data directory to target
    } cases[] = {
        {"absolute path", victim, victim, false},
        {"parent directory", "../outside/victim.dat", victim, false},
        {"link to a file outside", "ABC/out.dat", victim, true},
        {"link to a file inside", "ABC/in.dat", inner, true},
    };
    std::string original(1024, '\0');
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>('a' + i % 26);
    const ReferenceSeries s = MakeSeries(200, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::filesystem::create_directories(dir_.File("outside"));
        std::filesystem::create_directories(dataDir_ + "/ABC");
        WriteFile(victim, original);
        WriteFile(inner, original);
        if (c.linked)
            std::filesystem::create_symlink(c.target, dataDir_ + "/" + c.cpath);
        const std::string foreign =
            "insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,CREATER,"
            "LDDATE,FOFF,TEND) values ('ABC','BHZ','00'," +
            FormatText("%.4f,128,1,1,'", kT0 - 128) + c.cpath +
            "',3,'other','2001-01-01 00:00:00',512," + FormatText("%.4f)", kT0);
        ASSERT_EQ(db_->Exec(foreign), "");
        const LogCapture log("");
        ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
        // The row is newest again for the second block: refused again, logged once.
        ASSERT_EQ(db_->Exec("delete from FILELIST where CREATER <> 'other'"), "");
        ASSERT_EQ(Write(s, 100, 100, ""), StoreResult::kOk);

        EXPECT_EQ(ReadFile(c.target), original);
        std::vector<IndexRow> ours = Rows();
        std::erase_if(ours, [](const IndexRow& r) { return r.creater == "other"; });
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].cpath, "ABC/13/20170727-130649-BHZ_00.ABC");
        const ReferenceSeries second{kT0 + 100, 1.0, {s.samples.begin() + 100, s.samples.end()}};
        EXPECT_EQ(VerifyIndexAgainstFiles(ours, dataDir_, second, true), "");
        const std::string line = "WriteSegmentChunk: file (" + FullPath(dataDir_, c.cpath) +
                                 ") of the channel's last row is a link or lies outside the data "
                                 "directory, not written; a new segment starts";
        const std::vector<std::string> messages = log.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << log.Text();
    }
}

TEST_P(SegmentWriteTest, EachBlockWritesItsSegmentHeaderOnceFromItsRow) {
    const ReferenceSeries s = MakeSeries(300, 1.0);
    const LogCapture log;
    // A new segment, then two appends, the last one's row waiting for the commit.
    ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
    ASSERT_EQ(Write(s, 100, 100, ""), StoreResult::kOk);
    ASSERT_EQ(Write(s, 200, 100, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    ASSERT_TRUE(store_.Commit());
    const std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(),
                      [](const std::string& m) { return m.starts_with("MakePHHeader (open"); }),
        3)
        << log.Text();
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string header = "[KEL5.x]\r\nData offset=512\r\nStart time=13:05:09\r\n"
                               "Start date=27-07-2017\r\nTime duration=000 00 05 00.0000\r\n"
                               "Data type=FLOAT\r\nSpS=1.00\r\nGain=1\r\nStation=ABC\r\n"
                               "Channel=BHZ\r\nLC=00\r\n";
    EXPECT_EQ(Header(FullPath(dataDir_, rows[0].cpath), 512), Area(header, 512));
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, ARowWhoseBeginHasMoreDecimalsThanTheLoggerWritesIsStillExtended) {
    // A row entered by another program keeps its begin to the microsecond; the next block
    // extends it all the same, whether its update waits for the commit or not.
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits);
        Reset();
        const ReferenceSeries s = MakeSeries(300, 1.0, kT0 + 0.5);
        ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
        ASSERT_EQ(db_->Exec(FormatText("update FILELIST set TBEGIN=%.6f", kT0 + 0.500004)), "");
        ASSERT_EQ(Write(s, 100, 100, "", "ABC", "BHZ", "00", waits), StoreResult::kOk);
        ASSERT_EQ(Write(s, 200, 100, "", "ABC", "BHZ", "00", waits), StoreResult::kOk);
        ASSERT_TRUE(store_.Commit());
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0].tqty, 300.0);
    }
}

TEST_P(SegmentWriteTest, UnknownFreeSpaceRemovesNothing) {
    // Rows of an earlier run, in a data directory that is not there (not mounted, say):
    // its free space cannot be told, which is no reason to drop the channel's data.
    ASSERT_EQ(db_->Exec("insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                        "CREATER,LDDATE,FOFF,TEND) values ('ABC','BHZ','00',1000,100,1,1,"
                        "'ABC/00/19700101-001640-BHZ_00.ABC',3,'KEL_Harvo','2001-01-01 00:00:00',"
                        "512,1100)"),
              "");
    ASSERT_FALSE(std::filesystem::exists(dataDir_));
    store_.SetMaxSize(-1);
    const ReferenceSeries s = MakeSeries(100, 1.0);
    EXPECT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
    EXPECT_EQ(store_.RemovalCount(), 0u);
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_P(SegmentWriteTest, NearlyFullDiskFreesTheChannelsSegmentsAndAFullOneGives115) {
    const std::string small = dir_.File("small");
    SmallDisk disk(small, "size=16m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN); the full "
                        "disk is also covered by FullDiskGives115AndNoRow";
    store_.SetOption("data", small);
    store_.SetMaxSize(-1);
    const ReferenceSeries s = MakeSeries(400000, 1.0);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Write(s, i * 200, 100, ""), StoreResult::kOk);
    // Other data leaves less than 10 MiB free: the channel's old segments go, each logged.
    WriteFile(small + "/ballast", std::string(7 * 1048576, 'b'));
    const LogCapture log("");
    ASSERT_EQ(Write(s, 600, 100, ""), StoreResult::kOk);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                return m.starts_with("KeepSegmentSpace: file (") &&
                                       m.ends_with(" of ABC.BHZ.00 removed, 2017:208-13:05:09.000 "
                                                   "to 2017:208-13:06:49.000 (100.0 s), for free "
                                                   "space in the data directory");
                            }),
              1)
        << log.Text();
    std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tbegin, kT0 + 600);
    EXPECT_EQ(store_.RemovalCount(), 3u);
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, small, s, false), "");
    // A block larger than the space left is cut short by the file system.
    const ReferenceSeries fast = MakeSeries(3000000, 1000.0);
    EXPECT_EQ(Write(fast, 0, fast.samples.size(), "", "ABC", "HHZ"), StoreResult::kShortWrite);
    EXPECT_EQ(Rows().size(), 1u);
}

// Returns the regular files under dir, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), dir).string());
    return files;
}

TEST_P(SegmentWriteTest, FullDiskLeavesNoSegmentFileAndTheRetryTakesItsName) {
    const std::string small = dir_.File("small");
    SmallDisk disk(small, "size=1m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN)";
    const struct {
        const char* name;
        uintmax_t roomBytes; // left free on the disk
        size_t count;        // samples of the block at 1 sps
    } cases[] = {
        {"header does not fit", 0, 100},
        {"samples do not fit", 4096, 2000},
    };
    const std::string data = small + "/DATA";
    store_.SetOption("data", data);
    store_.SetMaxSize(-1);
    const ReferenceSeries s = MakeSeries(2000, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db_->Exec("delete from FILELIST"), "");
        std::filesystem::remove_all(data);
        std::filesystem::remove(small + "/ballast");
        const uintmax_t room = std::filesystem::space(small).available;
        ASSERT_GT(room, c.roomBytes);
        WriteFile(small + "/ballast", std::string(room - c.roomBytes, 'b'));
        // Every retry in the same second finds the disk still full.
        for (int retry = 0; retry < 5; ++retry)
            EXPECT_EQ(Write(s, 0, c.count, ""), StoreResult::kShortWrite) << "retry " << retry;
        EXPECT_EQ(FilesUnder(data), std::vector<std::string>{});
        EXPECT_TRUE(Rows().empty());
        std::filesystem::remove(small + "/ballast");
        ASSERT_EQ(Write(s, 0, c.count, ""), StoreResult::kOk);
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].cpath, "ABC/13/20170727-130509-BHZ_00.ABC");
        EXPECT_EQ(FilesUnder(data), std::vector<std::string>{rows[0].cpath});
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, data, s, false), "");
    }
}

TEST_P(SegmentWriteTest, RolledBackBlocksLeaveNoSegmentFileAndTakeTheirNamesAgain) {
    // Two blocks share a transaction; the second, after a gap, does not fit under the
    // file size limit. The roll-back drops the first block's row as well, and its file
    // with it: written again, both blocks get their plain names.
    const ReferenceSeries s = MakeSeries(40000, 20.0);
    StoreResult second = StoreResult::kOk;
    {
        const FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.ok());
        ASSERT_EQ(Write(s, 0, 100, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
        second = Write(s, 1000, 20000, "", "ABC", "BHZ", "00", true);
    }
    EXPECT_EQ(second, StoreResult::kShortWrite);
    EXPECT_FALSE(store_.Commit());
    EXPECT_EQ(FilesUnder(dataDir_), std::vector<std::string>{});
    ASSERT_EQ(Write(s, 0, 100, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    ASSERT_EQ(Write(s, 1000, 20000, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    ASSERT_TRUE(store_.Commit());
    std::vector<std::string> paths;
    for (const IndexRow& r : Rows())
        paths.push_back(r.cpath);
    EXPECT_EQ(paths, (std::vector<std::string>{"ABC/13/20170727-130509-BHZ_00.ABC",
                                               "ABC/13/20170727-130559-BHZ_00.ABC"}));
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(SegmentWriteTest, TwoCharacterStationAndEmptyLocationCodeInTheName) {
    const ReferenceSeries s = MakeSeries(100, 20.0, 1501199999.9);
    ASSERT_EQ(Write(s, 0, 100, "", "AB", "BHZ", ""), StoreResult::kOk);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cpath, "AB/23/20170727-235959-BHZ. AB");
    EXPECT_FALSE(rows[0].lcode.has_value());
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, ChannelThatLeftItsDiskLoopStartsANewSegment) {
    // The channel's most recent row belongs to its disk loop; the next block, although
    // it continues that row, must not be appended to the loop file.
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 1000);
    const ReferenceSeries s = MakeSeries(400, 20.0);
    ASSERT_EQ(Write(s, 0, 200, loop), StoreResult::kOk);
    ASSERT_EQ(Write(s, 200, 200, ""), StoreResult::kOk);
    EXPECT_EQ(std::filesystem::file_size(loop), 1024u + 4 * 1000);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cpath, "ABC/13/20170727-130519-BHZ_00.ABC");
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, FailedInsertLeavesTheFollowingStatementsWorking) {
    // A row another program entered first makes the insert fail; the statements run
    // again for later blocks on the same connection and must work as before.
    ASSERT_EQ(db_->Exec("create unique index FILELIST_ONCE on FILELIST(STA,CH,TBEGIN)"), "");
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 200, ""), StoreResult::kOk);
    EXPECT_EQ(Write(s, 0, 200, ""), StoreResult::kInsertFailed);
    ASSERT_EQ(Write(s, 200, 200, ""), StoreResult::kOk);
    // A gap opens a new segment: the insert once more, and its header queries.
    ASSERT_EQ(Write(s, 600, 200, ""), StoreResult::kOk);
    ASSERT_EQ(Write(s, 800, 200, ""), StoreResult::kOk);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 20.0);
    EXPECT_DOUBLE_EQ(rows[1].tqty, 20.0);
    EXPECT_EQ(Verify(s, false), "");
    EXPECT_NE(
        Header(FullPath(dataDir_, rows[1].cpath), kSegmentHeaderSize).find("Start time=13:05:39"),
        std::string::npos);
}

TEST_P(SegmentWriteTest, BlockFailingPartWayStoresNoRowAndIsStoredOnceWhenWrittenAgain) {
    // A block's statements run in one transaction. When a later chunk's insert fails
    // (another program holds a row at its begin), the rows of the chunks before it go as
    // well: the caller asks for the whole block again, and rows kept from the first try
    // would hold those samples twice.
    ASSERT_EQ(db_->Exec("create unique index FILELIST_ONCE on FILELIST(STA,CH,TBEGIN)"), "");
    const ReferenceSeries s = MakeSeries(3 * 3600 + 100, 1.0);
    ASSERT_EQ(InsertForeignRow(*db_, s.t0 + 3600), "");
    EXPECT_EQ(Write(s, 0, 3 * 3600, ""), StoreResult::kInsertFailed);
    std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cpath, "elsewhere.dat");

    ASSERT_EQ(db_->Exec("delete from FILELIST where CREATER='other'"), "");
    ASSERT_EQ(Write(s, 0, 3 * 3600, ""), StoreResult::kOk);
    ASSERT_EQ(Write(s, 3 * 3600, 100, ""), StoreResult::kOk);
    rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_DOUBLE_EQ(rows[0].tbegin, s.t0);
    EXPECT_DOUBLE_EQ(rows[3].tbegin + rows[3].tqty, s.t0 + 3 * 3600 + 100);
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, RowsWaitingForTheCommitComeOutAsUpdatedByEveryBlock) {
    // Blocks that share a transaction extend their segment row once, at the commit, and
    // read it from memory until then; rows, headers and files must come out as when
    // every block updates its row at once, across a segment's end and odd rates.
    const struct {
        const char* name;
        double sps;
        size_t block;
        size_t count;
        int blocksPerCommit;
    } cases[] = {
        {"100 sps across the hour", 100.0, 16068, 100 * 3600 + 40000, 7},
        {"blocks of odd seconds", 40.0, 1237, 40 * 3600 + 9000, 5},
        {"short blocks at 1 sps", 1.0, 7, 4000, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReferenceSeries s = MakeSeries(c.count, c.sps);
        struct Outcome {
            std::vector<IndexRow> rows;
            std::vector<std::string> headers;
        };
        auto run = [&](bool wait) {
            Reset();
            int blocks = 0;
            for (size_t from = 0; from < c.count; from += c.block) {
                EXPECT_EQ(
                    Write(s, from, std::min(c.block, c.count - from), "", "ABC", "BHZ", "00", wait),
                    StoreResult::kOk);
                if (wait && ++blocks % c.blocksPerCommit == 0) {
                    EXPECT_TRUE(store_.Commit());
                }
            }
            if (wait) {
                EXPECT_TRUE(store_.Commit());
            }
            EXPECT_EQ(Verify(s, true), "");
            Outcome outcome{Rows(), {}};
            for (const IndexRow& row : outcome.rows)
                outcome.headers.push_back(
                    Header(FullPath(dataDir_, row.cpath), kSegmentHeaderSize));
            return outcome;
        };
        const Outcome each = run(false);
        const Outcome shared = run(true);
        ASSERT_EQ(shared.rows.size(), each.rows.size());
        for (size_t i = 0; i < each.rows.size(); ++i) {
            SCOPED_TRACE(each.rows[i].cpath);
            EXPECT_EQ(shared.rows[i].cpath, each.rows[i].cpath);
            EXPECT_EQ(shared.rows[i].tbegin, each.rows[i].tbegin);
            EXPECT_EQ(shared.rows[i].tqty, each.rows[i].tqty);
            EXPECT_EQ(shared.rows[i].tend, each.rows[i].tend);
            EXPECT_EQ(shared.headers[i], each.headers[i]);
        }
    }
}

TEST_P(SegmentWriteTest, AFailedBlockRollsBackTheRowsWaitingForTheCommit) {
    // The blocks before it in the transaction are asked for again with it, so none of
    // their rows may stay; written again, every sample is stored once.
    ASSERT_EQ(db_->Exec("create unique index FILELIST_ONCE on FILELIST(STA,CH,TBEGIN)"), "");
    const ReferenceSeries s = MakeSeries(3600 + 400, 1.0);
    ASSERT_EQ(InsertForeignRow(*db_, s.t0 + 3600), "");
    // An hour's row made by two waiting blocks; the third block begins the next row, at
    // the foreign row's begin.
    ASSERT_EQ(Write(s, 0, 100, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    ASSERT_EQ(Write(s, 100, 3500, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    EXPECT_EQ(Write(s, 3600, 200, "", "ABC", "BHZ", "00", true), StoreResult::kInsertFailed);
    EXPECT_FALSE(store_.Commit());
    ASSERT_EQ(Rows().size(), 1u);

    ASSERT_EQ(db_->Exec("delete from FILELIST where CREATER='other'"), "");
    for (size_t from = 0; from < s.samples.size(); from += 100)
        ASSERT_EQ(Write(s, from, 100, "", "ABC", "BHZ", "00", true), StoreResult::kOk);
    EXPECT_TRUE(store_.Commit());
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(SegmentWriteTest, SegmentsStartingInTheSameSecondKeepTheirOwnFiles) {
    // A segment is named after its first second; a second one starting in that second
    // (a short record after a gap, an overlapping resend, a forced new segment) gets a
    // name of its own instead of overwriting the samples the first row describes.
    const struct {
        const char* name;
        size_t secondFrom; // first sample of the second block; the first holds 0..49
        size_t secondCount;
        bool forceNew;
    } cases[] = {
        {"short record after a gap", 70, 10, false},
        {"overlapping resend", 20, 40, false},
        {"forced new segment", 50, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        store_.SetOption("useseed2kelhack", c.forceNew ? "1" : "0");
        const ReferenceSeries s = MakeSeries(100, 100.0);
        ASSERT_EQ(Write(s, 0, 50, ""), StoreResult::kOk);
        ASSERT_EQ(Write(s, c.secondFrom, c.secondCount, ""), StoreResult::kOk);
        std::vector<std::string> paths;
        for (const IndexRow& r : Rows())
            paths.push_back(r.cpath);
        EXPECT_EQ(paths, (std::vector<std::string>{"ABC/13/20170727-130509-BHZ_00.ABC",
                                                   "ABC/13/20170727-130509-BHZ_00.ABC.1"}));
        // Each row checked on its own: the resend's rows cover some samples twice.
        for (const IndexRow& r : Rows())
            EXPECT_EQ(VerifyIndexAgainstFiles({r}, dataDir_, s, false), "");
    }
}

// A row grows by whole written buffers (at most 16384 samples, chunks of at most an hour)
// while it holds less than an hour, so it ends past the hour by less than one of them, as
// docs/database.md says: below 3600 + 16384 / SPS seconds, and below two hours.
TEST_P(SegmentWriteTest, ARowEndsPastTheHourByLessThanOneWrittenBuffer) {
    const struct {
        double sps;
        size_t firstBlock; // samples of the first block; the others hold 16384
        size_t total;
        double longest; // TQTY of the longest row
    } cases[] = {
        // Eleven buffers pass the hour by 4.48 s.
        {50, 16384, 12 * 16384, 11 * 16384 / 50.0},
        // A second short of the hour, then a block of more than an hour: its first chunk
        // of an hour still extends the row.
        {1, 3599, 3599 + 16384, 3599 + 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sps);
        Reset();
        const ReferenceSeries s = MakeSeries(c.total, c.sps);
        for (size_t from = 0; from < c.total;) {
            const size_t count = std::min(from == 0 ? c.firstBlock : 16384, c.total - from);
            ASSERT_EQ(Write(s, from, count, ""), StoreResult::kOk);
            from += count;
        }
        double longest = 0;
        for (const IndexRow& row : Rows()) {
            EXPECT_LT(row.tqty, 3600 + std::min(16384 / c.sps, 3600.0));
            longest = std::max(longest, row.tqty);
        }
        EXPECT_NEAR(longest, c.longest, 1e-4);
        EXPECT_EQ(Verify(s, true), "");
    }
}

// Calibrations as servers send them, 32-bit floats: an ordinary nm/count factor has its
// digits far behind the second decimal, and the row keeps every one of them.
TEST_P(SegmentWriteTest, CalibrationAndItsPeriodKeepEveryDigitTheServerSent) {
    const struct {
        float calib;
        const char* calibStored; // as an SQL literal
        float calper;
        const char* calperStored;
    } cases[] = {
        {1.234f, "1.234", 1.0f, "1"},
        {0.000125f, "0.000125", 0.05f, "0.05"},
        {123456.7f, "123456.7", 20.0f, "20"},
        {0.0f, "0", 0.0f, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calibStored);
        Reset();
        const ReferenceSeries s = MakeSeries(50, 20.0);
        BlockInfo b;
        b.station = "ABC";
        b.channel = "BHZ";
        b.locationCode = "00";
        b.beginTime = s.t0;
        b.endTime = s.t0 + 50 / s.sps;
        b.creator = "KEL_Harvo";
        b.sampleRate = s.sps;
        // As a channel buffer hands them on.
        b.calib = c.calib;
        b.calper = c.calper;
        store_.SetLoopMode(0);
        ASSERT_EQ(store_.WriteBlock(s.samples, b), StoreResult::kOk);
        const auto stored = db_->Query("select CALIB, CALPER from FILELIST");
        ASSERT_EQ(stored.size(), 1u);
        const auto matching = db_->Query(
            std::string("select count(*) from FILELIST where CALIB = cast(") + c.calibStored +
            " as double precision) and CALPER = cast(" + c.calperStored + " as double precision)");
        ASSERT_EQ(matching.size(), 1u);
        EXPECT_EQ(matching[0][0].value_or(""), "1")
            << stored[0][0].value_or("null") << ", " << stored[0][1].value_or("null");
    }
}

KEL_ON_BOTH_BACKENDS(SegmentWriteTest);

} // namespace
} // namespace kel::test
