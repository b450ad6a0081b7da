// DbSession: connect, check, and the transaction of the block writes.
#include "store/db_session.h"

#include <optional>
#include <utility>

#include "config/connection_string.h"
#include "config/connection_text.h"
#include "store/db_connection.h"
#include "store/sqlite_database_file.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

std::string CheckText(const Tables& t) {
    return FormatText("select %s from %s where 1=0", t.F("TBEGIN").c_str(),
                      t.Name(TableId::kFilelist).c_str());
}

} // namespace

DbSession::DbSession() : db_(std::make_unique<DbConnection>()) {}

DbSession::~DbSession() = default;

bool DbSession::Open(const std::string& odbc, const std::string& user,
                     const std::string& password) {
    // A reconnect starts from nothing: the old statements die with the old connection.
    Close();
    failedBlocks_ = 0;
    // The SQLite driver would make a file that is gone (moved, its disk unmounted) anew and
    // empty, without tables, where the real one is to come back.
    if (const std::optional<std::string> missing = MissingSqliteFileError(odbc)) {
        LogWrite(*missing);
        return false;
    }
    std::string diagnostic;
    bool opened;
    if (odbc.find('=') != std::string::npos) {
        std::string text = odbc;
        auto append = [&text](const char* key, std::string_view value) {
            if (!text.ends_with(";"))
                text.push_back(';');
            text.append(key).append(ConnectionValue(value));
        };
        if (!user.empty() && !HasConnectionAttribute(text, "UID"))
            append("UID=", user);
        if (!password.empty() && !HasConnectionAttribute(text, "PWD") &&
            !HasConnectionAttribute(text, "PASSWORD"))
            append("PWD=", password);
        opened = db_->OpenWithString(text, diagnostic);
    } else {
        opened = db_->OpenWithDsn(odbc, user, password, diagnostic);
    }
    if (!opened) {
        // The driver's reason helps the operator; the password never goes with it.
        const std::string reason = MaskPasswords(diagnostic, odbc, password);
        if (!reason.empty())
            LogWriteF("ERROR: ODBC connect: %s", reason.c_str());
        return false;
    }
    if (LogDebug())
        LogWrite("Connected OK!");
    tables_.Init(db_->TableNames(),
                 [this](const std::string& table) { return db_->ColumnNames(table); });
    if (LogDebug())
        LogWrite("Tables.Init() OK!");
    return true;
}

void DbSession::Close() {
    checkedAt_.reset();
    checkedWellAt_.reset();
    // Closing rolls an open transaction back: its blocks are not stored.
    if (transactionOpen_)
        transactionLost_ = true;
    transactionOpen_ = false;
    db_->Close();
}

bool DbSession::IsOpen() const {
    return db_->IsOpen();
}

StatementRun DbSession::Run(const std::string& text, std::span<const SqlValue> values) {
    return db_->Run(text, values);
}

StatementRun DbSession::RunLogged(const std::string& text, std::span<const SqlValue> values,
                                  bool logFailure) {
    if (LogDebug())
        LogWrite(StatementForLog(text, values));
    StatementRun run = db_->Run(text, values);
    if (logFailure && !run.Ran()) {
        LogWrite(StatementForLog(text, values));
        LogWrite(run.Diagnostic());
    }
    return run;
}

void DbSession::PrepareCheck() {
    std::string diagnostic;
    db_->Prepare(CheckText(tables_), diagnostic);
    if (LogDebug())
        LogWrite("bind_dbCheckConnect() OK!");
}

bool DbSession::Check() {
    const auto lastGood = std::exchange(checkedWellAt_, std::nullopt);
    checkedAt_.reset();
    if (!db_->IsOpen() || failedBlocks_ >= kFailedBlocksBeforeReconnect)
        return false;
    const auto now = std::chrono::steady_clock::now();
    // Inside a transaction shared by many blocks a second (a backfill) one check a second
    // will do: a connection lost in between fails a statement or the commit, and the
    // blocks of the transaction are asked for again.
    if (transactionOpen_ && lastGood && now - *lastGood < kCheckStillValid) {
        checkedWellAt_ = lastGood;
        checkedAt_ = now;
        return true;
    }
    if (!db_->Run(CheckText(tables_)).Ran())
        return false;
    checkedAt_ = checkedWellAt_ = now;
    return true;
}

bool DbSession::CheckForBlock() {
    const auto checked = std::exchange(checkedAt_, std::nullopt);
    if (checked && std::chrono::steady_clock::now() - *checked < kCheckStillValid &&
        db_->IsOpen() && failedBlocks_ < kFailedBlocksBeforeReconnect)
        return true;
    const bool ok = Check();
    checkedAt_.reset();
    return ok;
}

void DbSession::JoinTransaction() {
    earlierBlocksCommitted_ = false;
    if (!transactionOpen_)
        transactionOpen_ = db_->BeginTransaction();
}

bool DbSession::Commit() {
    bool committed = !transactionLost_;
    if (transactionOpen_ && !db_->EndTransaction(true))
        committed = false;
    transactionOpen_ = false;
    transactionLost_ = false;
    return committed;
}

void DbSession::RollBack() {
    if (transactionOpen_) {
        db_->EndTransaction(false);
        // The blocks that wait for the commit are stored when the failing block committed
        // them before its own statements; marking them lost would ask for them again.
        if (!earlierBlocksCommitted_)
            transactionLost_ = true;
    }
    transactionOpen_ = false;
}

bool DbSession::CommitSoFar() {
    // Outside a transaction every statement has committed on its own.
    if (!transactionOpen_ || db_->Commit()) {
        earlierBlocksCommitted_ = true;
        return true;
    }
    transactionLost_ = true;
    return false;
}

} // namespace kel
