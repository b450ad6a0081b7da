#include "store/filelist_indexes.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "store/db_connection.h"
#include "store/tables.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// The location code closes each index, so that its condition is read from the index
// instead of from every row the walk passes.
constexpr FilelistIndex kIndexes[] = {
    // A channel's newest row, its newest load date, its segments oldest first and their
    // size. It carries every column those read, so that a channel's year of rows is
    // summed and listed from the index alone, not from rows spread over the whole table.
    {"FILELIST_CHANNEL_LAST",
     {"STA", "CH", "LDDATE", "TBEGIN", "LCODE", "CREATER", "FOFF", "TQTY", "SPS", "CPATH"}},
    // A file's most recent row.
    {"FILELIST_FILE_LAST", {"STA", "CH", "CPATH", "LDDATE", "FOFF", "LCODE"}},
    // A file's rows by offset: the highest, the one below an offset, a range to delete.
    {"FILELIST_FILE_OFFSET", {"STA", "CH", "CPATH", "FOFF", "LCODE"}},
    // The rows of a file the space keeper removes.
    {"FILELIST_PATH", {"CPATH"}},
};

// The columns of index as the database spells them.
std::string ColumnList(const Tables& t, const FilelistIndex& index) {
    std::string out;
    for (const char* column : index.columns) {
        if (column == nullptr)
            break;
        if (!out.empty())
            out += ",";
        out += t.F(column);
    }
    return out;
}

} // namespace

std::span<const FilelistIndex> FilelistIndexes() {
    return kIndexes;
}

bool CreateMissingFilelistIndexes(DbConnection& db, const Tables& t) {
    const std::string& table = t.Name(TableId::kFilelist);
    const std::optional<std::vector<std::string>> present = db.IndexNames(table);
    bool ok = true;
    for (const FilelistIndex& index : kIndexes) {
        if (present && std::any_of(present->begin(), present->end(), [&](const std::string& n) {
                return EqualsIgnoreCase(n, index.name);
            }))
            continue;
        const std::string columns = ColumnList(t, index);
        // On a large table this takes a while; the operator sees why the start waits.
        LogWriteF("Index %s of table %s (%s) is missing, creating it...", index.name, table.c_str(),
                  columns.c_str());
        const std::string text = FormatText("create index if not exists %s on %s (%s)", index.name,
                                            table.c_str(), columns.c_str());
        const StatementRun run = db.Run(text);
        if (run.Ran()) {
            LogWriteF("Index %s of table %s created", index.name, table.c_str());
        } else {
            LogWriteF("ERROR: index %s of table %s not created: %s", index.name, table.c_str(),
                      run.Diagnostic().c_str());
            ok = false;
        }
        db.Forget(text);
    }
    return ok;
}

} // namespace kel
