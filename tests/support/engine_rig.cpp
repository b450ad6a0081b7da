/*
 * Runs the acquisition engine inside the test process on a temporary directory and a test
 * database. The constructor prepares the database, its schema and the log; WriteSettings, Load and
 * Start must then follow in that order, as each uses what the one before left. The Engine works on
 * the rig's own members, so its workers have to stop before these are destroyed, which the
 * destructor sees to when the test has not.
 */
#include "support/engine_rig.h"

#include <algorithm>
#include <filesystem>

#include "acquire/registration.h"
#include "acquire/shutdown.h"
#include "acquire/worker.h"
#include "config/channel_selection.h"
#include "config/command_line.h"
#include "support/log_files.h"
#include "util/log.h"

namespace kel::test {

EngineRig::EngineRig(Backend backend) {
    db_ = std::make_unique<TestDatabase>(backend, dir_);
    if (!db_->ok()) {
        // Neither the data directory nor the log is set up in this case, so a test has to check
        // error() before it goes on.
        error_ = db_->error();
        return;
    }
    error_ = db_->LoadSchema();
    dataDir_ = dir_.File("DATA");
    LogInit(dir_.File("LOG"), "DEBUG");
}

EngineRig::~EngineRig() {
    // Stop clears running_, so an engine the test has already stopped is not stopped a second
    // time.
    if (engine_ && running_.load() != 0)
        Stop();
    store_.Disconnect();
}

std::string EngineRig::WriteSettings(std::string_view sections) {
    iniPath_ = dir_.File("KEL_Harvo.ini");
    std::string text = "[LOG]\r\nDIR=" + dir_.File("LOG") + "\r\nLEVEL=DEBUG\r\n";
    text += "[DATA]\r\nDIR=" + dataDir_ + "\r\n";
    text += "[DATABASE]\r\nODBC=" + db_->odbc() + "\r\nUSER=" + db_->user() +
            "\r\nPASSWORD=" + db_->password() + "\r\n";
    // The sections text must open with a section header of its own, or its first keys would fall
    // under [DATABASE].
    text += std::string(sections);
    WriteFile(iniPath_, text);
    return iniPath_;
}

std::string EngineRig::Load(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args{"kel_harvo", "INI=" + iniPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    settings_ = std::make_unique<CSettings>(
        args, [](const char*) -> std::optional<std::string> { return std::nullopt; });
    if (!settings_->SetIniFile(iniPath_))
        return "settings file not readable";
    const DatabaseSettings database = settings_->LoadDatabaseSettings();
    const SystemSettings system = settings_->LoadSystemSettings();
    for (int n = 1; n <= system.groups; ++n)
        settings_->LoadGroup(n);
    reconnectWait_.store(system.reconnect);
    // The store connects before the groups are loaded, because the lookup passed to LoadGroups
    // asks it for sample rates.
    if (!db_->ConnectStore(store_, database.dataDir))
        return "store does not connect: " + store_.FilelistError();
    LoadGroups(*settings_, groups_,
               [this](std::string_view station, std::string_view channel, std::string_view lc) {
                   return store_.LookupSps(station, channel, lc);
               });
    engine_ = std::make_unique<Engine>(Engine{running_,
                                              reconnectWait_,
                                              storageLock_,
                                              groups_,
                                              servers_,
                                              store_,
                                              *settings_,
                                              *view_,
                                              counters_,
                                              xferPauseUnit_,
                                              "KEL(test)/KEL(test)/***(test)",
                                              {}});
    return {};
}

int EngineRig::Start() {
    const int tbegin = ResolveTbegin(settings_->GetArgs(), settings_->GetIniFile());
    const int servers = RegisterServers(*engine_, tbegin, std::time(nullptr));
    CreateServedDiskLoops(*engine_);
    ChooseFileTypes(*engine_);
    // Workers start last, so that the disk loops and file types are settled before a worker can
    // use them.
    StartWorkers(*engine_);
    return servers;
}

int EngineRig::Stop() {
    running_.store(0);
    return StopWorkers(*engine_);
}

std::string EngineRig::Restart(const std::vector<std::string>& extraArgs) {
    // The engine goes first because it refers to the groups and the store reset below. The running
    // flag must be set again, since Stop left it at 0.
    engine_.reset();
    groups_.Clear();
    store_.Disconnect();
    running_.store(1);
    return Load(extraArgs);
}

std::string EngineRig::Logs() const {
    return ReadLogs(dir_.File("LOG"));
}

std::vector<IndexRow> EngineRig::Rows(std::string_view station, std::string_view channel) {
    std::vector<IndexRow> rows;
    // The rows are moved out of ReadIndex's temporary list and keep its order by TBEGIN and FOFF.
    for (IndexRow& row : db_->ReadIndex())
        if (row.sta == station && row.ch == channel)
            rows.push_back(std::move(row));
    return rows;
}

} // namespace kel::test
