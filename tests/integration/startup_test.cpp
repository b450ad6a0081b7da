// The logger's start-up as a process: INI choice, start lines, single instance,
// database parameters with the password masked.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/program_switches.h"
#include "app/startup.h"
#include "platform/instance_lock.h"
#include "platform/profile.h"
#include "support/db_backends.h"
#include "support/log_files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ReadLogs;
using test::RunProcess;
using test::TempDir;
using test::WriteFile;

// Runs the logger as a separate process inside a temporary directory and judges it by exit code,
// stderr and log files. WriteIni points the log of each settings file to the same LOG directory,
// so the logs of several runs in one test add up unless the test removes that directory in
// between.
class StartupTest : public ::testing::Test {
protected:
    // Writes a settings file whose log goes into the temporary directory.
    std::string WriteIni(const std::string& name, const std::string& extra = "") {
        // The extra text lands behind the LOG section: it must open with its own section header
        // unless its keys belong to LOG. Folders in the name must exist already.
        const std::string path = dir.File(name);
        WriteFile(path, "[LOG]\r\nDIR=" + dir.File("LOG") + "\r\nLEVEL=DEBUG\r\n" + extra);
        return path;
    }
    test::ProcessResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KEL_HARVO_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // The headless front-end answers on stderr, also in a desktop session.
        argv.push_back("--headless");
        // The temporary directory is also the working directory, so relative paths in the
        // arguments and default files are looked up there.
        return RunProcess(argv, dir.path().string());
    }
    std::string Logs() { return ReadLogs(dir.path() / "LOG"); }

    TempDir dir;
};

TEST_F(StartupTest, MissingOrOversizedIniFileIsReportedOnStderrAndNothingIsLogged) {
    const std::string missing = dir.File("missing.ini");
    // A settings file whose log would go into the directory, made too large by a comment.
    const std::string oversized = WriteIni("oversized.ini");
    // Growing a file this way fills it with zero bytes, and the valid LOG section stays at its
    // start. The size is one byte over the limit: 16777216 + 1 = 16777217, the number in the
    // expected message.
    fs::resize_file(oversized, kMaxProfileFileBytes + 1);
    const struct {
        std::string ini;
        std::string error;
    } cases[] = {
        {missing, "ERROR: Не найден файл настройки (INI=" + missing + ")!!!"},
        {oversized, "ERROR: Settings file too large (INI=" + oversized +
                        ", 16777217 bytes, at most 16777216)!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const auto result = Run({"INI=" + c.ini});
        EXPECT_EQ(result.exitCode, kExitStartupFailed);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        // The oversized file does name this directory, so its absence shows that the settings were
        // not applied before the size was refused.
        EXPECT_FALSE(fs::exists(dir.path() / "LOG"));
    }
}

TEST_F(StartupTest, LogsStartLinesSettingsAndStopLine) {
    const std::string ini = WriteIni("site.ini", "[DATA]\r\nDIR=" + dir.File("DATA") + "\r\n");
    // Two settings files are given, the first with a lower-case key. The log must name the first:
    // the key is matched without regard to case and the earlier argument wins. The second file
    // does not even exist.
    const auto result = Run({"ini=" + ini, "INI=" + dir.File("ignored.ini")});
    // Start-up still fails further on in this set-up. The stop line is expected all the same, so a
    // failed start has to pass through the normal end of the log.
    EXPECT_EQ(result.exitCode, kExitStartupFailed);
    const std::string logs = Logs();
    // Each line is searched from the start of the log, so this checks that the lines are present,
    // not their order.
    for (const std::string& line : std::vector<std::string>{
             "#[KEL_Harvo] KEL_Harvo (v.20170727) started...#\r\n",
             "#[KEL_Harvo] Use INI-file(cmd line): " + ini + "#\r\n",
             "#[KEL_Harvo] LOG level set to DEBUG#\r\n",
             "#[KEL_Harvo] DIR=" + dir.File("DATA") + " (local ini)#\r\n",
             "#[KEL_Harvo] KEL_Harvo (v.20170727) stopped...#\r\n",
         })
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
}

TEST_F(StartupTest, SecondCopyWithTheSameIniIsRefusedAnotherIniStarts) {
    const std::string ini = WriteIni("site.ini");
    const std::string other = WriteIni("other.ini");
    // The running copy: the same lock a logger on this INI path takes.
    std::string refusal;
    // The test process itself plays the running copy. The optional has to stay in scope until the
    // last Run, as it is what holds the lock.
    std::optional<InstanceLock> running = InstanceLock::Acquire(InstanceLockPath(ini), refusal);
    ASSERT_TRUE(running.has_value());

    const auto refused = Run({"INI=" + ini});
    EXPECT_EQ(refused.exitCode, kExitStartupFailed);
    EXPECT_NE(
        refused.err.find("ERROR: Нельзя запускать вторую копию программы (INI=" + ini + ")!!!"),
        std::string::npos)
        << refused.err;
    std::string logs = Logs();
    EXPECT_NE(logs.find("ERROR: Run another copy of KEL_Harvo (INI=" + ini + ")!!!#\r\n"),
              std::string::npos)
        << logs;
    // A DIR= line is logged with the settings, which come after the instance check. Its absence
    // shows that the refused copy went no further; other tests here use the same sign.
    EXPECT_EQ(logs.find("DIR="), std::string::npos) << "a refused copy must stop before step 7";

    const auto started = Run({"INI=" + other});
    logs = Logs();
    EXPECT_EQ(started.err.find("Нельзя"), std::string::npos) << started.err;
    // Both settings files log into the same directory, and the check above found no DIR= there, so
    // this one can only come from the second run.
    EXPECT_NE(logs.find("DIR="), std::string::npos) << logs;
}

TEST_F(StartupTest, OneInstancePerSettingsFileHoweverItIsSpelt) {
    // Long paths sharing their first 3 and last 20 characters: one short INI name.
    fs::create_directories(dir.path() / "north/station/kel");
    fs::create_directories(dir.path() / "south/station/kel");
    const std::string north = WriteIni("north/station/kel/site.ini");
    const std::string south = WriteIni("south/station/kel/site.ini");
    // Precondition of the last case: with equal short names, the south file can only start if the
    // lock depends on more than the short name.
    ASSERT_EQ(ShortIniName(north), ShortIniName(south));
    fs::create_symlink(north, dir.path() / "link.ini");
    std::string refusal;
    std::optional<InstanceLock> running = InstanceLock::Acquire(InstanceLockPath(north), refusal);
    ASSERT_TRUE(running.has_value());

    struct Case {
        std::string ini;
        bool refused;
    };
    // A relative INI= path counts from the current directory.
    const Case cases[] = {
        {fs::relative(north, dir.path()).string(), true},
        {dir.File("link.ini"), true},
        {south, false},
    };
    // The running copy locked the north file by its full path. The relative spelling and the
    // symbolic link lead to that file and must be refused; the south file is another one and must
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // All cases log into this directory; without the removal, a DIR= line of one run could be
        // taken for the next one's.
        fs::remove_all(dir.path() / "LOG");
        const auto result = Run({"INI=" + c.ini});
        const std::string refusal = "ERROR: Нельзя запускать вторую копию программы (INI=";
        // Only the text up to INI= is compared, so the check does not depend on how the message
        // spells the path. Both expectations turn on the same flag: refused means the message and
        // no DIR= line.
        EXPECT_EQ(result.err.find(refusal) != std::string::npos, c.refused) << result.err;
        EXPECT_EQ(Logs().find("DIR=") == std::string::npos, c.refused) << Logs();
    }
}

TEST_F(StartupTest, UsageVersionAndUnknownOptionsAnswerAtOnceAndTouchNothingOnDisk) {
    // The default settings file lies in the working directory, where a normal start would find it
    // and open its log. If an option were handled only after that, the LOG directory would give it
    // away.
    WriteIni("KEL_Harvo.ini");
    const struct {
        std::string word;
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"--version", 0, "kel_harvo " KEL_PROJECT_VERSION " (v.20170727)\n", ""},
        {"-V", 0, "kel_harvo " KEL_PROJECT_VERSION " (v.20170727)\n", ""},
        {"--help", 0, UsageText(), ""},
        {"-h", 0, UsageText(), ""},
        {"--versions", 1, "", "kel_harvo: unknown option \"--versions\"\n" + UsageText()},
        {"-stop", 1, "", "kel_harvo: unknown option \"-stop\"\n" + UsageText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto result = Run({c.word});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // Neither the log directory of the settings file nor ./LOG, ./DATA or a lock.
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            made.push_back(entry.path().filename().string());
        // Comparing the whole listing catches any new entry, whatever its name, and also the loss
        // of the settings file.
        EXPECT_EQ(made, std::vector<std::string>{"KEL_Harvo.ini"});
    }
}

TEST_F(StartupTest, RelativeIniAndTheDefaultFileAreFoundInTheCurrentDirectory) {
    // The program's directory holds neither file: only the current directory can.
    ASSERT_FALSE(fs::exists(fs::path(KEL_HARVO_BINARY).parent_path() / "site.ini"));
    // Without these two checks a file beside the program could satisfy the test even if the
    // current directory were not searched.
    ASSERT_FALSE(fs::exists(fs::path(KEL_HARVO_BINARY).parent_path() / "KEL_Harvo.ini"));
    const struct {
        std::string file;
        std::vector<std::string> args;
        std::string used;
    } cases[] = {
        {"site.ini", {"INI=site.ini"}, "Use INI-file(cmd line): site.ini#"},
        {"KEL_Harvo.ini", {}, "Use INI-file: ./KEL_Harvo.ini#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(dir.path() / "LOG");
        WriteIni(c.file);
        const auto result = Run(c.args);
        // Removed before the next round, so that each run finds just the file its case is about.
        fs::remove(dir.File(c.file));
        EXPECT_EQ(result.err.find("Не найден"), std::string::npos) << result.err;
        // The log shows the name as it was found: as typed for INI=site.ini, with ./ in front for
        // the default file.
        EXPECT_NE(Logs().find(c.used), std::string::npos) << Logs();
    }
}

// The abstract unix socket name a running copy once held (64-bit FNV-1a of the resolved
// settings path): anyone could bind it first.
std::string FormerAbstractLockName(const std::string& ini) {
    // Start value and multiplier of 64-bit FNV-1a. The byte is mixed in before the multiplication;
    // the other order would be plain FNV-1 and give another name.
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : fs::weakly_canonical(ini).string()) {
        // The cast matters for bytes above 0x7F, as in Cyrillic paths: where char is signed, 0xD0
        // would widen to 0xFFFFFFFFFFFFFFD0 and change the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return FormatText("KEL_Harvo_Mutex_%016" PRIx64, hash);
}

TEST_F(StartupTest, AnotherProcessHoldingTheFormerAbstractLockNameDoesNotStopTheLogger) {
    const std::string ini = WriteIni("site.ini");
    // A process of another user where the tests run as root, else one of this user.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    // Worked out before the fork, so the child only has to copy the finished text.
    const std::string name = FormerAbstractLockName(ini);
    // The child reports through this pipe once it has tried to bind the name. The logger is
    // started only after that, so the name is surely taken when it runs.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        char byte = '1';
        // The group has to be given up first: once the user is changed, the process may no longer
        // change its group.
        if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            byte = 'u';
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed, and the zero left in the first byte of sun_path is what makes the
        // name an abstract one on Linux. The text therefore starts at the second byte.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // For an abstract name the length counts, not a closing zero: 2 + 1 + 32 = 35 bytes here.
        // Passing the size of the whole structure would make the trailing zeros part of the name
        // and bind a different one.
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (byte == '1' && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            byte = 'b';
        (void)!write(ready[1], &byte, 1);
        // Keeps the socket open, and with it the name, until the parent kills the child. _exit
        // then serves if a handled signal ends the pause: the child must not run on into the test
        // program.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child dies
    // without reporting, instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1') << "u: no setuid, b: bind failed";

    const auto result = Run({"INI=" + ini});
    kill(squatter, SIGKILL);
    // The child is ended and collected before the results are checked, so a failed expectation
    // leaves no process behind.
    waitpid(squatter, nullptr, 0);
    close(ready[0]);
    EXPECT_EQ(result.err.find("Нельзя"), std::string::npos) << result.err;
    EXPECT_NE(Logs().find("DIR="), std::string::npos) << Logs();
}

TEST_F(StartupTest, LinkPlantedAsTheLockFileIsRefusedAndNotFollowed) {
    const std::string ini = WriteIni("site.ini");
    WriteFile(dir.File("victim"), "keep me");
    // The lock file's name is the settings path plus .lock, so the link stands exactly where the
    // logger wants its lock.
    fs::create_symlink(dir.File("victim"), ini + ".lock");
    const auto result = Run({"INI=" + ini});
    EXPECT_EQ(result.exitCode, kExitStartupFailed);
    const std::string line =
        "ERROR: Lock file (" + ini + ".lock) cannot be used: it is a symbolic link!!!";
    // The same sentence must reach stderr and the log, where the log's own line end follows it.
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    const std::string logs = Logs();
    EXPECT_NE(logs.find(line + "#\r\n"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("DIR="), std::string::npos) << logs;
    // Opening the link for writing could have emptied or changed the file behind it; its content
    // shows that this did not happen.
    EXPECT_EQ(test::ReadFile(dir.File("victim")), "keep me");
}

TEST_F(StartupTest, PasswordNeverAppearsInTheLogOrOnStderr) {
    const std::string ini =
        WriteIni("site.ini", "[DATABASE]\r\nODBC=Driver=SQLite3;Database=x.db;PWD=odbcSecret9\r\n"
                             "USER=station\r\nPASSWORD=iniSecret7\r\n");
    // Three secrets take three ways in: inside the ODBC string, as PASSWORD in the settings file,
    // and as PASSWORD on the command line in the second run. Both runs write to one LOG directory,
    // so one search of the logs covers them all.
    const auto fromIni = Run({"INI=" + ini});
    const auto fromCmd = Run({"INI=" + ini, "PASSWORD=cmdSecret5"});
    const std::string logs = Logs();
    for (const char* secret : {"odbcSecret9", "iniSecret7", "cmdSecret5"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        EXPECT_EQ(fromIni.err.find(secret), std::string::npos) << secret;
        EXPECT_EQ(fromCmd.err.find(secret), std::string::npos) << secret;
    }
    // An empty log would pass the checks above. These lines make sure that the parameters were
    // logged, with *** in place of the value and the source behind it.
    EXPECT_NE(logs.find("PASSWORD=*** (local ini)"), std::string::npos) << logs;
    EXPECT_NE(logs.find("PASSWORD=*** (cmd line)"), std::string::npos) << logs;
    EXPECT_NE(logs.find("PWD=*** ("), std::string::npos) << logs;
}

TEST_F(StartupTest, LogDirectoryThatCannotBeMadeLeavesTheLogOffAndStartupGoesOn) {
    // A regular file stands where a directory is needed, so creating LOG below it fails even for
    // root, which a mere lack of permission would not ensure.
    WriteFile(dir.File("file"), "not a directory");
    const std::string ini = dir.File("site.ini");
    WriteFile(ini, "[LOG]\r\nDIR=" + dir.File("file") + "/LOG\r\n");
    const auto result = Run({"INI=" + ini, "ODBC=NoSuchDataSource"});
    // Without a log it still went on to the database connection.
    EXPECT_EQ(result.exitCode, kExitStartupFailed);
    EXPECT_NE(result.err.find("Couldn't connect to database:\nODBC=NoSuchDataSource (cmd line)"),
              std::string::npos)
        << result.err;
}

// The SQLite driver creates a file it is pointed at: a wrong path would leave an empty
// database behind and fail on its tables. Both programs name the file instead, and the
// tables an existing file lacks.
TEST_F(StartupTest, MissingSqliteFileOrTablesAreNamedOnStderrAndNoFileIsMade) {
    const std::string none = dir.File("none.db");
    // Two data sources: KelMissing points to a file that does not exist, KelEmpty to one of zero
    // bytes, which SQLite opens as a database without tables.
    WriteFile(dir.File("odbc.ini"), "[KelMissing]\nDriver=SQLite3\nDatabase=" + none +
                                        "\n[KelEmpty]\nDriver=SQLite3\n"
                                        "Database=" +
                                        dir.File("empty.db") + "\n");
    WriteFile(dir.File("empty.db"), "");
    // unixODBC takes the user's data sources from the file named here. The variable is set in the
    // test process for the programs it starts and is removed again at the end of the test.
    ASSERT_EQ(setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1), 0);
    const std::string missingFile = "ERROR: SQLite database file not found (" + none + ")!!!\n";
    const std::string missingTables =
        "ERROR: Table FILELIST not found in the database (db/sqlite/schema.sql creates it)!!!\n"
        "ERROR: Table SITECHAN not found in the database (db/sqlite/schema.sql creates it)!!!\n";
    const struct {
        std::string odbc;
        std::string reason;
    } cases[] = {
        {"Driver=SQLite3;Database=" + none, missingFile},
        // Relative to the current directory, where the driver would create it.
        {"Driver={SQLite3};Database=none.db;JournalMode=WAL", missingFile},
        {"KelMissing", missingFile},
        {"DSN=KelMissing;Timeout=1000", missingFile},
        {"KelEmpty", missingTables},
    };
    const std::string ini = WriteIni("site.ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.odbc);
        const auto logger = Run({"INI=" + ini, "ODBC=" + c.odbc});
        EXPECT_EQ(logger.exitCode, kExitStartupFailed);
        // Only the beginning is compared, so further text may follow the reason on stderr.
        EXPECT_TRUE(logger.err.starts_with(c.reason)) << logger.err;
        EXPECT_EQ(logger.err.find('\r'), std::string::npos) << "stderr lines end in LF";
        // The log is searched for the first line of the reason alone, as its lines end in # and CR
        // LF, not in a bare LF. For KelEmpty that is the line about FILELIST.
        EXPECT_NE(Logs().find(c.reason.substr(0, c.reason.find('\n')) + "#\r\n"), std::string::npos)
            << Logs();
#ifdef KEL_EXTRACT_BINARY
        const auto extract =
            RunProcess({KEL_EXTRACT_BINARY, "ODBC=" + c.odbc, "DATA=" + dir.File("DATA"),
                        "--station", "ABC", "--channel", "BHZ", "--day", "2017-07-27"},
                       dir.path().string());
        EXPECT_EQ(extract.exitCode, 2);
        EXPECT_TRUE(
            extract.err.starts_with("kel_extract: " + c.reason.substr(0, c.reason.find('\n') + 1)))
            << extract.err;
#endif
        // Checked after both programs have run, in each case: the driver would have created the
        // file at the first connection.
        EXPECT_FALSE(fs::exists(none));
    }
    unsetenv("ODBCINI");
}

TEST_F(StartupTest, ConnectsToTheDatabaseLogsUseTendAndDisconnectsAtTheStop) {
    // The schema is loaded but no rows are added, so the connection succeeds and the missing
    // groups are what ends the start-up.
    test::TestDatabase db(test::Backend::kSqlite, dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    const std::string ini = WriteIni("site.ini", "[DATABASE]\r\nODBC=" + db.odbc() + "\r\n");
    const auto result = Run({"INI=" + ini, "-USE_TEND"});
    EXPECT_EQ(result.exitCode, kExitStartupFailed);
    const std::string logs = Logs();
    // Moves behind each line found, so the lines must appear in this order. The ASSERT in the loop
    // is needed because a search that failed gives no position to go on from.
    size_t at = 0;
    for (const std::string& line : std::vector<std::string>{
             "#[KEL_Harvo] Connected to database:#\r\n",
             "#[KEL_Harvo] ODBC=" + db.odbc() +
                 " (local ini) / USER=KEL (KEL.ini) / PASSWORD=*** (KEL.ini)#\r\n",
             "#[KEL_Harvo] USE_TEND=1 (cmd line)#\r\n",
             // No GROUPS: the group loading stops start-up after the database part.
             "#[KEL_Harvo] ERROR: in Load groups...#\r\n",
             "#[KEL_Harvo] KEL_Harvo (v.20170727) stopped...#\r\n",
         }) {
        const size_t found = logs.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logs;
        at = found + line.size();
    }
}

} // namespace
} // namespace kel
