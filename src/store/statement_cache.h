// The statements of a connection: each text is prepared once on the connection and
// executed with typed values at every run, so a block does not pay for parsing the
// same statement over and over and no value is ever cut to fit a buffer. A statement
// whose run fails is dropped and prepared afresh at its next use. The connection's
// owner releases the cache before it disconnects; the next connection prepares the
// texts again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/odbc_handle.h"
#include "store/sql_value.h"

namespace kel {

class StatementCache;

// What fetching one row gave.
enum class Fetched { kRow, kNoRow, kFailed };

// One execution of a cached statement; closes the cursor and forgets the bound values
// when it ends, so that the statement holds nothing between runs.
class StatementRun {
public:
    StatementRun(StatementRun&& other) noexcept;
    StatementRun& operator=(StatementRun&&) = delete;
    ~StatementRun();

    // True when the execution succeeded (SQL_NO_DATA counts: a statement that touched
    // no row ran).
    bool Ran() const { return rc_ == SQL_NO_DATA || SQL_SUCCEEDED(rc_); }
    // True when the driver said that the statement touched no row (SQL_NO_DATA).
    bool NoData() const { return rc_ == SQL_NO_DATA; }
    // Returns the first diagnostic of a failed run, empty after a success.
    const std::string& Diagnostic() const { return diagnostic_; }
    // Returns the number of rows the statement changed, -1 when the driver does not say.
    int64_t RowCount() const;

    // Moves to the next result row; returns kRow, kNoRow after the last one, kFailed when
    // the driver fails or the statement did not run.
    Fetched FetchOne();
    // Read column (from 1) of the current row; false when the driver cannot deliver it.
    // A null value gives 0 or an empty text and sets *isNull when given.
    bool Double(int column, double& out, bool* isNull = nullptr);
    bool Int64(int column, int64_t& out, bool* isNull = nullptr);
    bool Text(int column, std::string& out, bool* isNull = nullptr);

private:
    friend class StatementCache;
    StatementRun() = default;
    SQLRETURN rc_ = SQL_ERROR;
    SQLHSTMT stmt_ = SQLHSTMT{};
    std::string diagnostic_;
};

class StatementCache {
public:
    // Prepares text on dbc unless it is prepared already; returns whether it is, with
    // the driver's first diagnostic in diagnostic after a failure.
    bool Prepare(SQLHDBC dbc, std::string_view text, std::string& diagnostic);
    // Executes text with values on the statement prepared for text on dbc (prepared at
    // its first use) and returns the run. A statement whose run failed (not SQL_NO_DATA)
    // is dropped, so that the next run prepares it afresh. A run must end before the
    // next Execute on the same cache, which may free statements.
    StatementRun Execute(SQLHDBC dbc, std::string_view text, std::span<const SqlValue> values);
    // Drops the statement of text (its results could not be read), so that its next run
    // prepares it afresh. No run of it may be alive.
    void Forget(std::string_view text);
    // Returns the texts of the statements prepared now.
    std::vector<std::string> Texts() const;
    // Frees every statement; called before the connection goes.
    void Release() { entries_.clear(); }

private:
    struct Entry {
        std::string text;
        OdbcHandle stmt;
    };
    std::vector<Entry>::iterator Find(std::string_view text);
    // The texts differ only by table spelling and location-code form, so a few dozen
    // cover a connection; past this many the cache starts over.
    static constexpr size_t kMaxEntries = 48;
    std::vector<Entry> entries_;
};

} // namespace kel
