/*
 * Turns dialogs into text on stderr: Message and Notice both end in PrintLines, and the FOFF
 * question is decided from the arguments and the settings file without waiting for anyone.
 */
#include "app/headless/headless_dialogs.h"

#include <cstdio>
#include <string>

#include "config/command_line.h"

namespace kel {

namespace {
// Message texts may hold "\r\n" line breaks meant for a box; stderr wants "\n".
void PrintLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    // Dropping every '\r' turns "a\r\nb" into "a\nb"; the newline added after the loop ends the
    // last line, so empty text prints a blank line.
    for (char c : text)
        if (c != '\r')
            out.push_back(c);
    out.push_back('\n');
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}
} // namespace

void HeadlessDialogs::Message(std::string_view text) {
    PrintLines(text);
}

void HeadlessDialogs::Notice(std::string_view caption, std::string_view text) {
    PrintLines(std::string(caption) + ": " + std::string(text));
}

bool HeadlessDialogs::AllowFoffColumnChange() {
    // Decided before printing, so the text shown and the value returned agree.
    const bool allowed = FoffColumnChangeAllowed(settings_.GetArgs(), settings_.GetIniFile());
    PrintLines(allowed ? "The FOFF column of FILELIST does not fit the disk-loop size; "
                         "ALTER_FOFF allows the change: Изменить БД"
                       : "The FOFF column of FILELIST does not fit the disk-loop size: Выйти. "
                         "Make the disk loops smaller, or allow the change of the database "
                         "with ALTER_FOFF=1.");
    return allowed;
}

} // namespace kel
