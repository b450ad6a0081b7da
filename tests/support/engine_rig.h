// The acquisition engine in-process for tests: a settings file, a fresh database of one
// backend with SITECHAN rows, the GroupList loaded from the settings, and the Engine that
// binds them with a StatusBoard for a front-end.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/engine.h"
#include "acquire/status_board.h"
#include "proto/xfer/xfer_request.h"
#include "support/db_backends.h"
#include "support/temp_dir.h"

namespace kel::test {

class EngineRig {
public:
    explicit EngineRig(Backend backend = Backend::kSqlite);
    ~EngineRig();
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // Empty when the database is ready, else the reason.
    const std::string& error() const { return error_; }

    // Runs SQL on the test database (e.g. SITECHAN rows); returns "" or the failure.
    std::string Exec(std::string_view sql) { return db_->Exec(sql); }

    // Writes the settings file: [LOG], [DATA] and [DATABASE] sections for this rig,
    // followed by sections (SYSTEM, GROUPn ...). Returns its path.
    std::string WriteSettings(std::string_view sections);
    // Makes view the status view of the engine that the next Load builds (the rig's
    // StatusBoard otherwise).
    void UseView(StatusView& view) { view_ = &view; }
    // Loads the settings file with the extra command-line words, connects the store,
    // loads the groups and builds the engine. Returns "" or what failed.
    std::string Load(const std::vector<std::string>& extraArgs = {});

    // Registers the servers, creates the disk loops, chooses the file types and starts
    // the workers. Returns the number of servers.
    int Start();
    // Clears the running flag and stops the workers. Returns the number detached.
    int Stop();
    // After Stop: a new start of the logger on the same settings file, database and data
    // files, as Load does. Returns "" or what failed.
    std::string Restart(const std::vector<std::string>& extraArgs = {});

    Engine& engine() { return *engine_; }
    StatusBoard& board() { return board_; }
    DataStore& store() { return store_; }
    TestDatabase& db() { return *db_; }
    GroupList& groups() { return groups_; }
    CSettings& settings() { return *settings_; }
    std::atomic<int>& running() { return running_; }
    StatusCounters& counters() { return counters_; }
    const TempDir& dir() const { return dir_; }
    const std::string& iniPath() const { return iniPath_; }
    const std::string& dataDir() const { return dataDir_; }

    // The text of every log file so far.
    std::string Logs() const;
    // Every FILELIST row of station and channel.
    std::vector<IndexRow> Rows(std::string_view station, std::string_view channel);

private:
    TempDir dir_;
    std::string error_;
    std::unique_ptr<TestDatabase> db_;
    std::string iniPath_;
    std::string dataDir_;
    std::atomic<int> running_{1};
    std::atomic<int> reconnectWait_{1};
    Mutex storageLock_;
    GroupList groups_;
    ServerList servers_;
    DataStore store_;
    std::unique_ptr<CSettings> settings_;
    StatusBoard board_{running_};
    StatusView* view_ = &board_;
    StatusCounters counters_;
    std::atomic<int32_t> xferPauseUnit_{kXferRequestPauseUnit};
    std::unique_ptr<Engine> engine_;
};

} // namespace kel::test
