// The statements of a flush reach their rows through an index, on both databases: each one
// that the writes below prepared is explained against a FILELIST that holds many rows of
// the same channel and of others, and its plan must not read the whole table; one that asks
// for a single row must not sort the rows it finds either (a sort of every row of a channel
// grows with the index just the same). A database made without them gets them at start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "store/filelist_indexes.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "util/text.h"

namespace kel::test {
namespace {

// Rows of other channels and older rows of the test's channels (with and without a
// location code), a thousand to a file as in a disk loop.
constexpr int kPrefillRows = 30000;

std::string PrefillSql(Backend backend) {
    const char* select =
        "select case when i %% 10 = 0 or i %% 10 = 1 then 'ABC' else 'S' || (i %% 50) end, "
        "1451606400 + i, 1, 20, 1, 'OLD/' || (i %% 10) || '/' || (i / 10000), 3, "
        "case when i %% 10 < 2 then 'BHZ' else 'HHZ' end, 'OLD', %s, 512, 1, 1, 1451606401 + i, "
        "case when i %% 10 = 0 then '00' else '??' end";
    const char* columns = "insert into FILELIST (STA, TBEGIN, TQTY, SPS, GAIN, CPATH, DATATYPE, "
                          "CH, CREATER, LDDATE, FOFF, CALIB, CALPER, TEND, LCODE) ";
    if (backend == Backend::kSqlite)
        return FormatText("%swith recursive n(i) as (select 0 union all select i + 1 from n "
                          "where i + 1 < %d) %s from n",
                          columns, kPrefillRows,
                          FormatText(select, "datetime(1451606400 + i, 'unixepoch')").c_str());
    return FormatText("%s%s from generate_series(0, %d) as n(i); analyze FILELIST", columns,
                      FormatText(select, "to_timestamp(1451606400 + i) at time zone 'UTC'").c_str(),
                      kPrefillRows - 1);
}

// The literal that stands for the parameter compared with column: one that many prefilled
// rows share, so that a planner cannot take a sort of them as free.
std::string LiteralFor(std::string_view name) {
    const std::string column = ToUpper(name);
    if (column == "STA")
        return "'ABC'";
    if (column == "CH")
        return "'BHZ'";
    if (column == "LCODE")
        return "'00'";
    if (column == "CPATH")
        return "'OLD/0/1'";
    if (column == "CREATER")
        return "'OLD'";
    if (column == "LDDATE")
        return "'2016-01-01 05:00:00'";
    if (column == "FOFF" || column == "NINDEX")
        return "512";
    return "1451610000.5";
}

// text with each "?" outside quotes replaced by the literal of the column it is compared with or
// set to.
std::string WithLiterals(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'')
            quoted = !quoted;
        if (text[i] != '?' || quoted) {
            out.push_back(text[i]);
            continue;
        }
        size_t end = out.size();
        while (end > 0 && std::string_view("=<>! ").find(out[end - 1]) != std::string_view::npos)
            --end;
        size_t begin = end;
        while (begin > 0 &&
               (std::isalnum(static_cast<unsigned char>(out[begin - 1])) || out[begin - 1] == '_'))
            --begin;
        out += LiteralFor(out.substr(begin, end - begin));
    }
    return out;
}

// What is wrong with the plan of a statement: a line that reads the whole table, or, when
// it asks for one row, one that sorts the rows found instead of taking the first in index
// order; empty when none. A statement that reads all its rows may sort them.
std::string PlanFault(Backend backend, bool oneRow, const std::vector<std::string>& plan) {
    for (const std::string& line : plan) {
        const std::string upper = ToUpper(line);
        const bool scan = backend == Backend::kSqlite ? upper.starts_with("SCAN")
                                                      : upper.find("SEQ SCAN") != std::string::npos;
        const bool sort = backend == Backend::kSqlite
                              ? upper.find("TEMP B-TREE") != std::string::npos
                              : upper.find("SORT") != std::string::npos;
        if (scan || (oneRow && sort))
            return line;
    }
    return {};
}

using FilelistIndexTest = StoreTest;

TEST_P(FilelistIndexTest, EveryFlushStatementFindsItsRowsThroughAnIndex) {
    ASSERT_EQ(db_->Exec(PrefillSql(GetParam())), "");
    // Segments with and without a location code: new files, appends, rows that wait for
    // the commit, and the space keeper removing the oldest.
    const ReferenceSeries s = MakeSeries(5000, 1.0);
    for (const char* lcode : {"00", ""}) {
        store_.SetMaxSize(3 * 912 + 100);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(Stored(Write(s, i * 200, 100, "", "ABC", "BHZ", lcode)));
            EXPECT_TRUE(Stored(Write(s, i * 200 + 100, 50, "", "ABC", "BHZ", lcode, true)));
            EXPECT_TRUE(store_.Commit());
        }
    }
    // A disk loop that wraps, deleting rows, a start after its highest row and one inside a
    // row that cuts it.
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
    const ReferenceSeries l = MakeSeries(2000, 20.0);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(Stored(Write(l, i * 110, 100, loop)));
    BlockInfo b{"ABC", "BHZ", "00", loop, l.t0 + 50, l.t0 + 55, "KEL_Harvo", 20.0};
    for (const int64_t start : {0, 1100}) {
        EXPECT_TRUE(Stored(
            store_.WriteBlockAt(std::span<const float>(l.samples).subspan(1000, 100), b, start)));
    }

    if (GetParam() == Backend::kPostgres) {
        ASSERT_EQ(db_->Exec("set enable_seqscan = off"), "");
    }
    const std::string explain = GetParam() == Backend::kSqlite ? "explain query plan " : "explain ";
    std::vector<std::string> explained;
    for (const std::string& text : store_.PreparedStatements()) {
        const std::string upper = ToUpper(text);
        if (upper.find("FILELIST") == std::string::npos || upper.starts_with("INSERT") ||
            upper.find("WHERE 1=0") != std::string::npos)
            continue;
        std::vector<std::string> plan;
        for (const TextRow& row : db_->Query(explain + WithLiterals(text)))
            if (!row.empty() && row.back())
                plan.push_back(*row.back());
        EXPECT_FALSE(plan.empty()) << text;
        std::string planText;
        for (const std::string& line : plan)
            planText += "\n  " + line;
        EXPECT_EQ(PlanFault(GetParam(), upper.find(" LIMIT ") != std::string::npos, plan), "")
            << text << planText;
        // A channel's segment rows lie spread over a year of the table's pages: summing or
        // listing them all reads them from the index alone, not row by row.
        const bool allOfAChannel = upper.find("SUM(") != std::string::npos ||
                                   upper.find("ORDER BY LDDATE,TBEGIN") != std::string::npos;
        if (GetParam() == Backend::kSqlite && allOfAChannel) {
            EXPECT_TRUE(std::any_of(plan.begin(), plan.end(),
                                    [](const std::string& line) {
                                        return ToUpper(line).find("COVERING INDEX") !=
                                               std::string::npos;
                                    }))
                << text << planText;
        }
        explained.push_back(upper);
    }
    // The writes above ran every kind of flush statement.
    for (const char* kind : {"LIMIT 1", "UPDATE ", "DELETE FROM", "SUM(", "MAX(", "MIN(",
                             "ORDER BY LDDATE,TBEGIN", "<? ORDER BY"}) {
        EXPECT_TRUE(std::any_of(explained.begin(), explained.end(), [&](const std::string& t) {
            return t.find(kind) != t.npos;
        })) << kind;
    }
}

// The index names of FILELIST, in upper case.
std::vector<std::string> IndexNames(TestDatabase& db) {
    const char* query = db.backend() == Backend::kSqlite
                            ? "select name from sqlite_master where type = 'index' and "
                              "tbl_name = 'FILELIST'"
                            : "select indexname from pg_indexes where tablename = 'filelist'";
    std::vector<std::string> names;
    for (const TextRow& row : db.Query(query))
        if (!row.empty() && row[0])
            names.push_back(ToUpper(*row[0]));
    return names;
}

TEST_P(FilelistIndexTest, TheShippedSchemaHasTheIndexesAndAnOlderDatabaseGetsThemAtStartUp) {
    std::vector<std::string> names = IndexNames(*db_);
    for (const FilelistIndex& index : FilelistIndexes()) {
        EXPECT_NE(std::find(names.begin(), names.end(), index.name), names.end()) << index.name;
        ASSERT_EQ(db_->Exec(std::string("drop index ") + index.name), "");
    }
    {
        const LogCapture log;
        EXPECT_TRUE(store_.CreateMissingIndexes());
        names = IndexNames(*db_);
        const std::vector<std::string> messages = log.Messages();
        for (const FilelistIndex& index : FilelistIndexes()) {
            EXPECT_NE(std::find(names.begin(), names.end(), index.name), names.end()) << index.name;
            const std::string made =
                FormatText("Index %s of table %s created", index.name,
                           store_.GetTables().Name(TableId::kFilelist).c_str());
            EXPECT_EQ(std::count(messages.begin(), messages.end(), made), 1) << log.Text();
        }
    }
    // Once they are there, a start makes nothing and says nothing.
    const LogCapture log;
    EXPECT_TRUE(store_.CreateMissingIndexes());
    EXPECT_TRUE(log.Messages().empty()) << log.Text();
}

KEL_ON_BOTH_BACKENDS(FilelistIndexTest);

} // namespace
} // namespace kel::test
