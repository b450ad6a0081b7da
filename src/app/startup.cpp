#include "app/startup.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/acquisition_run.h"
#include "app/database_startup.h"
#include "build_settings.h"
#include "config/command_line.h"
#include "config/connection_text.h"
#include "platform/instance_lock.h"
#include "platform/net.h"
#include "platform/profile.h"
#include "store/data_store.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace kel {

namespace {
// Byte offsets of the characters of UTF-8 text (continuation bytes are not starts).
std::vector<size_t> CharacterStarts(std::string_view text) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    return starts;
}

// The settings file as one name however it was spelt: absolute, with every symbolic link
// and "." or ".." resolved (as far as the path exists).
std::string ResolvedPath(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error)
        return std::string(path);
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

} // namespace

std::string ShortIniName(std::string_view iniPath) {
    // Counted in characters, so that a path with Cyrillic letters is never cut inside one.
    constexpr size_t kMaxCharacters = 26;
    constexpr size_t kHead = 3;
    constexpr size_t kTail = 20;
    const std::vector<size_t> starts = CharacterStarts(iniPath);
    if (starts.size() <= kMaxCharacters)
        return std::string(iniPath);
    return std::string(iniPath.substr(0, starts[kHead])) + "..." +
           std::string(iniPath.substr(starts[starts.size() - kTail]));
}

std::string InstanceLockPath(std::string_view iniPath) {
    // Beside the resolved file, not the short name: two long paths that share its head and
    // tail are two stations, and a link to the file leads to its own lock.
    return ResolvedPath(iniPath) + ".lock";
}

std::string StartedLine() {
    return FormatText("KEL_Harvo (%s) started...", build::kVersion);
}
std::string StoppedLine() {
    return FormatText("KEL_Harvo (%s) stopped...", build::kVersion);
}

int RunLogger(CSettings& settings, FrontEnd& frontEnd) {
    OperatorDialogs& dialogs = frontEnd.Dialogs();
    // INI choice: the first INI= word counts, before anything is logged.
    const char* iniWord = "";
    if (const std::optional<std::string> ini = ScanIniOption(settings.GetArgs())) {
        if (!settings.SetIniFile(*ini)) {
            dialogs.Message(FormatText("ERROR: Не найден файл настройки (INI=%s)!!!",
                                       settings.GetIniFile().c_str()));
            return kExitStartupFailed;
        }
        iniWord = "(cmd line)";
    }
    const std::string& iniPath = settings.GetIniFile();
    if (const std::optional<uint64_t> size = OversizedProfileFile(iniPath)) {
        dialogs.Message(FormatText(
            "ERROR: Settings file too large (INI=%s, %llu bytes, at most %zu)!!!", iniPath.c_str(),
            static_cast<unsigned long long>(*size), kMaxProfileFileBytes));
        return kExitStartupFailed;
    }

    const LogSettings logSettings = settings.ReadLogSettings();
    LogInit(logSettings.dir, logSettings.level);
    LogWrite(StartedLine());
    LogWriteF("Use INI-file%s: %s", iniWord, iniPath.c_str());
    if (LogDebug())
        LogWrite("LOG level set to DEBUG");

    // Serialises every flush of a channel buffer once workers run.
    Mutex storageLock;

    const std::string lockPath = InstanceLockPath(iniPath);
    std::string lockRefusal;
    std::optional<InstanceLock> instanceLock = InstanceLock::Acquire(lockPath, lockRefusal);
    if (!instanceLock && !lockRefusal.empty()) {
        const std::string line = FormatText("ERROR: Lock file (%s) cannot be used: %s!!!",
                                            lockPath.c_str(), lockRefusal.c_str());
        dialogs.Message(line);
        LogWrite(line);
        LogWrite(StoppedLine());
        return kExitStartupFailed;
    }
    if (!instanceLock) {
        dialogs.Message(FormatText("ERROR: Нельзя запускать вторую копию программы (INI=%s)!!!",
                                   iniPath.c_str()));
        LogWriteF("ERROR: Run another copy of KEL_Harvo (INI=%s)!!!", iniPath.c_str());
        LogWrite(StoppedLine());
        return kExitStartupFailed;
    }

    const SocketLayer sockets;
    if (!sockets.started()) {
        dialogs.Message("Windows sockets initialization failed.");
        LogWrite("ERROR: bad initialize Windows Sockets (TCP/IP)!!!");
        LogWrite(StoppedLine());
        return kExitStartupFailed;
    }

    const DatabaseSettings database = settings.LoadDatabaseSettings();
    const SettingSources& sources = settings.GetSettingSources();
    LogWriteF("DIR=%s (%s)", database.dataDir.c_str(), sources.dataDir.c_str());
    // The SYSTEM values and the group table, read once for the rest of the program.
    const SystemSettings system = settings.LoadSystemSettings();
    for (int n = 1; n <= system.groups; ++n)
        settings.LoadGroup(n);
    DataStore store;
    store.SetOption("data", database.dataDir);
    store.SetOption("odbc", database.odbc);
    store.SetOption("user", database.user);
    store.SetOption("password", database.password);
    if (!RunDatabaseStartup(store, settings, database, sources, dialogs))
        return kExitStartupFailed;

    return RunAcquisition(settings, system, store, storageLock,
                          ConnectionSummary(database, sources), frontEnd);
}

} // namespace kel
