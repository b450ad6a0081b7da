// DataStore: options, connection, prepared statements and the catalog questions.
#include "store/data_store.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "build_settings.h"
#include "config/connection_string.h"
#include "config/connection_text.h"
#include "store/db_connection.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

DataStore::DataStore()
    : dataDir_(SlashesForward(build::kDefaultDataDir)), db_(std::make_unique<DbConnection>()) {}

DataStore::~DataStore() {
    Disconnect();
}

bool DataStore::SetOption(std::string_view name, std::string_view value) {
    if (EqualsIgnoreCase(name, "odbc")) {
        odbc_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "user")) {
        user_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "password")) {
        password_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "data")) {
        dataDir_ = SlashesForward(value);
    } else if (EqualsIgnoreCase(name, "use_tend")) {
        useTend_ = ParseLeadingInt(value) != 0 && db_->IsOpen() &&
                   db_->ColumnTypeName(tables_.Name(TableId::kFilelist), tables_.F("TEND"));
    } else if (EqualsIgnoreCase(name, "maxsizebyte")) {
        maxSize_ = ParseLeadingInt64(value);
    } else if (EqualsIgnoreCase(name, "maxsizemb")) {
        const int64_t mb = ParseLeadingInt64(value);
        maxSize_ = mb > 0 ? mb * static_cast<int64_t>(kMiB) : mb;
    } else if (EqualsIgnoreCase(name, "useseed2kelhack")) {
        forceNewSegment_ = ParseLeadingInt(value) != 0;
    } else {
        return false;
    }
    return true;
}

bool DataStore::Connect() {
    // A reconnect starts from nothing: the old statements die with the old connection.
    Disconnect();
    failedBlocks_ = 0;
    knownSizes_.clear();
    freeBytes_.reset();
    std::string diagnostic;
    bool opened;
    if (odbc_.find('=') != std::string::npos) {
        std::string text = odbc_;
        auto append = [&text](const char* key, std::string_view value) {
            if (!text.ends_with(";"))
                text.push_back(';');
            text.append(key).append(ConnectionValue(value));
        };
        if (!user_.empty() && !HasConnectionAttribute(text, "UID"))
            append("UID=", user_);
        if (!password_.empty() && !HasConnectionAttribute(text, "PWD") &&
            !HasConnectionAttribute(text, "PASSWORD"))
            append("PWD=", password_);
        opened = db_->OpenWithString(text, diagnostic);
    } else {
        opened = db_->OpenWithDsn(odbc_, user_, password_, diagnostic);
    }
    if (!opened) {
        // The driver's reason helps the operator; the password never goes with it.
        const std::string reason = MaskPasswords(diagnostic, odbc_, password_);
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
    if (useTend_)
        SetOption("use_tend", "1");
    if (PrepareStatements() != StoreResult::kOk)
        return false;
    checkedAt_ = std::chrono::steady_clock::now();
    return true;
}

namespace {

std::string CheckText(const Tables& t) {
    return FormatText("select %s from %s where 1=0", t.F("TBEGIN").c_str(),
                      t.Name(TableId::kFilelist).c_str());
}

} // namespace

StoreResult DataStore::PrepareStatements() {
    // A check statement that does not prepare now is tried again at every check.
    std::string diagnostic;
    db_->Prepare(CheckText(tables_), diagnostic);
    if (LogDebug())
        LogWrite("bind_dbCheckConnect() OK!");
    if (!filelist_.Prepare(*db_, tables_)) {
        LogWrite(std::string_view(filelist_.Error()).substr(0, 1023));
        return StoreResult::kDbError;
    }
    if (LogDebug())
        LogWrite("filelist.prepare() OK!");
    if (!sitechan_.Prepare(*db_, tables_)) {
        LogWrite(std::string_view(sitechan_.Error()).substr(0, 1023));
        return StoreResult::kDbError;
    }
    if (LogDebug())
        LogWrite("sitechan.prepare() OK!");
    return StoreResult::kOk;
}

bool DataStore::CheckConnection() {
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

bool DataStore::CheckConnectionForBlock() {
    const auto checked = std::exchange(checkedAt_, std::nullopt);
    if (checked && std::chrono::steady_clock::now() - *checked < kCheckStillValid &&
        db_->IsOpen() && failedBlocks_ < kFailedBlocksBeforeReconnect)
        return true;
    const bool ok = CheckConnection();
    checkedAt_.reset();
    return ok;
}

void DataStore::Disconnect() {
    checkedAt_.reset();
    checkedWellAt_.reset();
    // Closing rolls an open transaction back: its blocks are not stored.
    if (transactionOpen_)
        transactionLost_ = true;
    transactionOpen_ = false;
    openRows_.clear();
    CloseWaitingFiles();
    db_->Close();
}

bool DataStore::Commit() {
    for (auto& [key, row] : openRows_) {
        const StoreResult update = WriteOpenRow(row);
        if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched) {
            RollBack();
            break;
        }
    }
    openRows_.clear();
    CloseWaitingFiles();
    bool committed = !transactionLost_;
    if (transactionOpen_ && !db_->EndTransaction(true))
        committed = false;
    transactionOpen_ = false;
    transactionLost_ = false;
    return committed;
}

void DataStore::RollBack() {
    if (transactionOpen_) {
        db_->EndTransaction(false);
        transactionLost_ = true;
    }
    transactionOpen_ = false;
    openRows_.clear();
    CloseWaitingFiles();
}

void DataStore::CloseWaitingFiles() {
    filesWaitForCommit_ = false;
    if (!inBlock_)
        files_.CloseAll();
}

bool DataStore::CommitSoFar() {
    // Outside a transaction every statement has committed on its own.
    if (!transactionOpen_ || db_->Commit())
        return true;
    transactionLost_ = true;
    openRows_.clear();
    return false;
}

StoreResult DataStore::GetDbmsInfo(std::string& name, std::string& version) {
    return db_->DbmsInfo(name, version) ? StoreResult::kOk : StoreResult::kDbError;
}

namespace {

// The database's spelling of a table and column given by their default names.
void DatabaseNames(const Tables& tables, std::string_view table, std::string_view column,
                   std::string& tableName, std::string& columnName) {
    TableId id;
    if (tables.FindTable(table, id)) {
        tableName = tables.Name(id);
        columnName = tables.Column(id, column);
    } else {
        tableName = std::string(table);
        columnName = std::string(column);
    }
}

} // namespace

bool DataStore::CheckColumnType(std::string_view table, std::string_view column,
                                std::string_view typeName) {
    std::string tableName, columnName;
    DatabaseNames(tables_, table, column, tableName, columnName);
    const std::optional<std::string> type = db_->ColumnTypeName(tableName, columnName);
    return type && EqualsIgnoreCase(*type, typeName);
}

bool DataStore::AlterColumnType(std::string_view table, std::string_view column,
                                std::string_view typeName, std::string_view verb) {
    if (!db_->IsOpen())
        return false;
    std::string tableName, columnName;
    DatabaseNames(tables_, table, column, tableName, columnName);
    const std::string type(typeName);
    const std::string verbText(verb);
    const std::string text = FormatText("alter table %s %s column %s %s", tableName.c_str(),
                                        verbText.c_str(), columnName.c_str(), type.c_str());
    StatementRun run = db_->Run(text);
    if (!run.Ran()) {
        LogWrite(text);
        LogWrite(run.Diagnostic());
        return false;
    }
    return true;
}

FullFilePath DataStore::FullPath(const StoredPath& path) const {
    return kel::FullPath(dataDir_, path);
}

StoredPath DataStore::RelativePath(const FullFilePath& path) const {
    return kel::RelativePath(dataDir_, path);
}

namespace {

// Microseconds of local wall-clock time now (counted as if it were UTC).
int64_t LocalMicrosNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::time_t utc = now.tv_sec;
    std::tm local{};
    localtime_r(&utc, &local);
    return (static_cast<int64_t>(utc) + local.tm_gmtoff) * 1000000 + now.tv_usec;
}

// Reads "YYYY-MM-DD HH:MM:SS[.ffffff]" as microseconds of wall-clock time; false for
// another text.
bool ParseLoadDate(const std::string& text, int64_t& micros) {
    std::tm tm{};
    int fraction = 0;
    char digits[8] = {};
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%7[0-9]", &tm.tm_year,
                              &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, digits);
    if (n < 6)
        return false;
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (digits[i] >= '0' && digits[i] <= '9' ? digits[i] - '0' : 0);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    micros = static_cast<int64_t>(timegm(&tm)) * 1000000 + fraction;
    return true;
}

} // namespace

std::string DataStore::NextLoadDate(const BlockRecord& block) {
    // Rows are ordered by LDDATE to find the most recent one, so every row is loaded
    // after each row of its channel that is already there: after the last one of this
    // process, and after the newest the index held when this process first wrote the
    // channel, also when the local clock now reads earlier (the repeated hour at the end
    // of summer time, a clock set back, a restart in another time zone). LDDATE then
    // holds still until the local time has caught up.
    int64_t micros = LocalMicrosNow();
    const auto key = std::make_tuple(block.station, block.channel, block.lcode);
    if (!loadDateChecked_[key]) {
        const Tables& t = tables_;
        const std::string text = "select max(" + t.F("LDDATE") + ") from " +
                                 t.Name(TableId::kFilelist) + " where " + t.F("STA") + "=? and " +
                                 t.F("CH") + "=? and " + LcodeCondition(block);
        std::vector<SqlValue> values = {SqlValue::Text(block.station),
                                        SqlValue::Text(block.channel)};
        AppendLcode(block, values);
        StatementRun run = db_->Run(text, values);
        std::string newest;
        int64_t newestMicros = 0;
        if (run.Ran() && SQL_SUCCEEDED(run.Fetch()) && run.Text(1, newest)) {
            loadDateChecked_[key] = true;
            if (ParseLoadDate(newest, newestMicros))
                lastLoadMicros_ = std::max(lastLoadMicros_, newestMicros);
        }
    }
    if (micros <= lastLoadMicros_)
        micros = lastLoadMicros_ + 1;
    lastLoadMicros_ = micros;
    // micros counts local wall-clock time; broken down as UTC it gives the local fields.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return FormatText("%04d-%02d-%02d %02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(micros % 1000000));
}

} // namespace kel
