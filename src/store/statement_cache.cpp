#include "store/statement_cache.h"

#include <algorithm>
#include <utility>

namespace kel {

StatementRun::StatementRun(StatementRun&& other) noexcept
    : rc_(other.rc_), stmt_(std::exchange(other.stmt_, SQLHSTMT{})),
      diagnostic_(std::move(other.diagnostic_)) {}

StatementRun::~StatementRun() {
    if (stmt_ == SQL_NULL_HANDLE)
        return;
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

StatementRun StatementCache::Execute(SQLHDBC dbc, std::string_view text,
                                     std::span<const SqlValue> values) {
    StatementRun run;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [text](const Entry& e) { return e.text == text; });
    if (it == entries_.end()) {
        if (entries_.size() >= kMaxEntries)
            entries_.clear();
        Entry entry{std::string(text), OdbcHandle()};
        const bool prepared =
            entry.stmt.Allocate(SQL_HANDLE_STMT, dbc) &&
            SQL_SUCCEEDED(SQLPrepare(entry.stmt.get(), (SQLCHAR*)entry.text.c_str(), SQL_NTS));
        if (!prepared) {
            run.diagnostic_ = FirstDiagnostic(entry.stmt);
            return run;
        }
        entries_.push_back(std::move(entry));
        it = entries_.end() - 1;
    }
    run.rc_ = BindAndExecute(it->stmt.get(), values);
    if (run.rc_ == SQL_NO_DATA || SQL_SUCCEEDED(run.rc_)) {
        run.stmt_ = it->stmt.get();
        return run;
    }
    run.diagnostic_ = FirstDiagnostic(it->stmt);
    entries_.erase(it);
    return run;
}

} // namespace kel
