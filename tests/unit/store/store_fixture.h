// A DataStore connected to a fresh database of each backend, with a data directory
// in a temporary directory, and helpers that write reference series as blocks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/data_store.h"
#include "support/data_file_reader.h"
#include "support/db_backends.h"
#include "support/temp_dir.h"

namespace kel::test {

// 2017-07-27 13:05:09 UTC.
inline constexpr double kT0 = 1501160709.0;

// A reference series whose samples are all different and exact as floats.
inline ReferenceSeries MakeSeries(size_t count, double sps, double t0 = kT0, float base = 1.0f) {
    ReferenceSeries s;
    s.t0 = t0;
    s.sps = sps;
    s.samples.resize(count);
    for (size_t k = 0; k < count; ++k)
        s.samples[k] = base + static_cast<float>(k) * 0.25f;
    return s;
}

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // Connects to a database made from schemaSql (the shipped schema when empty).
    void Open(const std::string& schemaSql = {}) {
        db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
        ASSERT_TRUE(db_->ok()) << db_->error();
        ASSERT_EQ(schemaSql.empty() ? db_->LoadSchema() : db_->Exec(schemaSql), "");
        dataDir_ = dir_.File("DATA");
        ASSERT_TRUE(db_->ConnectStore(store_, dataDir_)) << store_.FilelistError();
    }
    void SetUp() override { Open(); }

    // Starts a case of a table afresh: no rows, no data files.
    void Reset() {
        ASSERT_EQ(db_->Exec("delete from FILELIST"), "");
        std::filesystem::remove_all(dataDir_);
    }

    // Writes samples [from, from + count) of series as one block; returns the result.
    // With waitForCommit the block's statements and row updates wait for store_.Commit().
    StoreResult Write(const ReferenceSeries& s, size_t from, size_t count,
                      const std::string& loopPath, const std::string& station = "ABC",
                      const std::string& channel = "BHZ", const std::string& lcode = "00",
                      bool waitForCommit = false) {
        BlockInfo b;
        b.callerCommits = waitForCommit;
        b.rowsWaitForCommit = waitForCommit;
        b.station = station;
        b.channel = channel;
        b.locationCode = lcode;
        b.loopPath = loopPath;
        b.beginTime = s.t0 + static_cast<double>(from) / s.sps;
        b.endTime = b.beginTime + static_cast<double>(count) / s.sps;
        b.creator = "KEL_Harvo";
        b.sampleRate = s.sps;
        store_.SetLoopMode(loopPath.empty() ? 0 : 1);
        return store_.WriteBlock(std::span<const float>(s.samples).subspan(from, count), b);
    }

    // Creates a disk-loop file of size bytes filled with '0'; returns its path.
    std::string MakeLoop(const std::string& name, size_t size) {
        std::filesystem::create_directories(dataDir_ + "/ABC");
        const std::string path = dataDir_ + "/ABC/" + name;
        WriteFile(path, std::string(size, '0'));
        return path;
    }

    std::vector<IndexRow> Rows() { return db_->ReadIndex(); }
    std::string Verify(const ReferenceSeries& s, bool requireAll) {
        return VerifyIndexAgainstFiles(Rows(), dataDir_, s, requireAll);
    }

    TempDir dir_;
    std::unique_ptr<TestDatabase> db_;
    DataStore store_;
    std::string dataDir_;
};

inline std::string BackendParamName(const ::testing::TestParamInfo<Backend>& info) {
    return BackendName(info.param);
}

#define KEL_ON_BOTH_BACKENDS(suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Db, suite,                                                                                 \
        ::testing::Values(::kel::test::Backend::kSqlite, ::kel::test::Backend::kPostgres),         \
        ::kel::test::BackendParamName)

} // namespace kel::test
