/*
 * Gives tests a database on SQLite or PostgreSQL behind one ODBC interface. The constructor picks
 * the connection settings, connects and leaves any failure in error_, since it has no return
 * value. Exec, Query and what builds on them go through Open, which reuses a live connection or
 * makes a new one, so work can go on after Close. ConnectStore hands the same settings to a
 * DataStore, so that the code under test and the test's own queries meet in one database.
 */
#include "support/db_backends.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "support/pg_cluster.h"

// The ODBC drivers and the Kerberos library under them keep per-process allocations
// that they never free; they are not ours to report.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name. Each line is a pattern, and a leak is ignored
    // when a module, function or source name in its stack matches one.
    return "leak:psqlodbcw.so\nleak:psqlodbca.so\nleak:libkrb5support.so\nleak:libsqlite3odbc\n"
           "leak:libodbc.so\nleak:libodbcinst.so\n";
}

namespace kel::test {

namespace {

// The driver manager unloads a driver with its last handle; keeping the libraries
// mapped lets the leak report name them, so the suppressions above match.
void KeepOdbcLibrariesLoaded() {
    // The initializer of a static runs once per process, however many databases the tests create.
    static const bool done = [] {
        // Bare names go through the loader's search path, full paths cover drivers installed
        // outside it. A dlopen that fails is ignored, so a driver that isn't installed does no
        // harm here.
        for (const char* lib : {"libodbcinst.so.2", "libsqlite3odbc.so", "psqlodbcw.so",
                                "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                                "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"})
            dlopen(lib, RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)done;
}

} // namespace

const char* BackendName(Backend backend) {
    return backend == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

std::string SourcePath(std::string_view relative) {
    // Not derived from __FILE__: a compiler cache may make that relative to the build
    // directory, and the tests run in directories of their own.
    return (std::filesystem::path(KEL_SOURCE_DIR) / relative).string();
}

TestDatabase::TestDatabase(Backend backend, const TempDir& dir) : backend_(backend) {
    KeepOdbcLibrariesLoaded();
    if (backend == Backend::kSqlite) {
        odbc_ = "Driver=SQLite3;Database=" + dir.File("kel.db");
        user_ = "KEL";
        password_ = "QZV";
    } else {
        PgCluster* pg = PgCluster::Shared();
        if (pg == nullptr) {
            error_ = PgCluster::Error();
            return;
        }
        odbc_ = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(pg->port()) +
                ";Database=" + pg->database();
        user_ = pg->user();
        password_ = pg->password();
    }
    if (!Open()) {
        error_ = "cannot connect to the " + std::string(BackendName(backend)) + " test database";
        return;
    }
    // The PostgreSQL cluster is shared and may still hold tables of an earlier test, so the schema
    // is emptied first. The SQLite file lies in the caller's directory and is left as it is.
    if (backend == Backend::kPostgres) {
        const std::string e = Exec("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
        if (!e.empty())
            error_ = e;
    }
}

TestDatabase::~TestDatabase() {
    Close();
}

void TestDatabase::Close() {
    // ODBC requires a connection to be freed before the environment it was allocated from.
    dbc_.Reset();
    env_.Reset();
}

bool TestDatabase::Open() {
    if (dbc_)
        return true;
    if (!env_.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))
        return false;
    // The version has to be set before a connection handle is allocated; the driver manager
    // refuses the allocation otherwise.
    SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    if (!dbc_.Allocate(SQL_HANDLE_DBC, env_.get()))
        return false;
    // The braces keep a semicolon in the password from ending the value.
    const std::string text = odbc_ + ";Uid=" + user_ + ";Pwd={" + password_ + "}";
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_.get(), nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out,
                                        sizeof(out), &outLength, SQL_DRIVER_NOPROMPT))) {
        // An allocated but unconnected handle would make the next Open report success, so it is
        // dropped.
        dbc_.Reset();
        return false;
    }
    return true;
}

// Runs the statements one by one and stops at the first failure, returning its text and
// diagnostic. Lines that begin with "--" go first, so a semicolon in them doesn't split anything.
// Any other semicolon ends a statement, even inside a quoted string, so sql must not contain such
// strings.
std::string TestDatabase::Exec(std::string_view sql) {
    if (!Open())
        return "no connection";
    std::string statement;
    std::string text(sql);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("--", 0) == 0)
            continue;
        statement += line + "\n";
    }
    size_t start = 0;
    while (start < statement.size()) {
        size_t semi = statement.find(';', start);
        if (semi == std::string::npos)
            semi = statement.size();
        const std::string one = statement.substr(start, semi - start);
        start = semi + 1;
        // Skips blank pieces, such as the newline after the last semicolon.
        if (one.find_first_not_of(" \t\r\n") == std::string::npos)
            continue;
        OdbcHandle stmt;
        stmt.Allocate(SQL_HANDLE_STMT, dbc_.get());
        const SQLRETURN rc = SQLExecDirect(stmt.get(), (SQLCHAR*)one.c_str(), SQL_NTS);
        // SQL_NO_DATA is what an UPDATE or DELETE that matches no row returns, which counts as
        // success.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            return one + " : " + FirstDiagnostic(stmt);
    }
    return {};
}

std::string TestDatabase::LoadSchema() {
    const std::string file = SourcePath(backend_ == Backend::kSqlite ? "db/sqlite/schema.sql"
                                                                     : "db/postgresql/schema.sql");
    const std::string schema = ReadFile(file);
    // Exec would report success for an empty text, so a missing file has to be caught here.
    if (schema.empty())
        return "schema file " + file + " is missing or empty";
    return Exec(schema);
}

// A failed connection or statement gives an empty result, the same as a query without rows.
std::vector<TextRow> TestDatabase::Query(std::string_view sql) {
    std::vector<TextRow> rows;
    if (!Open())
        return rows;
    OdbcHandle stmt;
    stmt.Allocate(SQL_HANDLE_STMT, dbc_.get());
    const std::string text(sql);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt.get(), (SQLCHAR*)text.c_str(), SQL_NTS)))
        return rows;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.get(), &columns);
    while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
        TextRow row;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            // Values are read as text, and anything beyond 2047 characters is cut off.
            char buffer[2048] = {};
            SQLLEN ind = 0;
            SQLGetData(stmt.get(), static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof(buffer),
                       &ind);
            // Keeps NULL apart from an empty string.
            if (ind == SQL_NULL_DATA)
                row.push_back(std::nullopt);
            else
                row.push_back(std::string(buffer));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The indexes follow the order of the select list, so both have to change together. LCODE and TEND
// keep a NULL visible, while the other columns turn it into "" or 0.
std::vector<IndexRow> TestDatabase::ReadIndex() {
    std::vector<IndexRow> out;
    for (const TextRow& r :
         Query("select STA,CH,LCODE,TBEGIN,TQTY,SPS,TEND,FOFF,CPATH,CREATER from FILELIST order by "
               "TBEGIN,FOFF")) {
        IndexRow row;
        row.sta = r[0].value_or("");
        row.ch = r[1].value_or("");
        row.lcode = r[2];
        row.tbegin = std::strtod(r[3].value_or("0").c_str(), nullptr);
        row.tqty = std::strtod(r[4].value_or("0").c_str(), nullptr);
        row.sps = std::strtod(r[5].value_or("0").c_str(), nullptr);
        if (r[6])
            row.tend = std::strtod(r[6]->c_str(), nullptr);
        row.foff = std::strtoll(r[7].value_or("0").c_str(), nullptr, 10);
        row.cpath = r[8].value_or("");
        row.creater = r[9].value_or("");
        out.push_back(row);
    }
    return out;
}

bool TestDatabase::ConnectStore(DataStore& store, const std::string& dataDir) {
    store.SetOption("odbc", odbc_);
    store.SetOption("user", user_);
    store.SetOption("password", password_);
    store.SetOption("data", dataDir);
    return store.Connect();
}

} // namespace kel::test
