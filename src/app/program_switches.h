// The switches that answer at once instead of starting the logger: the usage, the
// version, and a word that looks like an option but is none.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kel {

enum class ProgramSwitch {
    kRun,     // no such switch: start the logger
    kHelp,    // "-h" or "--help"
    kVersion, // "-V" or "--version"
    kUnknown, // a word that starts with "-" and is no option
};

// Returns what the words of args after the program path ask for; the first of them that
// is a switch or an unknown "-" word counts, and unknownWord is set to the unknown word.
ProgramSwitch FindProgramSwitch(std::span<const std::string> args, std::string& unknownWord);

// Returns the usage text of kel_harvo.
std::string UsageText();

// Returns the version line: "kel_harvo <project version> (<log version text>)" and LF.
std::string VersionText();

// Handles the switch of args: prints the usage (stdout for -h, stderr after an unknown
// word) or the version. Returns the exit status when the program is to end now (0 for
// the usage and the version, 1 for an unknown word), nullopt when the logger is to start.
std::optional<int> AnswerProgramSwitch(std::span<const std::string> args);

} // namespace kel
