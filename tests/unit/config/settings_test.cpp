/*
 * Checks how CSettings picks its main and shared INI files and how it resolves database, log,
 * system and group values from them. The SettingsFiles fixture gives a test its own directory
 * tree; the test writes INI text there, builds a CSettings with a fake environment and compares
 * what the loaders return. Database values are checked together with the source recorded for them.
 * Order matters for groups: LoadGroup returns null until LoadSystemSettings has read the group
 * count. Some tests change the current directory, which the whole process shares, and InDirectory
 * puts it back at the end of the scope.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

using test::TempDir;
using test::WriteFile;

using Env = std::map<std::string, std::string>;

// The returned lookup owns its map, so it stays usable after the caller's temporary is gone. A
// name that is not in the map gives nullopt, while a name mapped to "" gives an empty string,
// which keeps unset and empty variables apart.
EnvLookup FakeEnv(Env values) {
    return [values = std::move(values)](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

// A program directory with its main file, and a directory for the shared file that
// the fake KEL variable points at.
class SettingsFiles : public ::testing::Test {
protected:
    // Creates the two directories but no INI file, so a test starts with both files absent and
    // writes just the ones it is about.
    SettingsFiles() {
        std::filesystem::create_directories(root_.path() / "prog");
        std::filesystem::create_directories(root_.path() / "shared");
    }
    std::string Program() const { return root_.File("prog/kel_harvo"); }
    std::string MainFile() const { return root_.File("prog/KEL_Harvo.ini"); }
    std::string SharedDir() const { return root_.File("shared"); }
    std::string SharedFile() const { return root_.File("shared/kel.ini"); }

    // The first argument is a program path inside prog/, which is what makes MainFile() the main
    // file. A KEL_Harvo.ini in the current directory would be preferred to it, so the tests count
    // on running where there is none. WINDIR stays unset, so without shared/kel.ini the shared
    // path falls back to ./kel.ini. Tests that need the shared file therefore write it before
    // calling Make.
    CSettings Make(std::vector<std::string> extraArgs = {}) const {
        std::vector<std::string> args{Program()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return CSettings(std::move(args), FakeEnv({{"KEL", SharedDir()}}));
    }

    // GoogleTest builds a new fixture object for each test, so INI files written by one test do
    // not show up in the next.
    TempDir root_;
};

// Makes dir the current directory until the end of the scope.
class InDirectory {
public:
    // The old directory is saved in the initialiser, before the switch. If the switch throws, the
    // destructor does not run, and there is nothing to undo.
    explicit InDirectory(const std::filesystem::path& dir)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(before_); }
    // A copy would put the old directory back when it died, while the original's scope was still
    // running.
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// Tries each argument list from two directories. Where KEL_Harvo.ini is missing, the path comes
// from the directory of the first argument, with backslashes turned into slashes:
// "C:\\KEL\\KEL_Harvo.exe" gives "C:/KEL/KEL_Harvo.ini", and the INI=x after it changes nothing.
// Where the file exists, even empty, "./KEL_Harvo.ini" wins whatever the arguments are. The bare
// name and the empty list are compared with /proc/self/exe, which ties the test to Linux.
TEST(CSettingsConstruction, MainFileInTheCurrentDirectoryElseBesideTheProgram) {
    TempDir withFile;
    TempDir withoutFile;
    WriteFile(withFile.File("KEL_Harvo.ini"), "");
    // A name without a directory was found through PATH: the running program's directory.
    const std::string besideThisProgram =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "KEL_Harvo.ini").string();
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"/opt/kel/bin/kel_harvo"}, "/opt/kel/bin/KEL_Harvo.ini"},
        {{"C:\\KEL\\KEL_Harvo.exe", "INI=x"}, "C:/KEL/KEL_Harvo.ini"},
        {{"./kel_harvo"}, "./KEL_Harvo.ini"},
        {{"kel_harvo"}, besideThisProgram},
        {{}, besideThisProgram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        {
            // The inner block ends the first switch before the second begins, so each check starts
            // from the original directory.
            const InDirectory in(withoutFile.path());
            EXPECT_EQ(CSettings(c.args, FakeEnv({})).GetIniFile(), c.expected);
        }
        const InDirectory in(withFile.path());
        EXPECT_EQ(CSettings(c.args, FakeEnv({})).GetIniFile(), "./KEL_Harvo.ini");
    }
}

// KEL counts only if its directory really holds a kel.ini file; otherwise WINDIR is used, and
// without that "./kel.ini". WINDIR is taken unseen: E:/WINNT does not have to exist. One separator
// at the end of either value is absorbed and not doubled.
TEST(CSettingsConstruction, SharedFileFromKelThenWindir) {
    TempDir dir;
    const std::string with = dir.File("with");
    const std::string without = dir.File("without");
    // Here kel.ini exists but is a directory. A bare existence check would accept it, so this case
    // proves that the lookup asks for a file.
    const std::string dirNamedKelIni = dir.File("trap");
    std::filesystem::create_directories(with);
    std::filesystem::create_directories(without);
    std::filesystem::create_directories(dirNamedKelIni + "/kel.ini");
    WriteFile(with + "/kel.ini", "[DATABASE]\n");

    struct Case {
        const char* name;
        Env env;
        std::string expected;
    } cases[] = {
        {"neither variable", {}, "./kel.ini"},
        {"WINDIR without checking", {{"WINDIR", "E:\\WINNT"}}, "E:/WINNT/kel.ini"},
        {"WINDIR with trailing backslash", {{"WINDIR", "E:\\WINNT\\"}}, "E:/WINNT/kel.ini"},
        {"KEL with kel.ini", {{"KEL", with}, {"WINDIR", "E:\\WINNT"}}, with + "/kel.ini"},
        {"KEL with trailing slash", {{"KEL", with + "/"}}, with + "/kel.ini"},
        {"KEL without kel.ini", {{"KEL", without}, {"WINDIR", "E:\\WINNT"}}, "E:/WINNT/kel.ini"},
        {"KEL without kel.ini, no WINDIR", {{"KEL", without}}, "./kel.ini"},
        {"KEL where kel.ini is a directory",
         {{"KEL", dirNamedKelIni}, {"WINDIR", "E:\\W"}},
         "E:/W/kel.ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSettings({"/p/kel_harvo"}, FakeEnv(c.env)).GetSharedIniFile(), c.expected)
            << c.name;
}

// SetIniFile keeps the path exactly as given, even when it returns false; the result only tells
// whether a file can be read there. Backslashes stay too, unlike in the paths the constructor
// builds. Relative paths start from the current directory, neither from the program's directory
// nor from the previously set file.
TEST_F(SettingsFiles, SetIniFileTakesARelativePathFromTheCurrentDirectory) {
    std::filesystem::create_directories(root_.path() / "prog/sub");
    std::filesystem::create_directories(root_.path() / "cfg");
    // These files are placed to catch a wrong base directory. "sub/site.ini" would be found from
    // prog/, and "b.ini" would be found beside the earlier ../prog/sub/site.ini, but neither
    // exists from cfg/, so both must come back unreadable.
    WriteFile(root_.File("prog/site.ini"), "");
    WriteFile(root_.File("prog/sub/site.ini"), "");
    WriteFile(root_.File("prog/sub/b.ini"), "");
    WriteFile(root_.File("cfg/site.ini"), "");

    // The program lives in prog/, the operator works in cfg/.
    const InDirectory in(root_.path() / "cfg");
    struct Case {
        std::vector<std::string> paths; // applied in order
        std::string expected;
        bool readable;
    } cases[] = {
        {{"site.ini"}, "site.ini", true},
        {{"../prog/sub/site.ini"}, "../prog/sub/site.ini", true},
        {{"../prog/sub/site.ini", "b.ini"}, "b.ini", false},
        {{"sub/site.ini"}, "sub/site.ini", false},
        {{root_.File("prog/sub/b.ini")}, root_.File("prog/sub/b.ini"), true},
        {{"E:/cfg/site.ini"}, "E:/cfg/site.ini", false},
        {{"\\cfg\\site.ini"}, "\\cfg\\site.ini", false},
        {{"missing.ini"}, "missing.ini", false},
        {{"../prog/sub"}, "../prog/sub", false},
        {{""}, "", false},
    };
    for (const Case& c : cases) {
        CSettings settings = Make();
        bool readable = false;
        // The result is overwritten on each turn, so the expectation below is about the last path;
        // the earlier ones only set up state.
        for (const std::string& path : c.paths)
            readable = settings.SetIniFile(path);
        EXPECT_EQ(settings.GetIniFile(), c.expected) << c.paths.back();
        EXPECT_EQ(readable, c.readable) << c.paths.back();
    }
}

// The table fills expected and sources by position, in the order ODBC, user, password, data
// directory, USE_TEND. Reordering the fields of either struct would silently change what the cases
// say.
struct DatabaseCase {
    const char* name;
    const char* mainFile;   // nullptr: no file
    const char* sharedFile; // nullptr: no file
    std::vector<std::string> args;
    DatabaseSettings expected;
    SettingSources sources;
};

class DatabaseSources : public SettingsFiles, public ::testing::WithParamInterface<DatabaseCase> {};

// The files are written before Make, because the shared path depends on whether kel.ini exists.
// GetDataDir and GetSettingSources are read after LoadDatabaseSettings, since they report the
// outcome of that load.
TEST_P(DatabaseSources, ResolvesEachValueWithItsSource) {
    const DatabaseCase& c = GetParam();
    if (c.mainFile != nullptr)
        WriteFile(MainFile(), c.mainFile);
    if (c.sharedFile != nullptr)
        WriteFile(SharedFile(), c.sharedFile);
    CSettings settings = Make(c.args);
    const DatabaseSettings db = settings.LoadDatabaseSettings();
    EXPECT_EQ(db.odbc, c.expected.odbc);
    EXPECT_EQ(db.user, c.expected.user);
    EXPECT_EQ(db.password, c.expected.password);
    EXPECT_EQ(db.dataDir, c.expected.dataDir);
    EXPECT_EQ(db.useTend, c.expected.useTend);
    EXPECT_EQ(settings.GetDataDir(), c.expected.dataDir);
    const SettingSources& s = settings.GetSettingSources();
    EXPECT_EQ(s.odbc, c.sources.odbc);
    EXPECT_EQ(s.user, c.sources.user);
    EXPECT_EQ(s.password, c.sources.password);
    EXPECT_EQ(s.dataDir, c.sources.dataDir);
    EXPECT_EQ(s.useTend, c.sources.useTend);
}

// These must stay above kDatabaseCases, which copies them. Objects at namespace scope in one file
// are initialised in the order of their definitions, so a table placed earlier would copy strings
// that are not yet constructed.
const std::string kFallbackOdbc = build::kFallbackOdbc;
const std::string kFallbackUser = build::kFallbackUser;
const std::string kFallbackPassword = build::kFallbackPassword;
const std::string kDataDir = build::kDefaultDataDir;
// Also stands for values found nowhere: built-in fallbacks are recorded as coming from the shared
// file, as the case without files shows.
const SettingSources kAllShared{kSourceSharedIni, kSourceSharedIni, kSourceSharedIni,
                                kSourceSharedIni, kSourceSharedIni};
const SettingSources kAllLocal{kSourceLocalIni, kSourceLocalIni, kSourceLocalIni, kSourceLocalIni,
                               kSourceLocalIni};
// The text values differ from those in kFullShared, so a mix-up shows in the value itself.
// USE_TEND is 1 in both, so for that key only the recorded source tells the files apart.
const char* const kFullMain = "[DATABASE]\nODBC=maindb\nUSER=mainuser\nPASSWORD=mainpw\n"
                              "USE_TEND=1\n[DATA]\nDIR=D:\\DATA\\site1\n";
const char* const kFullShared = "[DATABASE]\nODBC=shareddb\nUSER=shareduser\n"
                                "PASSWORD=sharedpw\nUSE_TEND=1\n[DATA]\nDIR=/srv/shared\n";

// Each key is resolved by itself: command line, then main file, then shared file, then fallback. A
// repeated argument takes its last value, and an empty or blank value counts as absent. USE_TEND
// differs: -1 means not set, while "yes" reads as 0 and still counts as set, so it beats the
// shared 1. The last case also shows that a value may contain "=" and ";", since only the first
// "=" separates it from its key.
const DatabaseCase kDatabaseCases[] = {
    {"no files: fallbacks from the shared side",
     nullptr,
     nullptr,
     {},
     {kFallbackOdbc, kFallbackUser, kFallbackPassword, kDataDir, false},
     kAllShared},
    {"set in both files: main wins",
     kFullMain,
     kFullShared,
     {},
     {"maindb", "mainuser", "mainpw", "D:/DATA/site1", true},
     kAllLocal},
    {"set only in the shared file",
     "[SYSTEM]\nGROUPS=1\n",
     kFullShared,
     {},
     {"shareddb", "shareduser", "sharedpw", "/srv/shared", true},
     kAllShared},
    {"empty values in main count as absent",
     "[DATABASE]\nODBC=\nUSER= \n[DATA]\nDIR=\n",
     kFullShared,
     {},
     {"shareddb", "shareduser", "sharedpw", "/srv/shared", true},
     kAllShared},
    {"command line",
     kFullMain,
     kFullShared,
     {"ODBC=sitedb", "USER=u", "PASSWORD=p", "DATA=C:\\x\\y", "-use_tend"},
     {"sitedb", "u", "p", "C:/x/y", true},
     {kSourceCmdLine, kSourceCmdLine, kSourceCmdLine, kSourceCmdLine, kSourceCmdLine}},
    {"ODBC=a ODBC=b",
     nullptr,
     nullptr,
     {"ODBC=a", "ODBC=b"},
     {"b", kFallbackUser, kFallbackPassword, kDataDir, false},
     {kSourceCmdLine, kSourceSharedIni, kSourceSharedIni, kSourceSharedIni, kSourceSharedIni}},
    {"PASSWORD= alone reads the files",
     kFullMain,
     nullptr,
     {"PASSWORD="},
     {"maindb", "mainuser", "mainpw", "D:/DATA/site1", true},
     kAllLocal},
    {"USE_TEND 0 in main beats 1 in shared",
     "[DATABASE]\nUSE_TEND=0\n",
     kFullShared,
     {},
     {"shareddb", "shareduser", "sharedpw", "/srv/shared", false},
     {kSourceSharedIni, kSourceSharedIni, kSourceSharedIni, kSourceSharedIni, kSourceLocalIni}},
    {"USE_TEND text in main counts as set",
     "[DATABASE]\nUSE_TEND=yes\n",
     kFullShared,
     {},
     {"shareddb", "shareduser", "sharedpw", "/srv/shared", false},
     {kSourceSharedIni, kSourceSharedIni, kSourceSharedIni, kSourceSharedIni, kSourceLocalIni}},
    {"USE_TEND -1 in main lets the shared file decide",
     "[DATABASE]\nUSE_TEND=-1\n",
     kFullShared,
     {},
     {"shareddb", "shareduser", "sharedpw", "/srv/shared", true},
     kAllShared},
    {"values longer than 31 characters are kept whole",
     "[DATABASE]\nODBC=Driver=SQLite3;Database=/var/lib/kel/station-archive.db\n"
     "USER=a_database_user_name_of_forty_chars_x\nPASSWORD=0123456789012345678901234567890123\n",
     nullptr,
     {},
     {"Driver=SQLite3;Database=/var/lib/kel/station-archive.db",
      "a_database_user_name_of_forty_chars_x", "0123456789012345678901234567890123", kDataDir,
      false},
     {kSourceLocalIni, kSourceLocalIni, kSourceLocalIni, kSourceSharedIni, kSourceSharedIni}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseSources, ::testing::ValuesIn(kDatabaseCases),
                         [](const ::testing::TestParamInfo<DatabaseCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "ODBC=a ODBC=b" becomes "ODBC_a_ODBC_b". Names must also
                             // be unique, so two cases must differ in more than punctuation.
                             std::string name;
                             // The cast matters because std::isalnum is undefined for negative
                             // values other than EOF, and plain char may be signed.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Loads twice through one object. The second file has no ODBC line, so "first" would reappear if a
// load kept old results; instead both the value and its source go back to the fallback.
TEST_F(SettingsFiles, EachLoadResolvesAfresh) {
    WriteFile(MainFile(), "[DATABASE]\nODBC=first\n");
    CSettings settings = Make();
    EXPECT_EQ(settings.LoadDatabaseSettings().odbc, "first");
    WriteFile(MainFile(), "[DATABASE]\nUSER=x\n");
    EXPECT_EQ(settings.LoadDatabaseSettings().odbc, kFallbackOdbc);
    EXPECT_EQ(settings.GetSettingSources().odbc, kSourceSharedIni);
}

// The first read finds no file and gives the defaults. The second, on the same object, picks up
// the new file, matches the lower-case section and keys, and turns the backslashes in dir into
// slashes, but leaves level as typed.
TEST_F(SettingsFiles, LogSettings) {
    CSettings settings = Make();
    LogSettings log = settings.ReadLogSettings();
    EXPECT_EQ(log.dir, build::kDefaultLogDir);
    EXPECT_EQ(log.level, "ERROR");
    WriteFile(MainFile(), "[log]\ndir=D:\\LOG\\station1\nlevel=debug\n");
    log = settings.ReadLogSettings();
    EXPECT_EQ(log.dir, "D:/LOG/station1");
    EXPECT_EQ(log.level, "debug");
}

// Without a PORT line the port follows SRV_TYPE, whatever its case: "Liss" gives 4000, and a
// missing type gives the 39136 of isi. An explicit PORT=1234 beats the 18000 of seed.
// GetSystemParam must then return the same number as decimal text.
TEST_F(SettingsFiles, SystemDefaultPortFollowsTheServerType) {
    struct Case {
        const char* system;
        int port;
    } cases[] = {
        {"", 39136},
        {"SRV_TYPE=seed", 18000},
        {"SRV_TYPE=SeedLink", 18000},
        {"SRV_TYPE=gcf", 0},
        {"SRV_TYPE=XFER", 14002},
        {"SRV_TYPE=Liss", 4000},
        {"SRV_TYPE=isi", 39136},
        {"SRV_TYPE=seed\nPORT=1234", 1234},
        {"SRV_TYPE=gcf\nPORT=abc", 0},
    };
    for (const Case& c : cases) {
        WriteFile(MainFile(), std::string("[SYSTEM]\n") + c.system + "\n");
        CSettings settings = Make();
        EXPECT_EQ(settings.LoadSystemSettings().port, c.port) << c.system;
        std::string out;
        ASSERT_TRUE(settings.GetSystemParam("PORT", out));
        EXPECT_EQ(out, std::to_string(c.port));
    }
}

// With no file, GROUPS is 0, so there is no group table even after loading and LoadGroup(1)
// returns null.
TEST_F(SettingsFiles, SystemDefaultsWithoutAFile) {
    CSettings settings = Make();
    const SystemSettings sys = settings.LoadSystemSettings();
    EXPECT_EQ(sys.server, "");
    EXPECT_EQ(sys.srvType, "isi");
    EXPECT_EQ(sys.mode, "silent");
    EXPECT_EQ(sys.screen, "full");
    EXPECT_EQ(sys.port, 39136);
    EXPECT_EQ(sys.flash, 0);
    EXPECT_EQ(sys.timeout, 20);
    EXPECT_EQ(sys.sizeMb, 1);
    EXPECT_EQ(sys.reconnect, 30);
    EXPECT_EQ(sys.groups, 0);
    EXPECT_EQ(settings.LoadGroup(1), nullptr);
}

// GROUP1 inherits everything, GROUP2 names its own server, GROUP3 does not but sets
// SRV_TYPE and PORT, which it must then ignore.
constexpr const char* kGroupsFile = "[system]\r\n"
                                    "SERVER=host1\r\n"
                                    "SRV_TYPE=liss\r\n"
                                    "TIMEOUT=60\r\n"
                                    "FLASH=15\r\n"
                                    "SIZEMB=2500\r\n"
                                    "RECONNECT=7\r\n"
                                    "MODE=detail\r\n"
                                    "GROUPS=3\r\n"
                                    "\r\n"
                                    "[GROUP1]\r\n"
                                    "STATION=ST1\r\n"
                                    "CHAN=BHZ,BHN,BHE\r\n"
                                    "LCODE=\r\n"
                                    "NETWORK=XX\r\n"
                                    "\r\n"
                                    "[Group2]\r\n"
                                    "station=ST2\r\n"
                                    "SERVER=host2\r\n"
                                    "LCODE=00\r\n"
                                    "TIME_SHIFT=-30\r\n"
                                    "\r\n"
                                    "[GROUP3]\r\n"
                                    "STATION=ST3\r\n"
                                    "SRV_TYPE=xfer\r\n"
                                    "PORT=1\r\n"
                                    "TIMEOUT=5\r\n"
                                    "SIZEMB=abc\r\n"
                                    "FLASH=0\r\n";

// Server, type and port are inherited as a set. GROUP2 names host2, so it does not take liss and
// 4000 from [system] but starts from the defaults isi and 39136. GROUP3 names no server, so it
// keeps host1, liss and 4000 despite its own SRV_TYPE and PORT lines. The 4000 itself is the liss
// default, as [system] has no PORT.
TEST_F(SettingsFiles, GroupsInheritFromSystem) {
    WriteFile(MainFile(), kGroupsFile);
    CSettings settings = Make();
    EXPECT_EQ(settings.LoadGroup(1), nullptr); // no table before SYSTEM is read
    const SystemSettings sys = settings.LoadSystemSettings();
    EXPECT_EQ(sys.groups, 3);
    EXPECT_EQ(sys.port, 4000);
    EXPECT_EQ(sys.reconnect, 7);
    EXPECT_EQ(sys.mode, "detail");

    const GroupSettings* g1 = settings.LoadGroup(1);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(g1->station, "ST1");
    EXPECT_EQ(g1->chan, "BHZ,BHN,BHE");
    EXPECT_EQ(g1->lcode, "??");
    EXPECT_EQ(g1->network, "XX");
    EXPECT_EQ(g1->server, "host1");
    EXPECT_EQ(g1->srvType, "liss");
    EXPECT_EQ(g1->port, 4000);
    EXPECT_EQ(g1->timeout, 60);
    EXPECT_EQ(g1->sizeMb, 2500);
    EXPECT_EQ(g1->flash, 15);
    EXPECT_EQ(g1->timeShift, 0);

    const GroupSettings* g2 = settings.LoadGroup(2);
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(g2->station, "ST2");
    EXPECT_EQ(g2->server, "host2");
    EXPECT_EQ(g2->srvType, "isi");
    EXPECT_EQ(g2->port, 39136);
    EXPECT_EQ(g2->lcode, "00");
    EXPECT_EQ(g2->timeShift, -30);

    const GroupSettings* g3 = settings.LoadGroup(3);
    ASSERT_NE(g3, nullptr);
    EXPECT_EQ(g3->server, "host1");
    EXPECT_EQ(g3->srvType, "liss");
    EXPECT_EQ(g3->port, 4000);
    // Timeout, size and flash are inherited one by one, so GROUP3 replaces the 60 from [system]
    // with its own 5.
    EXPECT_EQ(g3->timeout, 5);
    // A key that is present but not numeric reads as 0 and does not fall back to the inherited
    // 2500. In the same way FLASH=0 below is a set value and replaces the 15.
    EXPECT_EQ(g3->sizeMb, 0);
    EXPECT_EQ(g3->flash, 0);

    // Groups are numbered from 1 to GROUPS, here 3, so numbers on either side give null.
    EXPECT_EQ(settings.LoadGroup(0), nullptr);
    EXPECT_EQ(settings.LoadGroup(4), nullptr);
    EXPECT_EQ(settings.LoadGroup(-1), nullptr);
}

// Neither section sets TIMEOUT, so the group ends up with the system default of 20. The second
// LoadGroup call shows that a group can be loaded again.
TEST_F(SettingsFiles, GroupTimeoutDefaultsToTwenty) {
    WriteFile(MainFile(), "[SYSTEM]\nGROUPS=1\n[GROUP1]\nSTATION=ST1\n");
    CSettings settings = Make();
    settings.LoadSystemSettings();
    ASSERT_NE(settings.LoadGroup(1), nullptr);
    EXPECT_EQ(settings.LoadGroup(1)->timeout, 20);
}

TEST_F(SettingsFiles, ParamAccessors) {
    WriteFile(MainFile(), kGroupsFile);
    CSettings settings = Make();
    std::string out = "unchanged";
    // The name is known before any load, so the call succeeds, but the value is still zero.
    EXPECT_TRUE(settings.GetSystemParam("groups", out)); // before loading: zero
    EXPECT_EQ(out, "0");
    settings.LoadSystemSettings();
    // Loads the three groups before GetGroupParam asks about them.
    for (int n = 1; n <= 3; ++n)
        settings.LoadGroup(n);

    struct Case {
        const char* name;
        const char* expected;
    } system[] = {{"Timeout", "60"},    {"GROUPS", "3"},    {"port", "4000"},
                  {"flash", "15"},      {"SizeMB", "2500"}, {"server", "host1"},
                  {"SRV_TYPE", "liss"}, {"mode", "detail"}, {"screen", "full"}};
    for (const Case& c : system) {
        out.clear();
        EXPECT_TRUE(settings.GetSystemParam(c.name, out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // CHAN and NETWORK are missing from GROUP2 but are valid names, so the call succeeds with an
    // empty string. TIMEOUT, SIZEMB and FLASH show the values inherited from [system].
    Case group2[] = {{"station", "ST2"},  {"CHAN", ""},         {"lcode", "00"},
                     {"server", "host2"}, {"srv_type", "isi"},  {"network", ""},
                     {"port", "39136"},   {"TIMEOUT", "60"},    {"sizemb", "2500"},
                     {"flash", "15"},     {"time_shift", "-30"}};
    for (const Case& c : group2) {
        // Starting from "x" proves that the accessor overwrites the string even when the value is
        // empty.
        out = "x";
        EXPECT_TRUE(settings.GetGroupParam(2, c.name, out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }

    // A failed lookup must leave the output alone, so one check after five calls covers them all.
    // "reconnect" is refused although SystemSettings has that field, and "stations" shows that the
    // whole name has to match.
    out = "unchanged";
    EXPECT_FALSE(settings.GetSystemParam("reconnect", out));
    EXPECT_FALSE(settings.GetSystemParam("", out));
    EXPECT_FALSE(settings.GetGroupParam(0, "station", out));
    EXPECT_FALSE(settings.GetGroupParam(4, "station", out));
    EXPECT_FALSE(settings.GetGroupParam(1, "stations", out));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(SettingsFiles, SystemLogLines) {
    WriteFile(MainFile(), kGroupsFile);
    {
        // The capture is created before the load because it redirects the log. Its block ends
        // before the second capture starts, so the ERROR run is counted in a directory of its own.
        test::LogCapture log("DEBUG");
        Make().LoadSystemSettings();
        const std::vector<std::string> expected = {
            "Default SERVER set to -> host1",
            "Default SRV_TYPE set to -> liss",
            "Default system MODE set to -> detail",
            "Default SCREEN set to -> full",
            "Default server PORT set to -> 4000",
            "Default FLASH timeout set to -> 15",
            "Default data TIMEOUT set to -> 60",
            "Default SIZEMB set to -> 2500",
            "Default data RECONNECT timeout set to -> 7",
            "Number of GROUPS in INI-file -> 3",
            "Load GROUPS parameters...",
        };
        EXPECT_EQ(log.Messages(), expected);
    }
    test::LogCapture log("ERROR");
    Make().LoadSystemSettings();
    // At level ERROR the group count is the one line of the eleven that still gets through.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Number of GROUPS in INI-file -> 3"});
}

// Counts of zero or less are returned as they are but create no table. Larger ones are cut to
// kMaxGroups, including 99999999999999, which does not fit an int and must not wrap to a small or
// negative number.
TEST_F(SettingsFiles, GroupCountOutOfRange) {
    struct Case {
        const char* groups;
        int expected;
        bool table;
    } cases[] = {
        {"0", 0, false},
        {"-3", -3, false},
        {"2147483647", kMaxGroups, true},
        {"99999999999999", kMaxGroups, true},
    };
    for (const Case& c : cases) {
        WriteFile(MainFile(), std::string("[SYSTEM]\nGROUPS=") + c.groups + "\n");
        // The messages are not read here; the capture sends the log of these loads to a temporary
        // directory.
        test::LogCapture log("ERROR");
        CSettings settings = Make();
        EXPECT_EQ(settings.LoadSystemSettings().groups, c.expected) << c.groups;
        EXPECT_EQ(settings.LoadGroup(1) != nullptr, c.table) << c.groups;
        EXPECT_EQ(settings.LoadGroup(kMaxGroups + 1), nullptr);
    }
}

TEST_F(SettingsFiles, BadSettingsFilesGiveDefaults) {
    // The fixed seed makes the 65536 noise bytes the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::string noise(1 << 16, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const std::string longValue(5000, 'v');
    // The long-value file must stay last: the checks after the loop read whatever file the loop
    // wrote last.
    const std::string cases[] = {
        noise,
        "[SYSTEM]\nGROUPS\nTIMEOUT\n[DATABASE]\nODBC\n",
        "[SYSTEM]\nSERVER=" + longValue + "\nTIMEOUT=45s\n[DATABASE]\nODBC=" + longValue + "\n",
    };
    for (const std::string& bytes : cases) {
        WriteFile(MainFile(), bytes);
        CSettings settings = Make();
        const DatabaseSettings db = settings.LoadDatabaseSettings();
        // These limits hold for any input: at most 1023 characters for ODBC and 511 for SERVER,
        // however long the line is.
        EXPECT_LE(db.odbc.size(), 1023u);
        const SystemSettings sys = settings.LoadSystemSettings();
        EXPECT_LE(sys.server.size(), 511u);
        EXPECT_GE(sys.groups, 0);
        for (int n = 1; n <= sys.groups; ++n)
            settings.LoadGroup(n);
    }
    // The long-value file: cut to the buffers, numbers read up to their garbage.
    CSettings settings = Make();
    // The value has 5000 characters, so the comparison proves that its beginning is kept and the
    // rest dropped.
    EXPECT_EQ(settings.LoadDatabaseSettings().odbc, longValue.substr(0, 1023));
    const SystemSettings sys = settings.LoadSystemSettings();
    EXPECT_EQ(sys.server, longValue.substr(0, 511));
    EXPECT_EQ(sys.timeout, 45);

    // INI= naming a directory: refused, and reading it gives the defaults.
    EXPECT_FALSE(settings.SetIniFile(root_.File("prog")));
    // The same object read 45 a moment ago. Getting 20 shows that the refused path was still taken
    // over and that nothing remains from the earlier load.
    EXPECT_EQ(settings.LoadSystemSettings().timeout, 20);
    EXPECT_EQ(settings.LoadDatabaseSettings().odbc, kFallbackOdbc);
}

} // namespace
} // namespace kel
