// The bound statements of a connection that run again and again with new values
// (index rows, range deletes, header and size queries): each text is prepared once on
// the connection and executed with the values of every run, so a block does not pay
// for parsing the same statement over and over. The connection's owner releases the
// cache before it disconnects; the next connection prepares the texts again.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/bound_statement.h"
#include "store/odbc_handle.h"

namespace kel {

class StatementCache;

// One execution of a cached statement; closes the cursor and forgets the bound values
// when it ends, so that the statement holds nothing between runs.
class StatementRun {
public:
    StatementRun(StatementRun&& other) noexcept;
    StatementRun& operator=(StatementRun&&) = delete;
    ~StatementRun();

    // Returns the result of the execution (SQL_ERROR when preparing or binding failed).
    SQLRETURN Result() const { return rc_; }
    // Returns the statement handle for fetching (null after a failure).
    SQLHSTMT Handle() const { return stmt_; }
    // Returns the first diagnostic of a failed run, empty after a success.
    const std::string& Diagnostic() const { return diagnostic_; }

private:
    friend class StatementCache;
    StatementRun() = default;
    SQLRETURN rc_ = SQL_ERROR;
    SQLHSTMT stmt_ = SQLHSTMT{};
    std::string diagnostic_;
};

class StatementCache {
public:
    // Executes text with values on the statement prepared for text on dbc (prepared at
    // its first use) and returns the run. A statement whose run failed (not SQL_NO_DATA)
    // is dropped, so that the next run prepares it afresh. A run must end before the
    // next Execute on the same cache, which may free statements.
    StatementRun Execute(SQLHDBC dbc, std::string_view text, std::span<const SqlValue> values);
    // Frees every statement; called before the connection goes.
    void Release() { entries_.clear(); }

private:
    struct Entry {
        std::string text;
        OdbcHandle stmt;
    };
    // The texts differ only by table spelling and location-code form, so a handful
    // covers a connection; past this many the cache starts over.
    static constexpr size_t kMaxEntries = 32;
    std::vector<Entry> entries_;
};

} // namespace kel
