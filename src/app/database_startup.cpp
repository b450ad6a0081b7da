#include "app/database_startup.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/database_problems.h"
#include "build_settings.h"
#include "config/connection_text.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "store/sqlite_database_file.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// The comparison with this limit is strict: a loop of exactly 2000 MB skips the FOFF check, one of
// 2001 MB brings it on.
constexpr int kLargeLoopMb = 2000;

void LogStopped() {
    LogWriteF("KEL_Harvo (%s) stopped...", build::kVersion);
}

// Asks for the connection state first, because the path after a failed ALTER can arrive here with
// the connection already gone.
void DisconnectIfConnected(DataStore& store) {
    if (store.CheckConnection())
        store.Disconnect();
}

// The FOFF column check; returns false when start-up must stop.
bool CheckFoffColumn(DataStore& store, OperatorDialogs& dialogs) {
    std::string name, version;
    if (store.GetDbmsInfo(name, version) != StoreResult::kOk)
        name.clear();
    // SQLite keeps 64-bit integers in every integer column, whatever type it was declared
    // with: FOFF is wide already.
    if (EqualsIgnoreCase(name, "SQLite")) {
        LogWrite("DiskLoop > 2Gb, field FOFF (table FILELIST) is 64-bit in SQLite");
        return true;
    }
    const FoffColumnType wanted = FoffTypeFor(name);
    if (store.CheckColumnType("FILELIST", "FOFF", wanted.type))
        return true;
    LogWrite("DiskLoop > 2Gb, field FOFF (table FILELIST) is incompatible type...");
    if (!dialogs.AllowFoffColumnChange()) {
        DisconnectIfConnected(store);
        LogWrite("Field FOFF (table FILELIST) not modify...");
        LogStopped();
        return false;
    }
    // PostgreSQL changes a column's type with "alter column ... type ...".
    const std::string alterType =
        EqualsIgnoreCase(name, "PostgreSQL") ? "type " + wanted.type : wanted.type;
    if (!store.AlterColumnType("FILELIST", "FOFF", alterType, wanted.verb)) {
        LogWrite("ERROR: alter table statement failed");
        dialogs.Message("ERROR: alter table statement\r\nProgram terminated!");
        LogStopped();
        DisconnectIfConnected(store);
        return false;
    }
    const std::string done =
        FormatText("Field FOFF type (table FILELIST) set to %s", wanted.type.c_str());
    LogWrite(done);
    dialogs.Notice("ALTER TABLE", done);
    return true;
}

} // namespace

// Compares without regard to case, so "mysql" yields BIGINT and modify. SQLite has no row because
// CheckFoffColumn settles it before the lookup.
FoffColumnType FoffTypeFor(std::string_view dbmsName) {
    struct Entry {
        const char* dbms;
        const char* type;
        const char* verb;
    };
    static constexpr Entry kTable[] = {
        {"MySQL", "BIGINT", "modify"},
        {"ACCESS", "CURRENCY", "alter"},
        {"Microsoft SQL Server", "BIGINT", "alter"},
        {"Oracle", "INTEGER", "alter"},
        {"PostgreSQL", "INT8", "alter"},
    };
    for (const Entry& e : kTable) {
        if (EqualsIgnoreCase(dbmsName, e.dbms))
            return {e.type, e.verb};
    }
    return {"", "alter"};
}

bool HasLargeDiskLoop(const CSettings& settings) {
    // Runs before the groups are loaded, so it reads the settings file itself.
    const std::string& ini = settings.GetIniFile();
    const int groups =
        GetProfileInt(ini, settings_key::kSystemGroups.section, settings_key::kSystemGroups.key, 0);
    const int systemSizeMb =
        GetProfileInt(ini, settings_key::kSystemSizeMb.section, settings_key::kSystemSizeMb.key, 1);
    for (int n = 1; n <= std::min(groups, kMaxGroups); ++n) {
        const std::string section = GroupSection(n);
        if (GetProfileInt(ini, section, settings_key::kGroupSizeMb.key, systemSizeMb) >
            kLargeLoopMb)
            return true;
    }
    return false;
}

bool RunDatabaseStartup(DataStore& store, const CSettings& settings, const DatabaseSettings& db,
                        const SettingSources& sources, OperatorDialogs& dialogs) {
    const std::string line = ConnectionLine(db, sources);
    // Connecting would create the missing file, empty, and fail on its tables.
    if (const std::optional<std::string> missing = MissingSqliteFileError(db.odbc)) {
        LogWrite(*missing);
        LogWrite(line);
        LogStopped();
        dialogs.Message(*missing + "\r\nProgram terminated!!!");
        return false;
    }
    const bool connected = store.Connect();
    // Drivers that prepare on the server only at the first run connect without the
    // tables: a start that would fail at the first block stops here.
    const std::vector<std::string> missingTables = MissingTableErrors(store);
    if (!connected || !missingTables.empty()) {
        store.Disconnect();
        std::string reasons;
        for (const std::string& missing : missingTables) {
            LogWrite(missing);
            reasons += missing + "\r\n";
        }
        LogWrite("ERROR: in connect to database !!!");
        LogWrite(line);
        LogStopped();
        dialogs.Message(
            reasons +
            FormatText(
                "Couldn't connect to database:\r\nODBC=%s (%s)\r\nUSER=%s (%s)\r\nPASSWORD=%s "
                "(%s)\r\nProgram terminated!!!",
                MaskOdbcValue(db.odbc).c_str(), sources.odbc.c_str(), db.user.c_str(),
                sources.user.c_str(), MaskSecret(db.password).c_str(), sources.password.c_str()));
        return false;
    }
    LogWrite("Connected to database:");
    LogWrite(line);
    // The name table was learnt by Connect on this connection.
    store.SetOption("use_tend", db.useTend ? "1" : "0");
    LogWriteF("USE_TEND=%d (%s)", db.useTend ? 1 : 0, sources.useTend.c_str());
    // A database made before an index was added gets it now; without it the logger still
    // works, only slower as the table grows.
    store.CreateMissingIndexes();
    if (HasLargeDiskLoop(settings)) {
        LogWrite("DiskLoop > 2Gb, check field FOFF in table FILELIST...");
        return CheckFoffColumn(store, dialogs);
    }
    return true;
}

} // namespace kel
