#include "app/database_problems.h"

#include <filesystem>
#include <system_error>

#include "store/sqlite_database_file.h"
#include "store/tables.h"
#include "util/text.h"

namespace kel {

std::optional<std::string> MissingSqliteFileError(std::string_view odbc) {
    const std::optional<std::string> file = SqliteDatabaseFile(odbc);
    std::error_code error;
    if (!file || std::filesystem::exists(*file, error) || error)
        return std::nullopt;
    const std::filesystem::path absolute = std::filesystem::absolute(*file, error);
    return FormatText("ERROR: SQLite database file not found (%s)!!!",
                      (error ? *file : absolute.lexically_normal().string()).c_str());
}

std::vector<std::string> MissingTableErrors(DataStore& store) {
    std::string dbms, version;
    if (store.GetDbmsInfo(dbms, version) != StoreResult::kOk)
        return {};
    const char* schema = EqualsIgnoreCase(dbms, "SQLite")       ? "db/sqlite/schema.sql"
                         : EqualsIgnoreCase(dbms, "PostgreSQL") ? "db/postgresql/schema.sql"
                                                                : "db/<database>/schema.sql";
    std::vector<std::string> errors;
    for (const TableId table : {TableId::kFilelist, TableId::kSitechan})
        if (store.GetTables().Missing(table))
            errors.push_back(
                FormatText("ERROR: Table %s not found in the database (%s creates it)!!!",
                           store.GetTables().Name(table).c_str(), schema));
    return errors;
}

} // namespace kel
