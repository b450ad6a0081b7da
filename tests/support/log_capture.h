// Points the process log at a fresh directory for the life of the object and reads back
// what was written there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kel::test {

class LogCapture {
public:
    // Starts the log in a fresh directory at level ("DEBUG": detail messages too).
    explicit LogCapture(std::string_view level = "DEBUG");

    // Returns the text of every log file so far.
    std::string Text() const;
    // Returns the messages of every log line so far, in order: the text between the tag
    // and the closing "#" of each CR LF line.
    std::vector<std::string> Messages() const;
    // Returns whether a log line holds exactly message.
    bool Logged(std::string_view message) const;

    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

} // namespace kel::test
