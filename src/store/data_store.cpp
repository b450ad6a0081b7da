// DataStore: options, connection, catalog questions, and the calls its parts answer.
#include "store/data_store.h"

#include <cmath>

#include "build_settings.h"
#include "config/channel_index.h"
#include "store/db_connection.h"
#include "store/filelist_indexes.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

DataStore::DataStore() {
    settings_.dataDir = SlashesForward(build::kDefaultDataDir);
}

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
        settings_.dataDir = SlashesForward(value);
    } else if (EqualsIgnoreCase(name, "use_tend")) {
        const Tables& t = session_.GetTables();
        index_.SetUseTend(
            ParseLeadingInt(value) != 0 && session_.IsOpen() &&
            session_.Connection().ColumnTypeName(t.Name(TableId::kFilelist), t.F("TEND")));
    } else if (EqualsIgnoreCase(name, "maxsizebyte")) {
        settings_.maxSize = ParseLeadingInt64(value);
    } else if (EqualsIgnoreCase(name, "maxsizemb")) {
        const int64_t mb = ParseLeadingInt64(value);
        settings_.maxSize = mb > 0 ? mb * static_cast<int64_t>(kMiB) : mb;
    } else if (EqualsIgnoreCase(name, "useseed2kelhack")) {
        settings_.forceNewSegment = ParseLeadingInt(value) != 0;
    } else {
        return false;
    }
    return true;
}

bool DataStore::Connect() {
    // A reconnect starts from nothing: the old statements die with the old connection.
    Disconnect();
    cache_.ForgetSizes();
    if (!session_.Open(odbc_, user_, password_))
        return false;
    if (index_.UseTend())
        SetOption("use_tend", "1");
    if (PrepareStatements() != StoreResult::kOk)
        return false;
    session_.MarkChecked();
    return true;
}

StoreResult DataStore::PrepareStatements() {
    session_.PrepareCheck();
    if (!index_.Prepare()) {
        LogWrite(std::string_view(index_.Error()).substr(0, 1023));
        return StoreResult::kDbError;
    }
    if (LogDebug())
        LogWrite("filelist.prepare() OK!");
    if (!sitechan_.Prepare(session_.Connection(), session_.GetTables())) {
        LogWrite(std::string_view(sitechan_.Error()).substr(0, 1023));
        return StoreResult::kDbError;
    }
    if (LogDebug())
        LogWrite("sitechan.prepare() OK!");
    return StoreResult::kOk;
}

bool DataStore::CheckConnection() {
    return session_.Check();
}

void DataStore::Disconnect() {
    cache_.ClearRows();
    writer_.CloseWaitingFiles();
    session_.Close();
}

bool DataStore::CreateMissingIndexes() {
    return session_.IsOpen() &&
           CreateMissingFilelistIndexes(session_.Connection(), session_.GetTables());
}

std::vector<std::string> DataStore::PreparedStatements() {
    return session_.Connection().PreparedTexts();
}

StoreResult DataStore::GetDbmsInfo(std::string& name, std::string& version) {
    return session_.Connection().DbmsInfo(name, version) ? StoreResult::kOk : StoreResult::kDbError;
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
    DatabaseNames(session_.GetTables(), table, column, tableName, columnName);
    const std::optional<std::string> type =
        session_.Connection().ColumnTypeName(tableName, columnName);
    return type && EqualsIgnoreCase(*type, typeName);
}

bool DataStore::AlterColumnType(std::string_view table, std::string_view column,
                                std::string_view typeName, std::string_view verb) {
    if (!session_.IsOpen())
        return false;
    std::string tableName, columnName;
    DatabaseNames(session_.GetTables(), table, column, tableName, columnName);
    const std::string type(typeName);
    const std::string verbText(verb);
    const std::string text = FormatText("alter table %s %s column %s %s", tableName.c_str(),
                                        verbText.c_str(), columnName.c_str(), type.c_str());
    StatementRun run = session_.Run(text);
    if (!run.Ran()) {
        LogWrite(text);
        LogWrite(run.Diagnostic());
        return false;
    }
    return true;
}

BlockRecord DataStore::MakeBlockRecord(const BlockInfo& info) {
    BlockRecord block;
    block.station = std::string(info.station);
    block.channel = std::string(info.channel);
    block.lcode = std::string(info.locationCode);
    block.creator = std::string(info.creator);
    block.calib = info.calib;
    block.calper = info.calper;
    // Truncated to 4 decimals; the division gives the double nearest that decimal.
    block.sps = std::floor(info.sampleRate * 10000.0) / 10000.0;
    return block;
}

StoreResult DataStore::WriteBlock(std::span<const float> samples, const BlockInfo& info) {
    const BlockRecord block = MakeBlockRecord(info);
    const double duration = static_cast<double>(samples.size()) / block.sps;
    return writer_.WriteChunks(samples, block, info.beginTime, info.endTime, duration,
                               std::string(info.loopPath), -1, info.callerCommits,
                               info.callerCommits && info.rowsWaitForCommit);
}

StoreResult DataStore::WriteBlockAt(std::span<const float> samples, const BlockInfo& info,
                                    int64_t startOffset) {
    const BlockRecord block = MakeBlockRecord(info);
    return writer_.WriteChunks(samples, block, info.beginTime, info.endTime,
                               info.endTime - info.beginTime, std::string(info.loopPath),
                               startOffset, info.callerCommits,
                               info.callerCommits && info.rowsWaitForCommit);
}

Lookup<LoopIndexState> DataStore::GetLastFOFF(const Chunk& chunk) {
    return index_.GetLastFOFF(chunk);
}

Lookup<LoopIndexState> DataStore::GetMaxFOFF(const Chunk& chunk) {
    return index_.GetMaxFOFF(chunk);
}

Lookup<LastSegment> DataStore::GetLastSegment(const BlockRecord& block) {
    return index_.GetLastSegment(block);
}

StoreResult DataStore::Insert(const Chunk& chunk) {
    return index_.Insert(chunk);
}

StoreResult DataStore::Update(const Chunk& chunk, int64_t nindex, double rowBegin,
                              double rowDuration) {
    return index_.Update(chunk, nindex, rowBegin, rowDuration);
}

StoreResult DataStore::UpdateRow(const BlockRecord& block, int64_t nindex, double rowDuration,
                                 double newDuration, double newEnd) {
    return index_.UpdateRow(block, nindex, rowDuration, newDuration, newEnd);
}

RowChange DataStore::DeleteRange(const Chunk& chunk, int64_t from, int64_t to) {
    return index_.DeleteRange(chunk, from, to);
}

StoreResult DataStore::KeepSegmentSpace(const BlockRecord& block, int64_t incomingBytes) {
    return writer_.SpaceKeeper().Keep(block, incomingBytes);
}

double DataStore::LookupSps(std::string_view station, std::string_view channel,
                            std::string_view locationCode) {
    if (!session_.IsOpen())
        return -1;
    const bool hasLc = !locationCode.empty() && MatchedLcode(locationCode) != "??";
    std::vector<SqlValue> values = {SqlValue::Text(station), SqlValue::Text(channel)};
    if (hasLc)
        values.push_back(SqlValue::Text(locationCode));
    StatementRun run = session_.Run(sitechan_.Text(hasLc), values);
    if (!run.Ran())
        return -1;
    const Fetched fetched = run.FetchOne();
    if (fetched == Fetched::kNoRow)
        return 0;
    double sps = 0;
    if (fetched != Fetched::kRow || !run.Double(1, sps))
        return -1;
    return sps;
}

std::optional<SiteCoordinates> DataStore::LookupCoordinates(std::string_view station,
                                                            std::string_view channel,
                                                            std::string_view locationCode) {
    if (!session_.IsOpen())
        return std::nullopt;
    const Tables& t = session_.GetTables();
    const bool hasLc = !locationCode.empty() && MatchedLcode(locationCode) != "??";
    const std::string lcode = t.S("LCODE");
    const std::string text =
        "select " + t.S("LAT") + "," + t.S("LON") + "," + t.S("EDEPTH") + " from " +
        t.Name(TableId::kSitechan) + " where " + t.S("STA") + "=? and " + t.S("CHAN") + "=? and " +
        (hasLc ? lcode + "=?" : "(" + lcode + "='??' or " + lcode + " is null)");
    std::vector<SqlValue> values = {SqlValue::Text(station), SqlValue::Text(channel)};
    if (hasLc)
        values.push_back(SqlValue::Text(locationCode));
    StatementRun run = session_.Run(text, values);
    if (!run.Ran())
        return std::nullopt;
    SiteCoordinates site;
    const Fetched fetched = run.FetchOne();
    if (fetched == Fetched::kNoRow)
        return site;
    if (fetched != Fetched::kRow)
        return std::nullopt;
    std::optional<double>* fields[] = {&site.latitude, &site.longitude, &site.depth};
    for (int column = 1; column <= 3; ++column) {
        double value = 0;
        bool isNull = false;
        if (!run.Double(column, value, &isNull))
            return std::nullopt;
        if (!isNull && std::isfinite(value))
            *fields[column - 1] = value;
    }
    return site;
}

std::optional<std::vector<FilelistRow>> DataStore::ReadWindow(std::string_view station,
                                                              std::string_view channel,
                                                              std::string_view locationCode,
                                                              double from, double to) {
    return index_.ReadWindow(station, channel, locationCode, from, to);
}

StoreResult DataStore::CheckFile(const Chunk& chunk) {
    return writer_.CheckFile(chunk);
}

StoreResult DataStore::MakeLoopHeader(const Chunk& chunk) {
    return writer_.MakeLoopHeader(chunk);
}

StoreResult DataStore::MakePHHeader(const Chunk& chunk, double pendingSeconds) {
    return writer_.MakePHHeader(chunk, pendingSeconds);
}

StoreResult DataStore::Write2file(std::span<const float> samples, Chunk& chunk, SegmentWrite mode) {
    return writer_.Write2file(samples, chunk, mode);
}

FullFilePath DataStore::FullPath(const StoredPath& path) const {
    return writer_.FullPath(path);
}

StoredPath DataStore::RelativePath(const FullFilePath& path) const {
    return writer_.RelativePath(path);
}

} // namespace kel
