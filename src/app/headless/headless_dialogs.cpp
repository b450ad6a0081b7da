#include "app/headless/headless_dialogs.h"

#include <cstdio>
#include <string>

namespace kel {

namespace {
// Message texts may hold "\r\n" line breaks meant for a box; stderr wants "\n".
void PrintLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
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
    return allowFoffColumnChange_;
}

} // namespace kel
