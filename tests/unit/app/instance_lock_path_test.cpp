/*
 * Checks that a lock path follows the settings file itself and not the way its path is written.
 * The fixture lays out two stations and links to one of them, and the tests compare the paths
 * returned for different routes as strings. Two files must give two locks, and all routes to one
 * file must give the same.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/startup.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Two stations whose settings paths are long and share their first 3 and last 20
// characters, so that their short INI names are the same; a link to one of them.
class InstanceLockPathTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* station : {"north", "south"}) {
            fs::create_directories(dir_.path() / station / "station/kel");
            test::WriteFile(Path(station), "[LOG]\r\n");
        }
        fs::create_symlink(Path("north"), dir_.path() / "link.ini");
        fs::create_directory_symlink(dir_.path() / "north", dir_.path() / "linked_dir");
    }

    std::string Path(const char* station) const {
        return (dir_.path() / station / "station/kel/site.ini").string();
    }

    test::TempDir dir_;
};

TEST_F(InstanceLockPathTest, LookalikePathsOfTwoStationsNameTwoInstances) {
    // The premise of the test: the short names do collide, so they could not tell the stations
    // apart.
    ASSERT_EQ(ShortIniName(Path("north")), ShortIniName(Path("south")));
    EXPECT_NE(InstanceLockPath(Path("north")), InstanceLockPath(Path("south")));
    EXPECT_EQ(InstanceLockPath(Path("north")), fs::canonical(Path("north")).string() + ".lock");
}

TEST_F(InstanceLockPathTest, EverySpellingOfOneFileNamesOneLockFileBesideIt) {
    const std::string lock = InstanceLockPath(Path("north"));
    const std::string spellings[] = {
        fs::relative(Path("north"), fs::current_path()).string(),
        (dir_.path() / "link.ini").string(),
        (dir_.path() / "linked_dir/station/kel/site.ini").string(),
        (dir_.path() / "south/../north/./station//kel/site.ini").string(),
    };
    for (const std::string& spelling : spellings) {
        // Makes sure that each spelling really differs as text, or its comparison would prove
        // nothing.
        ASSERT_NE(spelling, Path("north"));
        EXPECT_EQ(InstanceLockPath(spelling), lock) << spelling;
    }
}

TEST_F(InstanceLockPathTest, MissingFileIsNamedByItsAbsolutePath) {
    const std::string missing = (dir_.path() / "north/missing.ini").string();
    // The file does not exist, yet the directory link before it is still resolved, so both
    // spellings agree.
    EXPECT_EQ(InstanceLockPath(missing),
              InstanceLockPath((dir_.path() / "linked_dir/missing.ini").string()));
    EXPECT_NE(InstanceLockPath(missing), InstanceLockPath(Path("north")));
}

} // namespace
} // namespace kel
