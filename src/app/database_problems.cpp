/*
 * Checks an open store for the tables the logger needs and words each missing one for the
 * operator, naming the schema file by the database product.
 */
#include "app/database_problems.h"

#include "store/tables.h"
#include "util/text.h"

namespace kel {

std::vector<std::string> MissingTableErrors(DataStore& store) {
    std::string dbms, version;
    // An empty result therefore does not prove that the tables exist; RunDatabaseStartup tests the
    // result of Connect as well.
    if (store.GetDbmsInfo(dbms, version) != StoreResult::kOk)
        return {};
    // Any other product gets the literal <database> in the path.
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
