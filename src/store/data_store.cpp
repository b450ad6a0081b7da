// DataStore: options, connection, prepared statements and the catalog questions.
#include "store/data_store.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "build_settings.h"
#include "config/connection_text.h"
#include "store/data_files.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

DataStore::DataStore() : dataDir_(SlashesForward(build::kDefaultDataDir)) {}

DataStore::~DataStore() {
    Disconnect();
}

int DataStore::SetOption(std::string_view name, std::string_view value) {
    if (EqualsIgnoreCase(name, "odbc")) {
        odbc_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "user")) {
        user_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "password")) {
        password_ = std::string(value);
    } else if (EqualsIgnoreCase(name, "data")) {
        dataDir_ = SlashesForward(value);
    } else if (EqualsIgnoreCase(name, "use_tend")) {
        useTend_ = false;
        if (ParseLeadingInt(value) != 0 && dbc_) {
            OdbcHandle stmt;
            const std::string& table = tables_.Name(TableId::kFilelist);
            const std::string column = tables_.F("TEND");
            if (stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) &&
                SQL_SUCCEEDED(SQLColumns(stmt.get(), nullptr, 0, nullptr, 0,
                                         (SQLCHAR*)table.c_str(), SQL_NTS, (SQLCHAR*)column.c_str(),
                                         SQL_NTS)))
                useTend_ = SQL_SUCCEEDED(SQLFetch(stmt.get()));
        }
    } else if (EqualsIgnoreCase(name, "maxsizebyte")) {
        maxSize_ = ParseLeadingInt64(value);
    } else if (EqualsIgnoreCase(name, "maxsizemb")) {
        const int64_t mb = ParseLeadingInt64(value);
        maxSize_ = mb > 0 ? mb * static_cast<int64_t>(kMiB) : mb;
    } else if (EqualsIgnoreCase(name, "useseed2kelhack")) {
        forceNewSegment_ = ParseLeadingInt(value) != 0;
    } else {
        return kStoreUnknownOption;
    }
    return kStoreOk;
}

namespace {

// True when the connection string names attribute key (UID, PWD, ...).
bool HasAttribute(std::string_view text, std::string_view key) {
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t end = std::min(text.find(';', pos), text.size());
        const std::string_view item = Trim(text.substr(pos, end - pos));
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && EqualsIgnoreCase(Trim(item.substr(0, eq)), key))
            return true;
        pos = end + 1;
    }
    return false;
}

// A connection-string value; in braces when ';', braces or outer blanks would
// otherwise change its meaning.
std::string Braced(std::string_view value) {
    if (value.find_first_of(";{}") == std::string_view::npos && Trim(value) == value)
        return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out.push_back(c);
        if (c == '}')
            out.push_back('}');
    }
    out.push_back('}');
    return out;
}

} // namespace

bool DataStore::Connect() {
    // A reconnect starts from nothing: the old statements die with the old connection.
    Disconnect();

    if (!env_.Allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE))
        return false;
    if (!SQL_SUCCEEDED(
            SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
        !dbc_.Allocate(SQL_HANDLE_DBC, env_.get())) {
        dbc_.Reset();
        env_.Reset();
        return false;
    }
    SQLRETURN rc;
    if (odbc_.find('=') != std::string::npos) {
        std::string text = odbc_;
        auto append = [&text](const char* key, std::string_view value) {
            if (!text.ends_with(";"))
                text.push_back(';');
            text.append(key).append(Braced(value));
        };
        if (!user_.empty() && !HasAttribute(text, "UID"))
            append("UID=", user_);
        if (!password_.empty() && !HasAttribute(text, "PWD") && !HasAttribute(text, "PASSWORD"))
            append("PWD=", password_);
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        rc = SQLDriverConnect(dbc_.get(), nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out,
                              sizeof(out), &outLength, SQL_DRIVER_NOPROMPT);
    } else {
        rc = SQLConnect(dbc_.get(), (SQLCHAR*)odbc_.c_str(), SQL_NTS, (SQLCHAR*)user_.c_str(),
                        SQL_NTS, (SQLCHAR*)password_.c_str(), SQL_NTS);
    }
    if (!SQL_SUCCEEDED(rc)) {
        // The driver's reason helps the operator; the password never goes with it.
        const std::string reason = MaskPasswords(FirstDiagnostic(dbc_), odbc_, password_);
        if (!reason.empty())
            LogWriteF("ERROR: ODBC connect: %s", reason.c_str());
        dbc_.Reset();
        env_.Reset();
        return false;
    }
    if (LogDebug())
        LogWrite("Connected OK!");
    tables_.Init(dbc_.get());
    if (LogDebug())
        LogWrite("Tables.Init() OK!");
    if (useTend_)
        SetOption("use_tend", "1");
    return PrepareStatements() == kStoreOk;
}

int DataStore::PrepareStatements() {
    const Tables& t = tables_;
    const std::string& table = t.Name(TableId::kFilelist);
    const std::string tbegin = t.F("TBEGIN"), tqty = t.F("TQTY");

    const std::string checkText =
        FormatText("select %s from %s where 1=0", tbegin.c_str(), table.c_str());
    if (!check_.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLPrepare(check_.get(), (SQLCHAR*)checkText.c_str(), SQL_NTS)))
        check_.Reset();
    if (LogDebug())
        LogWrite("bind_dbCheckConnect() OK!");

    const std::string end =
        useTend_ ? t.F("TEND") : FormatText("%s+%s", tbegin.c_str(), tqty.c_str());
    const std::string sps = t.F("SPS"), datatype = t.F("DATATYPE"), foff = t.F("FOFF"),
                      cpath = t.F("CPATH"), sta = t.F("STA"), ch = t.F("CH"), lcode = t.F("LCODE");
    const std::string readLcText = FormatText(
        "select %s,%s,%s,%s,%s,%s from %s where %s=? and %s=? and %s=? and %s>? and %s<? order "
        "by %s",
        tbegin.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), foff.c_str(), cpath.c_str(),
        table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), end.c_str(), tbegin.c_str(),
        tbegin.c_str());
    const std::string readText = FormatText(
        "select %s,%s,%s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) and "
        "%s>? and %s<? order by %s",
        tbegin.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), foff.c_str(), cpath.c_str(),
        table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), lcode.c_str(), end.c_str(),
        tbegin.c_str(), tbegin.c_str());
    if (readLc_.Allocate(SQL_HANDLE_STMT, dbc_.get()) &&
        SQL_SUCCEEDED(SQLPrepare(readLc_.get(), (SQLCHAR*)readLcText.c_str(), SQL_NTS))) {
        if (!read_.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
            !SQL_SUCCEEDED(SQLPrepare(read_.get(), (SQLCHAR*)readText.c_str(), SQL_NTS)))
            read_.Reset();
    } else {
        readLc_.Reset();
    }
    if (LogDebug())
        LogWrite("bind_dbRead() OK!");

    if (filelist_.Prepare(dbc_.get(), t) != 0) {
        LogWrite(std::string_view(filelist_.Error()).substr(0, 1023));
        return kStoreDbError;
    }
    if (LogDebug())
        LogWrite("filelist.prepare() OK!");
    if (sitechan_.Prepare(dbc_.get(), t) != 0) {
        LogWrite(std::string_view(sitechan_.Error()).substr(0, 1023));
        return kStoreDbError;
    }
    if (LogDebug())
        LogWrite("sitechan.prepare() OK!");
    return kStoreOk;
}

bool DataStore::CheckConnection() {
    if (!check_)
        return false;
    const SQLRETURN rc = SQLExecute(check_.get());
    if (!SQL_SUCCEEDED(rc)) {
        FirstDiagnostic(check_);
        SQLFreeStmt(check_.get(), SQL_CLOSE);
        return false;
    }
    SQLFreeStmt(check_.get(), SQL_CLOSE);
    return true;
}

void DataStore::Disconnect() {
    check_.Reset();
    readLc_.Reset();
    read_.Reset();
    filelist_.Release();
    sitechan_.Release();
    statements_.Release();
    dbc_.Reset();
    env_.Reset();
}

int DataStore::GetDbmsInfo(std::string& name, std::string& version) {
    if (!dbc_)
        return kStoreDbError;
    char nameBuffer[128] = {};
    char versionBuffer[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfo(dbc_.get(), SQL_DBMS_NAME, nameBuffer, sizeof(nameBuffer), &length)) ||
        !SQL_SUCCEEDED(
            SQLGetInfo(dbc_.get(), SQL_DBMS_VER, versionBuffer, sizeof(versionBuffer), &length)))
        return kStoreDbError;
    name = nameBuffer;
    version = versionBuffer;
    return kStoreOk;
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
    if (!dbc_)
        return false;
    std::string tableName, columnName;
    DatabaseNames(tables_, table, column, tableName, columnName);
    OdbcHandle stmt;
    if (!stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()) ||
        !SQL_SUCCEEDED(SQLColumns(stmt.get(), nullptr, 0, nullptr, 0, (SQLCHAR*)tableName.c_str(),
                                  SQL_NTS, (SQLCHAR*)columnName.c_str(), SQL_NTS)))
        return false;
    if (!SQL_SUCCEEDED(SQLFetch(stmt.get())))
        return false;
    char type[128] = {};
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), 6, SQL_C_CHAR, type, sizeof(type), &length)) ||
        length == SQL_NULL_DATA)
        return false;
    return EqualsIgnoreCase(type, typeName);
}

bool DataStore::AlterColumnType(std::string_view table, std::string_view column,
                                std::string_view typeName, std::string_view verb) {
    if (!dbc_)
        return false;
    std::string tableName, columnName;
    DatabaseNames(tables_, table, column, tableName, columnName);
    const std::string type(typeName);
    const std::string verbText(verb);
    const std::string text = FormatText("alter table %s %s column %s %s", tableName.c_str(),
                                        verbText.c_str(), columnName.c_str(), type.c_str());
    OdbcHandle stmt;
    if (!stmt.Allocate(SQL_HANDLE_STMT, dbc_.get()))
        return false;
    const SQLRETURN rc = SQLExecDirect(stmt.get(), (SQLCHAR*)text.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        LogWrite(text);
        LogWrite(FirstDiagnostic(stmt));
        return false;
    }
    return true;
}

std::string DataStore::FullPath(std::string_view path) const {
    return kel::FullPath(dataDir_, path);
}

std::string DataStore::RelativePath(std::string_view path) const {
    return kel::RelativePath(dataDir_, path);
}

std::string DataStore::NextLoadDate() {
    // Rows are ordered by LDDATE to find the most recent one, so two rows of this
    // process never share a value: each is at least a microsecond after the last, also
    // when the local clock turns back (end of summer time), which holds LDDATE until
    // the local time has caught up.
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::time_t utc = now.tv_sec;
    std::tm local{};
    localtime_r(&utc, &local);
    int64_t micros = (static_cast<int64_t>(utc) + local.tm_gmtoff) * 1000000 + now.tv_usec;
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
