/*
 * Looks at the command line before the logger starts and answers the words that need no logger.
 * AnswerProgramSwitch lets FindProgramSwitch pick the first word that decides, prints the usage or
 * the version for it, and gives its caller an exit status, or nullopt when start-up is to go on.
 */
#include "app/program_switches.h"

#include <cstdio>
#include <string_view>

#include "build_settings.h"
#include "util/text.h"

namespace kel {

namespace {

// The "-" words the logger knows besides the answering switches. -use_tend is matched as
// its reader does: any case, and anything after the name.
bool IsKnownOption(std::string_view word) {
    // "--headless" must match exactly, so "--Headless" is refused, while "-USE_TEND" passes. A new
    // "-" option has to be added here, or the program ends with the usage text.
    return word == "--headless" || StartsWithIgnoreCase(word, "-use_tend");
}

} // namespace

ProgramSwitch FindProgramSwitch(std::span<const std::string> args, std::string& unknownWord) {
    // Starts at 1 because args[0] is the program path. The first deciding word wins: "-x --help"
    // ends as kUnknown, "--help -x" as kHelp. Words without a leading dash, such as INI=file, are
    // passed over unchecked.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "-h" || word == "--help")
            return ProgramSwitch::kHelp;
        if (word == "-V" || word == "--version")
            return ProgramSwitch::kVersion;
        if (word.starts_with('-') && !IsKnownOption(word)) {
            unknownWord = word;
            return ProgramSwitch::kUnknown;
        }
    }
    return ProgramSwitch::kRun;
}

std::string UsageText() {
    return "Usage: kel_harvo [--headless] [INI=file] [ODBC=source] [USER=name] "
           "[PASSWORD=secret]\n"
           "                 [DATA=dir] [-use_tend] [TBEGIN=time] [FLASH=seconds] "
           "[FOFF=offset|max]\n"
           "                 [ALTER_FOFF=1]\n"
           "       kel_harvo --help | --version\n"
           "\n"
           "Logs the waveform data of the servers named in the settings file into data files\n"
           "and the FILELIST table of the database.\n"
           "\n"
           "  --headless     run without a window even when a display is available: status\n"
           "                 lines on stdout, messages on stderr, SIGTERM or SIGINT stops\n"
           "  -h, --help     print this text and exit\n"
           "  -V, --version  print the version and exit\n"
           "\n"
           "kel_harvo never opens a window. kel_harvo_window, the same logger built with\n"
           "Qt 6, shows the status window and the tray icon when a display is available\n"
           "(DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set); the tray menu, SIGTERM or\n"
           "SIGINT stops it.\n";
}

std::string VersionText() {
    return FormatText("kel_harvo %s (%s)\n", build::kProjectVersion, build::kVersion);
}

std::optional<int> AnswerProgramSwitch(std::span<const std::string> args) {
    std::string unknownWord;
    switch (FindProgramSwitch(args, unknownWord)) {
    case ProgramSwitch::kRun:
        return std::nullopt;
    case ProgramSwitch::kHelp:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case ProgramSwitch::kVersion:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case ProgramSwitch::kUnknown:
        // Written to stderr so that a script reading stdout does not take the complaint for the
        // usage or version it asked for.
        std::fprintf(stderr, "kel_harvo: unknown option \"%s\"\n%s", unknownWord.c_str(),
                     UsageText().c_str());
        return 1;
    }
    return std::nullopt;
}

} // namespace kel
