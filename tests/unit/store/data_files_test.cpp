// Paths and names of data files, and the creation of disk loops from the settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/settings.h"
#include "store/data_files.h"
#include "support/temp_dir.h"

namespace kel::test {
namespace {

struct PathCase {
    const char* dataDir;
    const char* path;
    const char* full;
    const char* relative;
};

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
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.dataDir) + " | " + c.path);
        EXPECT_EQ(FullPath(c.dataDir, c.path), c.full);
        EXPECT_EQ(RelativePath(c.dataDir, c.path), c.relative);
    }
}

struct LoopNameCase {
    const char* channel;
    const char* lcode;
    const char* srvType;
    const char* fileList;
    const char* fileItem;
    const char* path;
};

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
    double time;
    const char* path;
};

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

class CreateDiskLoopsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = dir_.File("KEL_Harvo.ini");
        data_ = dir_.File("DATA");
        WriteFile(ini_, "[DATA]\r\nDIR=" + data_ +
                            "\r\n[SYSTEM]\r\nGROUPS=2\r\n"
                            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nSRV_TYPE=seed\r\n"
                            "CHAN=BHZ,BHN,BHE,TOOLONG\r\nSIZEMB=1\r\nFILE=BHZ,BHN,LHZ\r\n"
                            "FILE_BHE=east/loop.dat\r\n"
                            "[GROUP2]\r\nSTATION=XYZ\r\nLCODE=??\r\nCHAN=BHZ\r\nSIZEMB=0\r\n"
                            "FILE=BHZ\r\n");
        settings_ = std::make_unique<CSettings>(std::vector<std::string>{dir_.File("kel_harvo")});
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
    std::vector<std::string> lines_;
};

TEST_F(CreateDiskLoopsTest, CreatesFilledFilesOnlyForServedGroupsAndLeavesExistingOnes) {
    std::filesystem::create_directories(data_ + "/ABC");
    WriteFile(data_ + "/ABC/ABC_BHN_00.DAT", "keep me");
    std::filesystem::create_directories(data_ + "/ABC/east");
    const auto servedBy = [](std::string_view station, std::string_view, auto) {
        return station == "ABC" || station == "XYZ";
    };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });

    const std::string bhz = data_ + "/ABC/ABC_BHZ_00.DAT";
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
    ASSERT_GE(lines_.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines_.begin(), lines_.begin() + 4), expected);
}

TEST_F(CreateDiskLoopsTest, GroupWithoutAServerGetsNoFiles) {
    const auto servedBy = [](std::string_view station, std::string_view, auto) {
        return station == "XYZ";
    };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
    EXPECT_FALSE(std::filesystem::exists(data_ + "/ABC"));
    EXPECT_TRUE(std::filesystem::exists(data_ + "/XYZ/XYZ_BHZ.DAT"));
}

TEST_F(CreateDiskLoopsTest, FileThatCannotBeCreatedIsReported) {
    WriteFile(data_, "a file where the data directory should be");
    const auto servedBy = [](std::string_view, std::string_view, auto) { return true; };
    CreateDiskLoops(*settings_, servedBy, [&](std::string_view l) { lines_.emplace_back(l); });
    const std::string bhz = data_ + "/ABC/ABC_BHZ_00.DAT";
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), "Error create file (" + bhz + ")!!!"),
              lines_.end());
}

} // namespace
} // namespace kel::test
