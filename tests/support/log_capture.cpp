/*
 * Starts the process log in the object's own temporary directory and answers questions from the
 * files found there. Each query reads the files again, so it sees lines written since the last
 * one.
 */
#include "support/log_capture.h"

#include <algorithm>

#include "support/log_files.h"
#include "util/log.h"

namespace kel::test {

LogCapture::LogCapture(std::string_view level) {
    LogInit(dir_.path().string(), level);
}

std::string LogCapture::Text() const {
    return ReadLogs(dir_.path());
}

std::vector<std::string> LogCapture::Messages() const {
    constexpr std::string_view kTag = "#[KEL_Harvo] ";
    const std::string text = Text();
    std::vector<std::string> messages;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        const size_t tag = line.find(kTag);
        // Lines without the tag or the closing "#" are skipped. The text must go on past the tag,
        // so the length taken below cannot wrap; "#[KEL_Harvo] ready#" gives "ready".
        if (tag != std::string_view::npos && line.size() > tag + kTag.size() && line.back() == '#')
            messages.emplace_back(
                line.substr(tag + kTag.size(), line.size() - tag - kTag.size() - 1));
        pos = end + 2;
    }
    return messages;
}

bool LogCapture::Logged(std::string_view message) const {
    const std::vector<std::string> messages = Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

} // namespace kel::test
