// DbSession: the connection, its name table, the transaction the blocks share, the check.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "store/tables.h"

namespace kel {

class DbConnection;
class StatementRun;
struct SqlValue;

// Blocks in a row that may fail on the database before the connection is rebuilt.
inline constexpr int kFailedBlocksBeforeReconnect = 3;

// The database session of the store: the connection with its statement cache and name
// table, the transaction that the statements of one or many blocks share, and the check
// that the connection still answers.
class DbSession {
public:
    DbSession();
    ~DbSession();
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;

    // Opens the connection (a DSN, or a connection string when odbc holds "=", with user
    // and password added unless it names them) and learns the names of its tables;
    // returns whether it opened. An open connection is closed first.
    bool Open(const std::string& odbc, const std::string& user, const std::string& password);
    // Releases every statement, the connection and the environment; an open transaction
    // counts as lost.
    void Close();
    bool IsOpen() const;

    // The name table of the connection.
    const Tables& GetTables() const { return tables_; }
    // The connection itself, for the catalog questions; it may be closed.
    DbConnection& Connection() { return *db_; }
    // Runs text with values through the statement cache and returns the run.
    StatementRun Run(const std::string& text, std::span<const SqlValue> values = {});
    // As Run, for a statement of an index operation: with the debug flag, or on failure
    // when logFailure is set, logs it with its values.
    StatementRun RunLogged(const std::string& text, std::span<const SqlValue> values,
                           bool logFailure);

    // Prepares the check statement; one that does not prepare now is tried again at every
    // check.
    void PrepareCheck();
    // The connection opened and checks well from now.
    void MarkChecked() { checkedAt_ = std::chrono::steady_clock::now(); }
    // Returns whether the check statement runs on the connection. False also after
    // several blocks in a row failed on the database, so that the caller rebuilds the
    // connection.
    bool Check();
    // Check, unless the caller has just checked (within kCheckStillValid and before no
    // other block).
    bool CheckForBlock();
    // How long a connection that checked well (or just opened) counts as checked for the
    // next block.
    static constexpr std::chrono::seconds kCheckStillValid{1};
    // Counts a block that ended on a database error (or resets the count after one that
    // did not).
    void CountBlock(bool dbFailure) { failedBlocks_ = dbFailure ? failedBlocks_ + 1 : 0; }

    // Opens the transaction of a block write unless one is open; a driver that refuses
    // runs each statement on its own. A block starts with it and ends with EndBlock.
    void JoinTransaction();
    // Ends the block: a later rollback spares nothing that ran before it.
    void EndBlock() { earlierBlocksCommitted_ = false; }
    // Ends the open transaction with a commit; returns false when nothing of it is
    // stored: it was lost (dropped by a reconnect or rolled back) or the commit failed.
    bool Commit();
    // Rolls the open transaction back; the next Commit reports it lost, unless a block
    // rolls back after it committed what ran before it: then only that block's own
    // statements go, and the block reports its own failure.
    void RollBack();
    // Commits what ran so far inside the open transaction, which goes on; returns whether
    // it committed (true outside a transaction). A commit that fails is rolled back, and
    // the transaction counts as lost.
    bool CommitSoFar();
    // Whether statements of a transaction wait for Commit (or it was lost since).
    bool CommitPending() const { return transactionOpen_ || transactionLost_; }

private:
    std::unique_ptr<DbConnection> db_;
    Tables tables_;
    // Blocks in a row that ended on a database error.
    int failedBlocks_ = 0;
    // A transaction of block writes is open; one was dropped by a reconnect or rolled
    // back after a failure.
    bool transactionOpen_ = false;
    bool transactionLost_ = false;
    // The current block committed the statements of the blocks before it.
    bool earlierBlocksCommitted_ = false;
    // When the check statement last ran well (or the connection opened), unless a block
    // has taken it since: a flush checks just before its block, which need not check again.
    std::optional<std::chrono::steady_clock::time_point> checkedAt_;
    // When the check statement last ran well.
    std::optional<std::chrono::steady_clock::time_point> checkedWellAt_;
};

} // namespace kel
