// The database steps of start-up: connect, use_tend and the FOFF column check,
// against SQLite and PostgreSQL, with the operator's answers recorded.
#include <gtest/gtest.h>

#include "app/database_startup.h"
#include "config/settings.h"
#include "support/db_backends.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kel::test {
namespace {

// Stands in for the operator: keeps what it is told for later checks and answers the column
// question with allow. That is false until a test sets it, so a refusal is the default.
class RecordingDialogs : public OperatorDialogs {
public:
    void Message(std::string_view text) override { messages.emplace_back(text); }
    void Notice(std::string_view caption, std::string_view text) override {
        // Caption and text are joined by a bar so that one string comparison checks both.
        notices.push_back(std::string(caption) + "|" + std::string(text));
    }
    bool AllowFoffColumnChange() override {
        // Counted whatever the answer, so that a test can tell a refusal from a question that was
        // never put.
        ++asked;
        return allow;
    }
    bool allow = false;
    int asked = 0;
    std::vector<std::string> messages;
    std::vector<std::string> notices;
};

class DatabaseStartupTest : public ::testing::TestWithParam<Backend> {
protected:
    // Builds a new database with the full schema and a settings file of two groups, then fills the
    // connection values in both places that Run reads: dbSettings_ and the store's own options.
    // Call it before Run; a test that wants other values changes them in between.
    void Prepare(int sizeMb) {
        db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
        ASSERT_TRUE(db_->ok()) << db_->error();
        ASSERT_EQ(db_->LoadSchema(), "");
        const std::string ini = dir_.File("KEL_Harvo.ini");
        // Only the second group takes sizeMb while the first stays at 10, so a large size is
        // noticed only if the look goes past the first group.
        WriteFile(ini, "[SYSTEM]\r\nGROUPS=2\r\n[GROUP1]\r\nSIZEMB=10\r\n[GROUP2]\r\nSIZEMB=" +
                           std::to_string(sizeMb) + "\r\n");
        settings_ = std::make_unique<CSettings>(std::vector<std::string>{dir_.File("kel_harvo")});
        ASSERT_TRUE(settings_->SetIniFile(ini));
        dbSettings_.odbc = db_->odbc();
        dbSettings_.user = db_->user();
        dbSettings_.password = db_->password();
        dbSettings_.dataDir = dir_.File("DATA");
        dbSettings_.useTend = true;
        // The one shared source is the third, which the failed connection shows as "(KEL.ini)"
        // behind the masked password; USE_TEND is logged with "(local ini)".
        sources_ = {kSourceLocalIni, kSourceLocalIni, kSourceSharedIni, kSourceLocalIni,
                    kSourceLocalIni};
        store_.SetOption("data", dbSettings_.dataDir);
        store_.SetOption("odbc", dbSettings_.odbc);
        store_.SetOption("user", dbSettings_.user);
        store_.SetOption("password", dbSettings_.password);
    }

    // True when start-up may go on, false when the program has to stop.
    bool Run() { return RunDatabaseStartup(store_, *settings_, dbSettings_, sources_, dialogs_); }

    // Declared first and so destroyed last: the database and the settings are made from paths in
    // it.
    TempDir dir_;
    LogCapture log_{""};
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<CSettings> settings_;
    DatabaseSettings dbSettings_;
    SettingSources sources_;
    DataStore store_;
    RecordingDialogs dialogs_;
};

// 2000 itself does not count as large: the FOFF check starts above it, which is why the tests
// below use 2001.
TEST_P(DatabaseStartupTest, ConnectsAndSkipsTheCheckUpTo2000Mb) {
    Prepare(2000);
    EXPECT_TRUE(Run());
    EXPECT_TRUE(store_.CheckConnection());
    EXPECT_TRUE(store_.UseTend());
    EXPECT_EQ(dialogs_.asked, 0);
    const std::string log = log_.Text();
    EXPECT_NE(log.find("Connected to database:"), std::string::npos);
    EXPECT_NE(log.find("USE_TEND=1 (local ini)"), std::string::npos);
    EXPECT_EQ(log.find("DiskLoop > 2Gb"), std::string::npos);
    // The password stays out of the log of a successful start too.
    EXPECT_EQ(log.find(db_->password()), std::string::npos);
}

TEST_P(DatabaseStartupTest, FailedConnectionStopsWithTheMaskedBox) {
    Prepare(10);
    // Changed in the store and in dbSettings_ alike, so that both hold the same wrong password
    // when Run is called.
    store_.SetOption("password", "wrong-secret");
    dbSettings_.password = "wrong-secret";
    // SQLite takes no password: a directory where the file should be fails it.
    if (GetParam() == Backend::kSqlite) {
        dbSettings_.odbc = "Driver=SQLite3;Database=" + dir_.File("");
        store_.SetOption("odbc", dbSettings_.odbc);
    }
    EXPECT_FALSE(Run());
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_TRUE(dialogs_.messages[0].starts_with("Couldn't connect to database:\r\nODBC="));
    // The box names where the password came from but shows three asterisks in its place; the log
    // is searched for the plain text further down.
    EXPECT_NE(dialogs_.messages[0].find("\r\nPASSWORD=*** (KEL.ini)\r\nProgram "
                                        "terminated!!!"),
              std::string::npos);
    const std::string log = log_.Text();
    EXPECT_NE(log.find("ERROR: in connect to database !!!"), std::string::npos);
    EXPECT_NE(log.find("KEL_Harvo (v.20170727) stopped..."), std::string::npos);
    EXPECT_EQ(log.find("wrong-secret"), std::string::npos);
}

TEST_P(DatabaseStartupTest, MissingTablesAreNamedWithTheSchemaFileThatCreatesThem) {
    const std::string schema =
        GetParam() == Backend::kSqlite ? "db/sqlite/schema.sql" : "db/postgresql/schema.sql";
    const struct {
        const char* drop;
        std::vector<std::string> missing;
    } cases[] = {
        {"DROP TABLE FILELIST", {"FILELIST"}},
        {"DROP TABLE SITECHAN", {"SITECHAN"}},
        {"DROP TABLE FILELIST; DROP TABLE SITECHAN", {"FILELIST", "SITECHAN"}},
    };
    // One fixture serves all the cases, so each clears the messages and builds its database anew;
    // otherwise the table dropped by one case would still be missing in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        dialogs_.messages.clear();
        Prepare(10);
        ASSERT_EQ(db_->Exec(c.drop), "");
        EXPECT_FALSE(Run());
        std::string reasons;
        // One line for each missing table, FILELIST before SITECHAN, and all of them ahead of the
        // connection text in a single box.
        for (const std::string& table : c.missing)
            reasons += "ERROR: Table " + table + " not found in the database (" + schema +
                       " creates it)!!!\r\n";
        ASSERT_EQ(dialogs_.messages.size(), 1u);
        EXPECT_TRUE(dialogs_.messages[0].starts_with(reasons + "Couldn't connect to database:"))
            << dialogs_.messages[0];
        // Cut at the first carriage return, so that the first reason is looked for without its
        // line end.
        EXPECT_NE(log_.Text().find(reasons.substr(0, reasons.find('\r'))), std::string::npos);
        // Released here because the assignment in Prepare would build the new database first and
        // only then destroy the old one.
        db_.reset();
    }
}

TEST_P(DatabaseStartupTest, RefusedFoffChangeStops) {
    Prepare(2001);
    if (GetParam() == Backend::kSqlite) {
        // SQLite's FOFF is 64-bit in any case: nothing is asked, so nothing refused.
        EXPECT_TRUE(Run());
        EXPECT_EQ(dialogs_.asked, 0);
        return;
    }
    // The schema creates a column that is wide enough, so it is narrowed first to give the check
    // something to object to.
    ASSERT_EQ(db_->Exec("alter table FILELIST alter column FOFF type INT4"), "");
    EXPECT_FALSE(Run());
    EXPECT_EQ(dialogs_.asked, 1);
    // A refusal leaves no open connection behind, although connecting had succeeded.
    EXPECT_FALSE(store_.CheckConnection());
    const std::string log = log_.Text();
    EXPECT_NE(log.find("DiskLoop > 2Gb, check field FOFF in table FILELIST..."), std::string::npos);
    EXPECT_NE(log.find("DiskLoop > 2Gb, field FOFF (table FILELIST) is incompatible type..."),
              std::string::npos);
    EXPECT_NE(log.find("Field FOFF (table FILELIST) not modify..."), std::string::npos);
    EXPECT_NE(log.find("KEL_Harvo (v.20170727) stopped..."), std::string::npos);
}

// With the operator's consent PostgreSQL gets its INT4 column changed to INT8 and start-up goes
// on, with exactly one notice of it.
TEST_P(DatabaseStartupTest, AllowedFoffChangeWidensTheColumnWhereTheDatabaseKnowsHow) {
    Prepare(2001);
    dialogs_.allow = true;
    if (GetParam() == Backend::kPostgres) {
        ASSERT_EQ(db_->Exec("alter table FILELIST alter column FOFF type INT4"), "");
        EXPECT_TRUE(Run());
        EXPECT_EQ(
            dialogs_.notices,
            std::vector<std::string>{"ALTER TABLE|Field FOFF type (table FILELIST) set to INT8"});
        // Asks the database itself, since the notice alone would not prove that the column was
        // changed.
        EXPECT_TRUE(store_.CheckColumnType("FILELIST", "FOFF", "INT8"));
    } else {
        // SQLite's integers are 64-bit whatever the declared type: nothing to change.
        EXPECT_TRUE(Run());
        EXPECT_EQ(dialogs_.asked, 0);
        EXPECT_TRUE(dialogs_.messages.empty());
        EXPECT_TRUE(dialogs_.notices.empty());
    }
}

// The column as the schema creates it passes the check, so the check is logged but leads to no
// question on either database.
TEST_P(DatabaseStartupTest, WideFoffAlreadyInPlaceAsksNothing) {
    Prepare(4000);
    EXPECT_TRUE(Run());
    EXPECT_EQ(dialogs_.asked, 0);
    EXPECT_TRUE(store_.CheckConnection());
    const std::string log = log_.Text();
    EXPECT_NE(log.find("DiskLoop > 2Gb, check field FOFF in table FILELIST..."), std::string::npos);
    EXPECT_EQ(log.find("incompatible type"), std::string::npos);
    // Compares two truth values: the line about SQLite's 64-bit field must be there on SQLite and
    // must be absent on PostgreSQL.
    EXPECT_EQ(log.find("DiskLoop > 2Gb, field FOFF (table FILELIST) is 64-bit in SQLite") !=
                  std::string::npos,
              GetParam() == Backend::kSqlite);
}

// Runs every DatabaseStartupTest once per database, with the backend's name as the suffix of the
// test name.
INSTANTIATE_TEST_SUITE_P(Db, DatabaseStartupTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// The type and the verb for changing FOFF depend on the product name. SQLite's type is empty
// because there is nothing to change, which fits the tests above where no question is asked.
TEST(FoffTypeTest, ProductNamesIgnoreCase) {
    EXPECT_EQ(FoffTypeFor("mysql").type, "BIGINT");
    EXPECT_EQ(FoffTypeFor("mysql").verb, "modify");
    EXPECT_EQ(FoffTypeFor("ACCESS").type, "CURRENCY");
    EXPECT_EQ(FoffTypeFor("Microsoft SQL Server").type, "BIGINT");
    EXPECT_EQ(FoffTypeFor("oracle").type, "INTEGER");
    EXPECT_EQ(FoffTypeFor("PostgreSQL").type, "INT8");
    EXPECT_EQ(FoffTypeFor("SQLite").type, "");
    EXPECT_EQ(FoffTypeFor("SQLite").verb, "alter");
}

// A group's own SIZEMB goes before the one in [SYSTEM], which serves groups that have none: 2100
// in [SYSTEM] counts for a group without a size, but not for one that sets 5. Sections beyond
// GROUPS are ignored, so 4000 in [GROUP2] does not count with GROUPS=1, and without GROUPS there
// is no group to be large.
TEST(HasLargeDiskLoopTest, ReadsTheSettingsFileBeforeAnyGroupIsLoaded) {
    struct Case {
        const char* ini;
        bool expected;
    } cases[] = {
        {"[SYSTEM]\nGROUPS=2\n[GROUP1]\nSIZEMB=10\n[GROUP2]\nSIZEMB=2001\n", true},
        {"[SYSTEM]\nGROUPS=2\n[GROUP1]\nSIZEMB=10\n[GROUP2]\nSIZEMB=2000\n", false},
        {"[SYSTEM]\nGROUPS=1\nSIZEMB=2100\n[GROUP1]\nSTATION=ABC\n", true},
        {"[SYSTEM]\nGROUPS=1\nSIZEMB=2100\n[GROUP1]\nSIZEMB=5\n", false},
        {"[SYSTEM]\nGROUPS=1\n[GROUP2]\nSIZEMB=4000\n", false},
        {"[SYSTEM]\nSIZEMB=4000\n", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string ini = dir.File("KEL_Harvo.ini");
        WriteFile(ini, c.ini);
        CSettings settings({dir.File("kel_harvo")});
        ASSERT_TRUE(settings.SetIniFile(ini));
        EXPECT_EQ(HasLargeDiskLoop(settings), c.expected) << c.ini;
    }
}

} // namespace
} // namespace kel::test
