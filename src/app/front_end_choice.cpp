/*
 * Decides from the arguments and the environment whether the logger gets a window, and holds the
 * usage text. ChooseFrontEnd and HelpAsked share one switch search; a build without a window or
 * the headless switch settles the choice before the environment is read.
 */
#include "app/front_end_choice.h"

#include <cstdlib>

namespace kel {

namespace {

bool HasSwitch(std::span<const std::string> args, std::string_view name) {
    // Starts at 1 because element 0 is the program path. The match is exact, so "--Headless" is
    // not found.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == name)
            return true;
    return false;
}

} // namespace

FrontEndKind ChooseFrontEnd(std::span<const std::string> args, const EnvLookup& env,
                            bool windowBuilt) {
    if (!windowBuilt || HasSwitch(args, "--headless"))
        return FrontEndKind::kHeadless;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        std::optional<std::string> value;
        // A lookup passed in replaces the process environment completely: a name it does not know
        // is not tried with getenv.
        if (env) {
            value = env(name);
        } else if (const char* found = std::getenv(name)) {
            value = found;
        }
        // One non-empty variable is enough; an empty one counts as unset and the search moves on.
        if (value && !value->empty())
            return FrontEndKind::kWindow;
    }
    return FrontEndKind::kHeadless;
}

bool HelpAsked(std::span<const std::string> args) {
    return HasSwitch(args, "--help");
}

std::string UsageText() {
    return "Usage: kel_harvo [--headless] [INI=file] [ODBC=source] [USER=name] "
           "[PASSWORD=secret]\n"
           "                 [DATA=dir] [-use_tend] [TBEGIN=time] [FLASH=seconds] "
           "[FOFF=offset|max]\n"
           "                 [ALTER_FOFF=1]\n"
           "\n"
           "Logs the waveform data of the servers named in the settings file into data files\n"
           "and the FILELIST table of the database.\n"
           "\n"
           "  --headless  run without a window even when a display is available: status\n"
           "              lines on stdout, messages on stderr, SIGTERM or SIGINT stops\n"
           "  --help      print this text and exit\n"
           "\n"
           "With a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set) the status\n"
           "window and the tray icon are shown; the tray menu, SIGTERM or SIGINT stops.\n";
}

} // namespace kel
