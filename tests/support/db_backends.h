// The two databases every storage test runs against: SQLite through the "SQLite3"
// ODBC driver (a file in the test's directory) and PostgreSQL through "PostgreSQL
// Unicode" (the shared throw-away cluster, emptied for each test).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_store.h"
#include "store/odbc_handle.h"
#include "support/temp_dir.h"

namespace kel::test {

enum class Backend { kSqlite, kPostgres };

// "SQLite" or "PostgreSQL", for test names.
const char* BackendName(Backend backend);
// Lets test output name the backend.
inline void PrintTo(Backend backend, std::ostream* os) {
    *os << BackendName(backend);
}

// One FILELIST row as the tests read it back.
struct IndexRow {
    std::string sta;
    std::string ch;
    std::optional<std::string> lcode;
    double tbegin = 0;
    double tqty = 0;
    double sps = 0;
    std::optional<double> tend;
    int64_t foff = 0;
    std::string cpath;
    std::string creater;
};

using TextRow = std::vector<std::optional<std::string>>;

class TestDatabase {
public:
    // An empty database of backend; the SQLite file lives in dir.
    TestDatabase(Backend backend, const TempDir& dir);
    ~TestDatabase();

    // False (with the reason in error()) when the backend is not available here.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    Backend backend() const { return backend_; }

    // The ODBC value (a connection string without credentials), user and password.
    const std::string& odbc() const { return odbc_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // Runs the ';'-separated statements (comment lines skipped); returns "" or the
    // first failing statement with its diagnostic.
    std::string Exec(std::string_view sql);
    // Runs db/<backend>/schema.sql of the source tree.
    std::string LoadSchema();
    // Returns the rows of a query as texts (nullopt for null).
    std::vector<TextRow> Query(std::string_view sql);
    // Every FILELIST row, ordered by TBEGIN and FOFF.
    std::vector<IndexRow> ReadIndex();

    // Sets odbc, user, password and data on store and connects it.
    bool ConnectStore(DataStore& store, const std::string& dataDir);

    // Drops the test's own connection (so a server stop does not wait for it).
    void Close();

private:
    bool Open();

    Backend backend_;
    std::string error_;
    std::string odbc_;
    std::string user_;
    std::string password_;
    OdbcHandle env_;
    OdbcHandle dbc_;
};

// Path of a file of the source tree (e.g. "db/sqlite/schema.sql").
std::string SourcePath(std::string_view relative);

} // namespace kel::test
