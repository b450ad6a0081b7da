/*
 * Runs the connection's ODBC life cycle, its transaction switches and its catalog queries. Both
 * ways of opening go through Begin, which drops whatever was open and allocates fresh handles, and
 * a failed open closes again, so a held connection handle means a connected one. A shared
 * transaction runs from BeginTransaction through optional Commit calls to EndTransaction. The
 * catalog queries each use a statement handle of their own, outside the statement cache, and most
 * hand their rows to ReadNames.
 */
#include "store/db_connection.h"

namespace kel {

namespace {

// Reads column `column` of every row of a catalog listing.
std::vector<std::string> ReadNames(SQLHSTMT stmt, SQLUSMALLINT column) {
    std::vector<std::string> names;
    // Room for 63 characters and the terminator; a longer name arrives cut, because truncation
    // still counts as success.
    SQLCHAR name[64] = {};
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(SQLBindCol(stmt, column, SQL_C_CHAR, name, sizeof(name), &length)))
        return names;
    // A fetch error ends the loop just as the last row does, so the caller gets the names read up
    // to then.
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        // SQLStatistics can return a row about the table itself, whose index name is NULL. An
        // index over several columns gives one row per column, so its name can appear repeatedly.
        if (length != SQL_NULL_DATA)
            names.emplace_back(reinterpret_cast<const char*>(name));
    }
    return names;
}

} // namespace

bool DbConnection::Begin() {
    Close();
    if (!env_.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))
        return false;
    // ODBC wants the version declared before a connection handle is allocated from the
    // environment.
    if (!SQL_SUCCEEDED(
            SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
        !dbc_.Allocate(SQL_HANDLE_DBC, env_.get())) {
        Close();
        return false;
    }
    return true;
}

bool DbConnection::OpenWithString(const std::string& text, std::string& diagnostic) {
    if (!Begin())
        return false;
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // With SQL_DRIVER_NOPROMPT the driver fails on incomplete details instead of opening a dialog.
    // The completed string it returns in out is not used.
    const SQLRETURN rc = SQLDriverConnect(dbc_.get(), nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out,
                                          sizeof(out), &outLength, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc))
        return true;
    // The diagnostic records belong to the connection handle, so they are read before Close frees
    // it.
    diagnostic = FirstDiagnostic(dbc_);
    Close();
    return false;
}

bool DbConnection::OpenWithDsn(const std::string& dsn, const std::string& user,
                               const std::string& password, std::string& diagnostic) {
    if (!Begin())
        return false;
    const SQLRETURN rc =
        SQLConnect(dbc_.get(), (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                   (SQLCHAR*)password.c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        return true;
    diagnostic = FirstDiagnostic(dbc_);
    Close();
    return false;
}

void DbConnection::Close() {
    // Children go before parents: statements, then the connection, then the environment.
    statements_.Release();
    dbc_.Reset();
    env_.Reset();
}

bool DbConnection::BeginTransaction() {
    return dbc_ && SQL_SUCCEEDED(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                                   (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
}

bool DbConnection::EndTransaction(bool commit) {
    if (!dbc_)
        return false;
    // The transaction has to be over before auto-commit returns, since ODBC commits an open one at
    // that switch. Commit sees to this by rolling back when it fails.
    const bool ended =
        commit ? Commit() : SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK));
    // Back to auto-commit, so that statements outside a block write (start-up, catalog
    // changes, the check statement) stay as they were.
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    return ended;
}

bool DbConnection::Commit() {
    if (!dbc_)
        return false;
    if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT)))
        return true;
    // A commit that failed (a lock it could not get) leaves the transaction open; rolled
    // back here it cannot commit later with the next statements, behind the caller's back.
    SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    return false;
}

std::optional<std::vector<std::string>> DbConnection::TableNames() {
    OdbcHandle stmt;
    if (!dbc_ || !stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLTables(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0,
                                 (SQLCHAR*)"'TABLE'", SQL_NTS)))
        return std::nullopt;
    // Column 3 of the SQLTables result is TABLE_NAME. A listing without rows gives an empty
    // vector, not nullopt.
    return ReadNames(stmt.get(), 3);
}

std::optional<std::vector<std::string>> DbConnection::ColumnNames(const std::string& table) {
    OdbcHandle stmt;
    if (!dbc_ || !stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLColumns(stmt.get(), nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(),
                                  SQL_NTS, nullptr, 0)))
        return std::nullopt;
    // Column 4 of the SQLColumns result is COLUMN_NAME.
    return ReadNames(stmt.get(), 4);
}

std::optional<std::vector<std::string>> DbConnection::IndexNames(const std::string& table) {
    OdbcHandle stmt;
    if (!dbc_ || !stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLStatistics(stmt.get(), nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(),
                                     SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
        return std::nullopt;
    // Column 6 of the SQLStatistics result is INDEX_NAME; SQL_INDEX_ALL lists non-unique indexes
    // along with unique ones.
    return ReadNames(stmt.get(), 6);
}

std::optional<std::string> DbConnection::ColumnTypeName(const std::string& table,
                                                        const std::string& column) {
    OdbcHandle stmt;
    if (!dbc_ || !stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLColumns(stmt.get(), nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(),
                                  SQL_NTS, (SQLCHAR*)column.c_str(), SQL_NTS)))
        return std::nullopt;
    // No row means that the column does not exist.
    if (!SQL_SUCCEEDED(SQLFetch(stmt.get())))
        return std::nullopt;
    char type[128] = {};
    SQLLEN length = 0;
    // Column 6 of the SQLColumns result is TYPE_NAME.
    if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), 6, SQL_C_CHAR, type, sizeof(type), &length)) ||
        length == SQL_NULL_DATA)
        return std::nullopt;
    return std::string(type);
}

bool DbConnection::DbmsInfo(std::string& name, std::string& version) {
    if (!dbc_)
        return false;
    // Both values are read into local buffers first, so name and version stay unchanged unless
    // both queries succeed.
    char nameBuffer[128] = {};
    char versionBuffer[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfo(dbc_.get(), SQL_DBMS_NAME, nameBuffer, sizeof(nameBuffer), &length)) ||
        !SQL_SUCCEEDED(
            SQLGetInfo(dbc_.get(), SQL_DBMS_VER, versionBuffer, sizeof(versionBuffer), &length)))
        return false;
    name = nameBuffer;
    version = versionBuffer;
    return true;
}

} // namespace kel
