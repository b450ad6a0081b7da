// The ODBC connection of the DataStore: environment, connection and the statement cache
// that runs every statement on it, and the catalog questions the store asks. The only
// place besides the statement cache that speaks ODBC, so no caller outside store/
// includes the driver manager's headers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/odbc_handle.h"
#include "store/sql_value.h"
#include "store/statement_cache.h"

namespace kel {

class DbConnection {
public:
    DbConnection() = default;
    ~DbConnection() { Close(); }
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Connects with a connection string (SQLDriverConnect) or a data source name, user
    // and password (SQLConnect); returns whether it worked, with the driver's first
    // diagnostic in diagnostic after a failure.
    bool OpenWithString(const std::string& text, std::string& diagnostic);
    bool OpenWithDsn(const std::string& dsn, const std::string& user, const std::string& password,
                     std::string& diagnostic);
    // Releases every statement, the connection and the environment.
    void Close();
    bool IsOpen() const { return static_cast<bool>(dbc_); }

    // The statements of the connection (see StatementCache); the connection must be open.
    bool Prepare(std::string_view text, std::string& diagnostic) {
        return statements_.Prepare(dbc_.get(), text, diagnostic);
    }
    StatementRun Run(std::string_view text, std::span<const SqlValue> values = {}) {
        return statements_.Execute(dbc_.get(), text, values);
    }
    void Forget(std::string_view text) { statements_.Forget(text); }
    // The texts of the statements prepared on the connection now.
    std::vector<std::string> PreparedTexts() const { return statements_.Texts(); }

    // One transaction around the statements of a block write, so that the database
    // commits once per block instead of once per statement. BeginTransaction turns
    // auto-commit off (the driver opens the transaction at the next statement); false
    // when the driver refuses. EndTransaction commits (or rolls back) and turns auto-commit
    // on again; returns whether the commit (rollback) succeeded.
    bool BeginTransaction();
    bool EndTransaction(bool commit);
    // Commits what ran since the transaction began and stays in manual-commit mode, the
    // next statement opening the next transaction; a commit that fails is rolled back.
    // Returns whether it committed.
    bool Commit();

    // Catalog: the table names of the data source, and the column names of table;
    // nullopt when the listing cannot be started.
    std::optional<std::vector<std::string>> TableNames();
    std::optional<std::vector<std::string>> ColumnNames(const std::string& table);
    // The names of the indexes of table; nullopt when the listing cannot be started.
    std::optional<std::vector<std::string>> IndexNames(const std::string& table);
    // The type name of column of table; nullopt when there is no such column or the
    // listing fails.
    std::optional<std::string> ColumnTypeName(const std::string& table, const std::string& column);
    // The driver's database product name and version; false when it does not say.
    bool DbmsInfo(std::string& name, std::string& version);

private:
    bool Begin();
    OdbcHandle env_;
    OdbcHandle dbc_;
    // After dbc_, so that its statements go before the connection does.
    StatementCache statements_;
};

} // namespace kel
