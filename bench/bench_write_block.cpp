// Blocks per second through DataStore::WriteBlock: 1,000-sample blocks of a segment
// channel and of a disk-loop channel (on its first turn, and turned, where every block
// overwrites an indexed one), on SQLite and on PostgreSQL (a throw-away cluster). The
// counters give blocks/s and the statements run per block.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "store/data_store.h"
#include "support/db_backends.h"
#include "support/temp_dir.h"

namespace kel::test {
namespace {

constexpr size_t kBlock = 1000;
constexpr double kSps = 100.0;

// Statements per block, in order: the write loop's check, then per chunk
// select_last_foff, the span query, the range delete and one insert or update
// (disk loop); or select_last_time, the size query, the header query, one insert or
// update and the header query again (segment). The flush's own check is not counted.
constexpr double kLoopStatements = 5;
constexpr double kSegmentStatements = 6;

// wal: the SQLite database in write-ahead-log mode with normal sync, as the demo uses it.
// loopBlocks: the disk loop holds that many blocks; 0: it never turns.
void WriteBlocks(benchmark::State& state, Backend backend, bool loop, bool wal = false,
                 size_t loopBlocks = 0) {
    TempDir dir;
    TestDatabase db(backend, dir);
    if (!db.ok() || !db.LoadSchema().empty()) {
        state.SkipWithError(db.error().c_str());
        return;
    }
    DataStore store;
    const std::string dataDir = dir.File("DATA");
    const bool connected =
        db.ConnectStore(store, dataDir) &&
        (!wal || (store.SetOption("odbc", db.odbc() + ";JournalMode=WAL;SyncPragma=NORMAL") &&
                  store.Connect()));
    if (!connected) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string loopPath;
    if (loop) {
        std::filesystem::create_directories(dataDir + "/ABC");
        loopPath = dataDir + "/ABC/ABC_BHZ_00.DAT";
        WriteFile(loopPath,
                  std::string(loopBlocks > 0 ? 1024 + 4 * kBlock * loopBlocks : 1024 + 64 * 1048576,
                              '0'));
    }
    store.SetLoopMode(loop ? 1 : 0);
    store.SetMaxSize(-1);
    std::vector<float> samples(kBlock);
    for (size_t i = 0; i < kBlock; ++i)
        samples[i] = static_cast<float>(i);
    double begin = 1501160709.0;
    int64_t blocks = 0;
    for (auto _ : state) {
        const BlockInfo block{"ABC",       "BHZ", "00", loopPath, begin, begin + kBlock / kSps,
                              "KEL_Harvo", kSps,  0,    0};
        if (store.WriteBlock(samples, block) != StoreResult::kOk) {
            state.SkipWithError("WriteBlock failed");
            break;
        }
        begin += kBlock / kSps + (loopBlocks > 0 ? 1.0 : 0.0);
        ++blocks;
    }
    state.counters["blocks/s"] =
        benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
    state.counters["statements/block"] = loop ? kLoopStatements : kSegmentStatements;
}

void BM_SegmentSqlite(benchmark::State& s) {
    WriteBlocks(s, Backend::kSqlite, false);
}
void BM_LoopSqlite(benchmark::State& s) {
    WriteBlocks(s, Backend::kSqlite, true);
}
void BM_SegmentSqliteWal(benchmark::State& s) {
    WriteBlocks(s, Backend::kSqlite, false, true);
}
void BM_LoopSqliteWal(benchmark::State& s) {
    WriteBlocks(s, Backend::kSqlite, true, true);
}
// The ring turns every 16 blocks; a gap before every block gives each its own row, so
// that after the first turn every block removes the oldest row first.
void BM_LoopSqliteTurned(benchmark::State& s) {
    WriteBlocks(s, Backend::kSqlite, true, false, 16);
}
void BM_SegmentPostgres(benchmark::State& s) {
    WriteBlocks(s, Backend::kPostgres, false);
}
void BM_LoopPostgres(benchmark::State& s) {
    WriteBlocks(s, Backend::kPostgres, true);
}
void BM_LoopPostgresTurned(benchmark::State& s) {
    WriteBlocks(s, Backend::kPostgres, true, false, 16);
}

BENCHMARK(BM_SegmentSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentSqliteWal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopSqliteWal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopSqliteTurned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SegmentPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopPostgresTurned)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kel::test
