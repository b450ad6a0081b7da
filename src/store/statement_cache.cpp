/*
 * Runs ODBC statements with typed parameters from a small list keyed by their exact text. Execute
 * finds or prepares the text, binds the values, executes, and lends the statement handle to a
 * StatementRun, through which the caller counts or reads rows. The cache entry keeps owning the
 * handle; the run's destructor only resets the statement for its next execution. A run must
 * therefore be gone before its entry is: Prepare clears a full list, and Forget and a failed
 * Execute erase one entry.
 */
#include "store/statement_cache.h"

#include <algorithm>
#include <utility>

namespace kel {

namespace {

// Binds values to the parameters of the prepared stmt and executes it; returns the
// result of the execution, or SQL_ERROR when a binding failed.
SQLRETURN BindAndExecute(SQLHSTMT stmt, std::span<const SqlValue> values) {
    // The driver reads the values through these pointers when the statement executes.
    std::vector<SQLLEN> lengths(values.size(), SQL_NTS);
    // lengths has its full size before the loop because the driver keeps each &lengths[i] until
    // execution; growing it here could leave earlier pointers dangling.
    for (size_t i = 0; i < values.size(); ++i) {
        const SqlValue& v = values[i];
        const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        // A kind that matches no case keeps this error, so the statement is not executed with a
        // parameter unbound.
        SQLRETURN rc = SQL_ERROR;
        switch (v.kind) {
        case SqlValue::Kind::kText:
            // An empty text is declared with size 1 because a driver may refuse a VARCHAR
            // parameter of size 0; SQL_NTS still makes the value itself empty.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  v.text.empty() ? 1 : v.text.size(), 0, (SQLPOINTER)v.text.c_str(),
                                  0, &lengths[i]);
            break;
        case SqlValue::Kind::kTimestamp:
            // The text is converted by the driver. 26 characters are 19 for date and time to the
            // second, the point, and the 6 decimals given as the scale.
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 26, 6,
                                  (SQLPOINTER)v.text.c_str(), 0, &lengths[i]);
            break;
        case SqlValue::Kind::kReal:
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                  (SQLPOINTER)&v.real, 0, nullptr);
            break;
        case SqlValue::Kind::kInteger:
            rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                                  (SQLPOINTER)&v.integer, 0, nullptr);
            break;
        }
        if (!SQL_SUCCEEDED(rc))
            return SQL_ERROR;
    }
    // After the return the bindings point at the dead lengths. ~StatementRun resets them after a
    // success, and Execute erases the statement after a failure.
    return SQLExecute(stmt);
}

} // namespace

// The source is left with a null handle, so only one of the two destructors resets the statement.
StatementRun::StatementRun(StatementRun&& other) noexcept
    : rc_(other.rc_), stmt_(std::exchange(other.stmt_, SQLHSTMT{})),
      diagnostic_(std::move(other.diagnostic_)) {}

StatementRun::~StatementRun() {
    if (stmt_ == SQL_NULL_HANDLE)
        return;
    // An open cursor would make the next execution of the same statement fail. These three calls
    // keep the statement prepared.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// The result is -1 without a handle, when the call fails, and when the driver itself reports -1.
int64_t StatementRun::RowCount() const {
    SQLLEN rows = -1;
    if (stmt_ == SQL_NULL_HANDLE || !SQL_SUCCEEDED(SQLRowCount(stmt_, &rows)))
        return -1;
    return static_cast<int64_t>(rows);
}

Fetched StatementRun::FetchOne() {
    if (stmt_ == SQL_NULL_HANDLE)
        return Fetched::kFailed;
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA)
        return Fetched::kNoRow;
    return SQL_SUCCEEDED(rc) ? Fetched::kRow : Fetched::kFailed;
}

bool StatementRun::Double(int column, double& out, bool* isNull) {
    SQLLEN ind = 0;
    out = 0;
    if (!SQL_SUCCEEDED(
            SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &out, 0, &ind)))
        return false;
    // For a null the driver reports only the indicator, so the value is set here.
    if (ind == SQL_NULL_DATA)
        out = 0;
    if (isNull != nullptr)
        *isNull = ind == SQL_NULL_DATA;
    return true;
}

bool StatementRun::Int64(int column, int64_t& out, bool* isNull) {
    SQLLEN ind = 0;
    out = 0;
    if (!SQL_SUCCEEDED(
            SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &out, 0, &ind)))
        return false;
    if (ind == SQL_NULL_DATA)
        out = 0;
    if (isNull != nullptr)
        *isNull = ind == SQL_NULL_DATA;
    return true;
}

// On a failure midway, out keeps the pieces read so far, so its content counts only when the
// result is true.
bool StatementRun::Text(int column, std::string& out, bool* isNull) {
    out.clear();
    if (isNull != nullptr)
        *isNull = false;
    // A long value comes in pieces: each call returns the next part.
    char piece[1024];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, piece,
                                        sizeof(piece), &ind);
        // Reached when the last piece came with SQL_SUCCESS_WITH_INFO: the loop asked once more
        // and nothing was left.
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (ind == SQL_NULL_DATA) {
            if (isNull != nullptr)
                *isNull = true;
            return true;
        }
        // One byte of each piece is the terminating NUL, which leaves 1023. ind tells what
        // remained before the call, not what was delivered: a text of 2500 bytes reports 2500,
        // 1477 and 454, and the appended pieces are 1023, 1023 and 454 bytes.
        const size_t room = sizeof(piece) - 1;
        const size_t got = ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(room)
                               ? room
                               : static_cast<size_t>(ind);
        out.append(piece, got);
        if (rc == SQL_SUCCESS)
            return true;
    }
}

// The match is exact, including case and spacing. The iterator is valid only until entries_
// changes.
std::vector<StatementCache::Entry>::iterator StatementCache::Find(std::string_view text) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [text](const Entry& e) { return e.text == text; });
}

bool StatementCache::Prepare(SQLHDBC dbc, std::string_view text, std::string& diagnostic) {
    if (Find(text) != entries_.end())
        return true;
    // All statements go at once, before the new one is added, so the list never exceeds
    // kMaxEntries.
    if (entries_.size() >= kMaxEntries)
        entries_.clear();
    Entry entry{std::string(text), OdbcHandle()};
    if (!entry.stmt.Allocate(SQL_HANDLE_STMT, dbc)) {
        // There is no statement handle yet, so the connection holds the diagnostic.
        diagnostic = FirstDiagnostic(SQL_HANDLE_DBC, dbc);
        return false;
    }
    if (!SQL_SUCCEEDED(SQLPrepare(entry.stmt.get(), (SQLCHAR*)entry.text.c_str(), SQL_NTS))) {
        diagnostic = FirstDiagnostic(entry.stmt);
        return false;
    }
    // Only a prepared statement enters the list, so a text that Find returns can be executed at
    // once.
    entries_.push_back(std::move(entry));
    return true;
}

StatementRun StatementCache::Execute(SQLHDBC dbc, std::string_view text,
                                     std::span<const SqlValue> values) {
    StatementRun run;
    if (!Prepare(dbc, text, run.diagnostic_))
        return run;
    // Prepare succeeded, so the text is in the list and the iterator needs no check against end().
    const auto it = Find(text);
    run.rc_ = BindAndExecute(it->stmt.get(), values);
    if (run.Ran()) {
        // The run gets the handle only here. After a failure it stays null, so the run does not
        // touch the statement erased below.
        run.stmt_ = it->stmt.get();
        return run;
    }
    // The diagnostic belongs to the statement, so it must be read before the erase.
    run.diagnostic_ = FirstDiagnostic(it->stmt);
    entries_.erase(it);
    return run;
}

// The texts are copies in the order of preparation, so they can outlast a Release and serve to
// prepare the statements again.
std::vector<std::string> StatementCache::Texts() const {
    std::vector<std::string> texts;
    for (const Entry& e : entries_)
        texts.push_back(e.text);
    return texts;
}

void StatementCache::Forget(std::string_view text) {
    if (const auto it = Find(text); it != entries_.end())
        entries_.erase(it);
}

} // namespace kel
