// A status line that keeps every text shown on it, for the tests of the protocol clients.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proto/status_line.h"

namespace kel::test {

class RecordingStatus : public StatusLine {
public:
    void Show(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

} // namespace kel::test
