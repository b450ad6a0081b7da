// Rows alike in everything but their file: extending a row, or cutting it short,
// changes only the row of the file that was written.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "util/text.h"

namespace kel::test {
namespace {

using TwinRowsTest = StoreTest;

TEST_P(TwinRowsTest, OnlyTheRowOfTheWrittenFileChanges) {
    const struct {
        const char* name;
        bool diskLoop;       // else hourly segments
        int64_t startOffset; // > 0: the second block is placed there, inside the first row
        double tqty;         // of the written file's row afterwards
    } cases[] = {
        {"disk-loop row extended", true, -1, 20.0},
        {"segment row extended", false, -1, 20.0},
        {"disk-loop row cut short by a placed start", true, 1024 + 4 * 100, 5.0},
    };
    const char* const twinPath = "ABC/TWIN.DAT";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        const ReferenceSeries s = MakeSeries(1000, 20.0);
        const std::string loop = c.diskLoop ? MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000) : "";
        ASSERT_EQ(Write(s, 0, 200, loop), StoreResult::kOk);
        std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        const IndexRow first = rows[0];
        // The twin names another file and was loaded long before, so that it is never
        // the channel's most recent row.
        ASSERT_EQ(db_->Exec(FormatText(
                      "insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                      "CREATER,LDDATE,FOFF,TEND) values ('ABC','BHZ','00',%.4f,%.4f,%.3f,1,'%s',3,"
                      "'KEL_Harvo','2000-01-01 00:00:00',%lld,%.4f)",
                      first.tbegin, first.tqty, first.sps, twinPath,
                      static_cast<long long>(first.foff), first.tbegin + first.tqty)),
                  "");
        if (c.startOffset > 0) {
            const BlockInfo b{"ABC", "BHZ", "00", loop, kT0 + 30.0, kT0 + 35.0, "KEL_Harvo", 20.0};
            store_.SetLoopMode(1);
            ASSERT_EQ(store_.WriteBlockAt(std::span<const float>(s.samples).subspan(600, 100), b,
                                          c.startOffset),
                      StoreResult::kOk);
        } else {
            ASSERT_EQ(Write(s, 200, 200, loop), StoreResult::kOk);
        }
        std::vector<IndexRow> written;
        const IndexRow* twin = nullptr;
        rows = Rows();
        for (const IndexRow& r : rows) {
            if (r.cpath == twinPath)
                twin = &r;
            else
                written.push_back(r);
        }
        ASSERT_NE(twin, nullptr);
        EXPECT_DOUBLE_EQ(twin->tqty, first.tqty);
        ASSERT_FALSE(written.empty());
        EXPECT_NEAR(written[0].tqty, c.tqty, 1e-4);
        EXPECT_EQ(written[0].cpath, first.cpath);
        EXPECT_EQ(VerifyIndexAgainstFiles(written, dataDir_, s, false), "");
    }
}

KEL_ON_BOTH_BACKENDS(TwinRowsTest);

} // namespace
} // namespace kel::test
