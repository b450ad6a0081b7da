#include "config/settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "build_settings.h"
#include "config/command_line.h"
#include "config/server_kind.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

constexpr const char* kMainFileName = "KEL_Harvo.ini";
constexpr size_t kSystemTextSize = 512;
constexpr size_t kGroupTextSize = 256;
constexpr size_t kFileTextSize = 1024;

// A variable that is set to nothing gives an empty string, not nullopt, so callers can tell it
// from an unset one.
std::optional<std::string> ProcessEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// dir followed by "\kel.ini", or by "kel.ini" when dir already ends in a separator.
std::string SharedFileIn(const std::string& dir) {
    // back() must not be called on an empty string, hence the order of the tests.
    const bool endsInSeparator = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
    return SlashesForward(dir + (endsInSeparator ? "kel.ini" : "\\kel.ini"));
}

// The main file beside the program. A program name without a directory was found through
// PATH (or is unknown): its directory is that of the running executable.
std::string MainFileBeside(std::string_view program) {
    const std::string path = SlashesForward(program);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        return path.substr(0, slash + 1) + kMainFileName;
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::string("./") + kMainFileName;
    return (executable.parent_path() / kMainFileName).string();
}

} // namespace

int DefaultPortForType(std::string_view srvType) {
    switch (ParseServerKind(srvType)) {
    case ServerKind::kXfer:
        return 14002;
    case ServerKind::kIsi:
        return 39136;
    case ServerKind::kLiss:
        return 4000;
    case ServerKind::kSeed:
        return 18000;
    case ServerKind::kUnknown:
        break;
    }
    return 0;
}

CSettings::CSettings(std::vector<std::string> args, EnvLookup env) : args_(std::move(args)) {
    if (!env)
        env = ProcessEnv;
    // The current directory first, as for any Linux tool; then beside the program.
    const std::string inCurrentDirectory = std::string("./") + kMainFileName;
    mainFile_ =
        ProfileFileReadable(inCurrentDirectory)
            ? inCurrentDirectory
            : MainFileBeside(args_.empty() ? std::string_view() : std::string_view(args_[0]));

    sharedFile_.clear();
    if (const std::optional<std::string> kel = env("KEL")) {
        const std::string candidate = SharedFileIn(*kel);
        if (ProfileFileReadable(candidate))
            sharedFile_ = candidate;
    }
    if (sharedFile_.empty()) {
        if (const std::optional<std::string> windir = env("WINDIR"))
            sharedFile_ = SharedFileIn(*windir);
        else
            sharedFile_ = "./kel.ini";
    }

    database_.odbc = build::kFallbackOdbc;
    database_.user = build::kFallbackUser;
    database_.password = build::kFallbackPassword;
    database_.dataDir = build::kDefaultDataDir;
}

bool CSettings::SetIniFile(std::string_view path) {
    // A relative path counts from the current directory, as the [DATA], [LOG] and
    // [DATABASE] paths do.
    mainFile_ = std::string(path);
    return ProfileFileReadable(mainFile_);
}

DatabaseSettings CSettings::LoadDatabaseSettings() {
    database_ = DatabaseSettings{};
    sources_ = SettingSources{};

    const DatabaseOptions options = ScanDatabaseOptions(args_);
    struct Text {
        const std::optional<std::string>& option;
        const SettingsKey& key;
        const char* fallback;
        std::string& value;
        std::string& source;
    } texts[] = {
        {options.odbc, settings_key::kDatabaseOdbc, build::kFallbackOdbc, database_.odbc,
         sources_.odbc},
        {options.user, settings_key::kDatabaseUser, build::kFallbackUser, database_.user,
         sources_.user},
        {options.password, settings_key::kDatabasePassword, build::kFallbackPassword,
         database_.password, sources_.password},
    };
    // Values longer than the database layer's historic 31 characters are kept whole.
    for (Text& text : texts) {
        if (text.option) {
            text.value = *text.option;
            text.source = kSourceCmdLine;
            continue;
        }
        text.value = GetProfileString(mainFile_, text.key.section, text.key.key, "", kFileTextSize);
        if (!text.value.empty()) {
            text.source = kSourceLocalIni;
        } else {
            text.value = GetProfileString(sharedFile_, text.key.section, text.key.key,
                                          text.fallback, kFileTextSize);
            text.source = kSourceSharedIni;
        }
    }

    if (options.dataDir) {
        database_.dataDir = *options.dataDir;
        sources_.dataDir = kSourceCmdLine;
    } else {
        database_.dataDir = GetProfileString(mainFile_, settings_key::kDataDir.section,
                                             settings_key::kDataDir.key, "", kFileTextSize);
        if (!database_.dataDir.empty()) {
            sources_.dataDir = kSourceLocalIni;
        } else {
            database_.dataDir =
                GetProfileString(sharedFile_, settings_key::kDataDir.section,
                                 settings_key::kDataDir.key, build::kDefaultDataDir, kFileTextSize);
            sources_.dataDir = kSourceSharedIni;
        }
    }
    database_.dataDir = SlashesForward(database_.dataDir);

    if (options.useTend) {
        database_.useTend = true;
        sources_.useTend = kSourceCmdLine;
    } else {
        int useTend = GetProfileInt(mainFile_, settings_key::kDatabaseUseTend.section,
                                    settings_key::kDatabaseUseTend.key, -1);
        if (useTend >= 0) {
            sources_.useTend = kSourceLocalIni;
        } else {
            useTend = GetProfileInt(sharedFile_, settings_key::kDatabaseUseTend.section,
                                    settings_key::kDatabaseUseTend.key, 0);
            sources_.useTend = kSourceSharedIni;
        }
        database_.useTend = useTend > 0;
    }
    return database_;
}

LogSettings CSettings::ReadLogSettings() const {
    LogSettings log;
    log.dir = SlashesForward(GetProfileString(mainFile_, settings_key::kLogDir.section,
                                              settings_key::kLogDir.key, build::kDefaultLogDir,
                                              kFileTextSize));
    log.level = GetProfileString(mainFile_, settings_key::kLogLevel.section,
                                 settings_key::kLogLevel.key, "ERROR", kFileTextSize);
    return log;
}

SystemSettings CSettings::LoadSystemSettings() {
    SystemSettings sys;
    const bool debug = LogDebug();
    sys.server = GetProfileString(mainFile_, settings_key::kSystemServer.section,
                                  settings_key::kSystemServer.key, "", kSystemTextSize);
    if (debug)
        LogWriteF("Default SERVER set to -> %s", sys.server.c_str());
    sys.srvType = GetProfileString(mainFile_, settings_key::kSystemSrvType.section,
                                   settings_key::kSystemSrvType.key, "isi", kSystemTextSize);
    if (debug)
        LogWriteF("Default SRV_TYPE set to -> %s", sys.srvType.c_str());
    sys.mode = GetProfileString(mainFile_, settings_key::kSystemMode.section,
                                settings_key::kSystemMode.key, "silent", kSystemTextSize);
    if (debug)
        LogWriteF("Default system MODE set to -> %s", sys.mode.c_str());
    sys.screen = GetProfileString(mainFile_, settings_key::kSystemScreen.section,
                                  settings_key::kSystemScreen.key, "full", kSystemTextSize);
    if (debug)
        LogWriteF("Default SCREEN set to -> %s", sys.screen.c_str());

    sys.port = GetProfileInt(mainFile_, settings_key::kSystemPort.section,
                             settings_key::kSystemPort.key, DefaultPortForType(sys.srvType));
    if (debug)
        LogWriteF("Default server PORT set to -> %d", sys.port);
    sys.flash = GetProfileInt(mainFile_, settings_key::kSystemFlash.section,
                              settings_key::kSystemFlash.key, 0);
    if (debug)
        LogWriteF("Default FLASH timeout set to -> %d", sys.flash);
    sys.timeout = GetProfileInt(mainFile_, settings_key::kSystemTimeout.section,
                                settings_key::kSystemTimeout.key, 20);
    if (debug)
        LogWriteF("Default data TIMEOUT set to -> %d", sys.timeout);
    sys.sizeMb = GetProfileInt(mainFile_, settings_key::kSystemSizeMb.section,
                               settings_key::kSystemSizeMb.key, 1);
    if (debug)
        LogWriteF("Default SIZEMB set to -> %d", sys.sizeMb);
    sys.reconnect = GetProfileInt(mainFile_, settings_key::kSystemReconnect.section,
                                  settings_key::kSystemReconnect.key, 30);
    if (debug)
        LogWriteF("Default data RECONNECT timeout set to -> %d", sys.reconnect);

    sys.groups = GetProfileInt(mainFile_, settings_key::kSystemGroups.section,
                               settings_key::kSystemGroups.key, 0);
    LogWriteF("Number of GROUPS in INI-file -> %d", sys.groups);
    if (sys.groups > kMaxGroups) {
        LogWriteF("ERROR: GROUPS=%d in INI-file, only %d groups are read", sys.groups, kMaxGroups);
        sys.groups = kMaxGroups;
    }
    groups_.clear();
    if (sys.groups > 0) {
        groups_.resize(static_cast<size_t>(sys.groups));
        if (debug)
            LogWrite("Load GROUPS parameters...");
    }
    system_ = sys;
    return sys;
}

const GroupSettings* CSettings::LoadGroup(int n) {
    if (n < 1 || n > static_cast<int>(groups_.size()))
        return nullptr;
    const std::string section = GroupSection(n);
    GroupSettings& group = groups_[static_cast<size_t>(n - 1)];
    group.station =
        GetProfileString(mainFile_, section, settings_key::kGroupStation.key, "", kGroupTextSize);
    group.chan =
        GetProfileString(mainFile_, section, settings_key::kGroupChan.key, "", kGroupTextSize);
    group.lcode =
        GetProfileString(mainFile_, section, settings_key::kGroupLcode.key, "??", kGroupTextSize);
    if (group.lcode.empty())
        group.lcode = "??";
    group.network =
        GetProfileString(mainFile_, section, settings_key::kGroupNetwork.key, "", kGroupTextSize);

    // Server, type and port are inherited together: a group that names no server of its
    // own ignores its SRV_TYPE and PORT.
    group.server =
        GetProfileString(mainFile_, section, settings_key::kGroupServer.key, "", kGroupTextSize);
    if (!group.server.empty()) {
        group.srvType = GetProfileString(mainFile_, section, settings_key::kGroupSrvType.key, "isi",
                                         kGroupTextSize);
        group.port = GetProfileInt(mainFile_, section, settings_key::kGroupPort.key,
                                   DefaultPortForType(group.srvType));
    } else {
        group.server = system_.server;
        group.srvType = system_.srvType;
        group.port = system_.port;
    }

    group.timeout =
        GetProfileInt(mainFile_, section, settings_key::kGroupTimeout.key, system_.timeout);
    group.sizeMb =
        GetProfileInt(mainFile_, section, settings_key::kGroupSizeMb.key, system_.sizeMb);
    group.flash = GetProfileInt(mainFile_, section, settings_key::kGroupFlash.key, system_.flash);
    group.timeShift = GetProfileInt(mainFile_, section, settings_key::kGroupTimeShift.key, 0);
    return &group;
}

bool CSettings::GetSystemParam(std::string_view name, std::string& out) const {
    // Names are matched ignoring case, numbers first and then texts; out is written only on a
    // match.
    const struct {
        const char* name;
        int value;
    } numbers[] = {{"groups", system_.groups},
                   {"port", system_.port},
                   {"flash", system_.flash},
                   {"timeout", system_.timeout},
                   {"sizemb", system_.sizeMb}};
    for (const auto& number : numbers) {
        if (EqualsIgnoreCase(name, number.name)) {
            out = FormatText("%d", number.value);
            return true;
        }
    }
    const struct {
        const char* name;
        const std::string& value;
    } texts[] = {{"server", system_.server},
                 {"srv_type", system_.srvType},
                 {"mode", system_.mode},
                 {"screen", system_.screen}};
    for (const auto& text : texts) {
        if (EqualsIgnoreCase(name, text.name)) {
            out = text.value;
            return true;
        }
    }
    return false;
}

const GroupSettings* CSettings::Group(int n) const {
    if (n < 1 || n > static_cast<int>(groups_.size()))
        return nullptr;
    return &groups_[static_cast<size_t>(n - 1)];
}

bool CSettings::GetGroupParam(int n, std::string_view name, std::string& out) const {
    if (n < 1 || n > static_cast<int>(groups_.size()))
        return false;
    // A group that is in range but not yet read by LoadGroup answers with its defaults, an empty
    // text or "0", and the result is still true.
    const GroupSettings& group = groups_[static_cast<size_t>(n - 1)];
    const struct {
        const char* name;
        const std::string& value;
    } texts[] = {{"station", group.station},  {"chan", group.chan},
                 {"lcode", group.lcode},      {"server", group.server},
                 {"srv_type", group.srvType}, {"network", group.network}};
    for (const auto& text : texts) {
        if (EqualsIgnoreCase(name, text.name)) {
            out = text.value;
            return true;
        }
    }
    const struct {
        const char* name;
        int value;
    } numbers[] = {{"port", group.port},
                   {"timeout", group.timeout},
                   {"sizemb", group.sizeMb},
                   {"flash", group.flash},
                   {"time_shift", group.timeShift}};
    for (const auto& number : numbers) {
        if (EqualsIgnoreCase(name, number.name)) {
            out = FormatText("%d", number.value);
            return true;
        }
    }
    return false;
}

} // namespace kel
