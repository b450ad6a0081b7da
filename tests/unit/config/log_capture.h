// Points the process log at a fresh directory and reads back the messages written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"

namespace kel::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view level = "DEBUG") { LogInit(dir_.path().string(), level); }

    // The messages of every log line so far, in order: the text between the tag and
    // the closing "#" of each CR LF line.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string text = ReadFile(entry.path().string());
            size_t pos = 0;
            while (pos < text.size()) {
                size_t end = text.find("\r\n", pos);
                if (end == std::string::npos)
                    end = text.size();
                const std::string_view line = std::string_view(text).substr(pos, end - pos);
                constexpr std::string_view kTag = "#[KEL_Harvo] ";
                const size_t tag = line.find(kTag);
                if (tag != std::string_view::npos && line.size() > tag + kTag.size() &&
                    line.back() == '#')
                    messages.emplace_back(
                        line.substr(tag + kTag.size(), line.size() - tag - kTag.size() - 1));
                pos = end + 2;
            }
        }
        return messages;
    }

private:
    TempDir dir_;
};

} // namespace kel::test
