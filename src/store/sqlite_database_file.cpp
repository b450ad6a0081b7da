#include "store/sqlite_database_file.h"

#include <odbcinst.h>

#include <filesystem>
#include <system_error>

#include "config/connection_string.h"
#include "util/text.h"

namespace kel {

namespace {

// A key of the data source's entry in odbc.ini (the user's, then the system's); "" when
// there is none.
std::string DataSourceValue(const std::string& dsn, const char* key) {
    char value[1024] = {};
    SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini");
    return value;
}

// A driver is named as in odbcinst.ini ("SQLite3") or by its library's path.
bool IsSqliteDriver(std::string_view driver) {
    return ToUpper(driver).find("SQLITE") != std::string::npos;
}

} // namespace

std::optional<std::string> SqliteDatabaseFile(std::string_view odbc) {
    std::string dsn, driver, database;
    if (odbc.find('=') == std::string_view::npos) {
        dsn = std::string(odbc);
    } else {
        for (const ConnectionAttribute& a : ParseConnectionString(odbc)) {
            if (EqualsIgnoreCase(a.key, "DSN"))
                dsn = a.value;
            else if (EqualsIgnoreCase(a.key, "DRIVER"))
                driver = a.value;
            else if (EqualsIgnoreCase(a.key, "DATABASE"))
                database = a.value;
        }
    }
    // A connection string's own attributes beat the data source's.
    if (!dsn.empty()) {
        if (driver.empty())
            driver = DataSourceValue(dsn, "Driver");
        if (database.empty())
            database = DataSourceValue(dsn, "Database");
    }
    if (!IsSqliteDriver(driver) || database.empty() || database == ":memory:" ||
        StartsWithIgnoreCase(database, "file:"))
        return std::nullopt;
    return database;
}

std::optional<std::string> MissingSqliteFileError(std::string_view odbc) {
    const std::optional<std::string> file = SqliteDatabaseFile(odbc);
    std::error_code error;
    if (!file || std::filesystem::exists(*file, error) || error)
        return std::nullopt;
    const std::filesystem::path absolute = std::filesystem::absolute(*file, error);
    return FormatText("ERROR: SQLite database file not found (%s)!!!",
                      (error ? *file : absolute.lexically_normal().string()).c_str());
}

} // namespace kel
