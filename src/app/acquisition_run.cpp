#include "app/acquisition_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "acquire/engine.h"
#include "acquire/registration.h"
#include "acquire/shutdown.h"
#include "acquire/worker.h"
#include "app/fdsnws/fdsn_services.h"
#include "app/startup.h"
#include "app/status_page.h"
#include "app/status_snapshot.h"
#include "config/channel_selection.h"
#include "config/command_line.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "platform/service_notify.h"
#include "proto/xfer/xfer_request.h"
#include "util/line_limiter.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// How long the disconnect waits for a detached worker to leave a flush.
constexpr auto kDetachedFlushWait = std::chrono::seconds(2);

void DisconnectIfConnected(DataStore& store) {
    if (store.CheckConnection()) {
        LogWrite("Disconnect from database...");
        store.Disconnect();
    }
}

// Starts the status page when [SYSTEM] STATUS names an address; returns whether it runs.
bool StartStatusPage(const std::string& iniFile, StatusPage& page) {
    const std::string value = GetProfileString(iniFile, settings_key::kSystemStatus.section,
                                               settings_key::kSystemStatus.key, "", 256);
    if (value.empty())
        return false;
    const std::optional<StatusAddress> address = ParseStatusAddress(value);
    if (!address) {
        LogWriteF("ERROR: STATUS=%s is not [host:]port, no status page", value.c_str());
        return false;
    }
    if (!page.Start(*address)) {
        LogWriteF("ERROR: status page cannot listen on %s:%d", address->host.c_str(),
                  address->port);
        return false;
    }
    LogWriteF("Status page on http://%s:%d/", address->host.c_str(), page.Port());
    return true;
}

// The shutdown sequence once the front-end has returned: clears the running flag, stops
// the workers, disconnects the store and logs the stop line. Returns kExitStopped; a
// worker that outlived the wait budget ends the process here instead.
int ShutDown(Engine& engine, FrontEnd& frontEnd) {
    engine.running.store(0);
    frontEnd.BeginShutdown();
    const int detached = StopWorkers(engine, [&frontEnd] { frontEnd.WhileStopping(); });
    // What the servers made the log leave out in the last minute is told before the end.
    FlushServerLineLimiters();
    if (detached == 0) {
        DisconnectIfConnected(engine.store);
        LogWrite(StoppedLine());
        frontEnd.EndShutdown();
        return kExitStopped;
    }
    // A detached worker may still be inside a flush: wait a little for it to leave, and
    // keep it out of the database while the connection goes.
    std::unique_lock lock(engine.storageLock, std::defer_lock);
    const auto until = std::chrono::steady_clock::now() + kDetachedFlushWait;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    DisconnectIfConnected(engine.store);
    LogWrite(StoppedLine());
    frontEnd.EndShutdown();
    // The process ends here, inside the frame of RunAcquisition, and never returns: the
    // detached worker still holds references to what lives in it and its callers (groups,
    // servers' channel indexes, the engine, the running flag, the store, the settings, the
    // view) and may touch them at any moment. Returning would destroy them under it (a use
    // after free), and the static destructors of a normal exit would tear down the log
    // and the database driver it may still call. _Exit skips both; the flush above keeps
    // what stdio holds.
    std::fflush(nullptr);
    std::_Exit(kExitStopped);
}

// The FDSN web services' view of the settings: every configured channel with its
// group's network, and the request limits.
std::unique_ptr<fdsnws::FdsnServices> MakeFdsnServices(CSettings& settings,
                                                       const GroupList& groups) {
    std::vector<extract::ChannelId> channels;
    for (int g = 0; g < groups.count(); ++g)
        for (const auto& channel : groups[g].channels)
            channels.push_back(
                {groups[g].network, groups[g].station, channel->code, groups[g].lcode});
    const fdsnws::RequestLimits fallback;
    const fdsnws::RequestLimits limits{
        GetProfileInt(settings.GetIniFile(), settings_key::kSystemFdsnMaxSamples.section,
                      settings_key::kSystemFdsnMaxSamples.key,
                      static_cast<int>(fallback.maxSamples)),
        static_cast<double>(GetProfileInt(
            settings.GetIniFile(), settings_key::kSystemFdsnMaxSpan.section,
            settings_key::kSystemFdsnMaxSpan.key, static_cast<int>(fallback.maxSpanSeconds)))};
    return std::make_unique<fdsnws::FdsnServices>(settings.LoadDatabaseSettings(),
                                                  std::move(channels), limits);
}

} // namespace

int RunAcquisition(CSettings& settings, const SystemSettings& system, DataStore& store,
                   Mutex& storageLock, const std::string& connectionSummary, FrontEnd& frontEnd) {
    OperatorDialogs& dialogs = frontEnd.Dialogs();
    GroupList groups;
    const SpsLookup lookup = [&store](std::string_view station, std::string_view channel,
                                      std::string_view lcode) {
        return store.LookupSps(station, channel, lcode);
    };
    if (LoadGroups(settings, groups, lookup) == 0) {
        dialogs.Message("Load groups open error");
        if (store.CheckConnection())
            store.Disconnect();
        LogWrite("ERROR: in Load groups...");
        LogWrite(StoppedLine());
        return kExitStartupFailed;
    }

    // The window's start: Silent mode from MODE ("silent" on, "detail" off).
    const bool silent = EqualsIgnoreCase(system.mode, "silent");
    std::atomic<int> running{1};
    std::atomic<int> reconnectWait{system.reconnect};
    ServerList servers;
    StatusCounters counters;
    std::atomic<int32_t> xferPauseUnit{kXferRequestPauseUnit};
    StatusView& frontView = frontEnd.OpenView(running, silent, groups, counters);
    // With STATUS set, the status page sees everything the front-end's view is shown.
    StatusTee tee(frontView);
    // Made before the page, so that it outlives the page's thread.
    const std::unique_ptr<fdsnws::FdsnServices> fdsn = MakeFdsnServices(settings, groups);
    StatusPage page(tee, counters, ShortIniName(settings.GetIniFile()));
    page.ServeFdsn(*fdsn);
    // Every channel has its row from the start, as in the window's list.
    for (int g = 0; g < groups.count(); ++g)
        for (const auto& channel : groups[g].channels)
            tee.AddRow({groups[g].station, groups[g].lcode, channel->code},
                       {groups[g].network, groups[g].server, groups[g].port, groups[g].srvType,
                        channel->flashTimeout});
    const bool withPage = StartStatusPage(settings.GetIniFile(), page);
    StatusView& view = withPage ? static_cast<StatusView&>(tee) : frontView;
    Engine engine{running,  reconnectWait, storageLock, groups,        servers,           store,
                  settings, view,          counters,    xferPauseUnit, connectionSummary, {}};

    const int tbegin = ResolveTbegin(settings.GetArgs(), settings.GetIniFile());
    if (RegisterServers(engine, tbegin, std::time(nullptr)) == 0) {
        const std::string first = "!!! No servers found. Application terminated !!!";
        const std::string second = FormatText("Check INI-file (%s)", settings.GetIniFile().c_str());
        LogWrite(first);
        LogWrite(second);
        dialogs.Message("Initialization ERROR...: " + first + "\r\n" + second);
        LogWrite(StoppedLine());
        return kExitStartupFailed;
    }
    LogWriteF("Number of servers: %d", servers.count());
    CreateServedDiskLoops(engine);
    ChooseFileTypes(engine);
    StartWorkers(engine);
    NotifyReady();

    const bool watchdog = WatchdogWanted();
    frontEnd.RunUntilStop([&counters, watchdog] {
        counters.TickIdle(true);
        if (watchdog)
            NotifyWatchdog();
    });
    NotifyStopping();
    page.Stop();

    return ShutDown(engine, frontEnd);
}

} // namespace kel
