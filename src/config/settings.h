// CSettings: where every setting comes from. The main settings file (INI=, else
// KEL_Harvo.ini in the current directory or beside the program), the shared kel.ini, the command
// line and the built-in fallbacks, with the source of each database value remembered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Source labels of the database values.
inline constexpr const char* kSourceCmdLine = "cmd line";
inline constexpr const char* kSourceLocalIni = "local ini";
inline constexpr const char* kSourceSharedIni = "KEL.ini";

struct DatabaseSettings {
    std::string odbc;
    std::string user;
    std::string password;
    std::string dataDir;
    bool useTend = false;
};

// Where each of the five database values came from: one of the source labels, or empty.
struct SettingSources {
    std::string odbc;
    std::string user;
    std::string password;
    std::string dataDir;
    std::string useTend;
};

struct LogSettings {
    std::string dir;
    std::string level;
};

// Section SYSTEM.
struct SystemSettings {
    std::string server;
    std::string srvType;
    std::string mode;
    std::string screen;
    int groups = 0;
    int port = 0;
    int flash = 0;
    int timeout = 0;
    int sizeMb = 0;
    int reconnect = 30;
};

// Section GROUPn, with the SYSTEM values inherited.
struct GroupSettings {
    std::string station;
    std::string chan;
    std::string lcode;
    std::string server;
    std::string srvType;
    std::string network;
    int port = 0;
    int timeout = 0;
    int sizeMb = 0;
    int flash = 0;
    int timeShift = 0;
};

// The most GROUPn sections read; a larger GROUPS value is cut to it, so that a
// damaged settings file cannot make the group table exhaust memory.
inline constexpr int kMaxGroups = 10000;

// Returns the default port of a server type: xfer 14002, isi 39136, liss 4000,
// seed* 18000, anything else 0.
int DefaultPortForType(std::string_view srvType);

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

class CSettings {
public:
    // args are the process arguments, the program path first. env reads the
    // environment (KEL, WINDIR); the process environment when empty.
    explicit CSettings(std::vector<std::string> args, EnvLookup env = {});

    // Makes path (relative to the current directory unless absolute) the main settings
    // file; returns whether that file can be opened for reading.
    bool SetIniFile(std::string_view path);
    const std::string& GetIniFile() const { return mainFile_; }
    const std::string& GetSharedIniFile() const { return sharedFile_; }
    const std::vector<std::string>& GetArgs() const { return args_; }

    // Resolves the database values afresh from the command line, the main file, the
    // shared file and the fallbacks; GetSettingSources tells where each came from.
    DatabaseSettings LoadDatabaseSettings();
    const SettingSources& GetSettingSources() const { return sources_; }
    const std::string& GetDataDir() const { return database_.dataDir; }

    // Section LOG: DIR (backslashes become "/") and LEVEL.
    LogSettings ReadLogSettings() const;

    // Reads section SYSTEM, makes the table of GROUPS empty groups and returns the
    // values (reconnect is the pause between a worker's sessions).
    SystemSettings LoadSystemSettings();
    // Reads section GROUPn into the table; nullptr when n is out of range.
    const GroupSettings* LoadGroup(int n);

    // Returns the SYSTEM values as LoadSystemSettings read them.
    const SystemSettings& System() const { return system_; }
    // Returns the values of group n as LoadGroup read them; nullptr when n is out of range.
    const GroupSettings* Group(int n) const;

    // Writes one SYSTEM or group value as text; returns false (output untouched) for
    // an unknown name or a group number out of range.
    bool GetSystemParam(std::string_view name, std::string& out) const;
    bool GetGroupParam(int n, std::string_view name, std::string& out) const;

private:
    std::vector<std::string> args_;
    std::string mainFile_;
    std::string sharedFile_;
    DatabaseSettings database_;
    SettingSources sources_;
    SystemSettings system_;
    std::vector<GroupSettings> groups_;
};

} // namespace kel
