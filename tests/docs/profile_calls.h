// The settings keys a program's sources read and write, found by reading the calls of
// the settings-file functions (GetProfileString, GetProfileInt, WriteProfileString)
// in its source text, so that the settings reference can be checked against the code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel::docs {

// One key as the reference names it: section "SYSTEM", "DATABASE", ... or "GROUPn" for
// every numbered group section; key as written, "<channel>" for the per-channel key
// named by a channel code, "FILE_<item>" for a key built from a prefix and a channel.
struct SettingsKey {
    std::string section;
    std::string key;
    bool operator==(const SettingsKey&) const = default;
    auto operator<=>(const SettingsKey&) const = default;
};

struct KeyScan {
    std::vector<SettingsKey> keys;
    // "file:line: why" for each call whose section or key could not be told; a scan with
    // problems is not a complete list.
    std::vector<std::string> problems;
};

// Returns the keys of the settings-file calls in source (the text of one file, named
// name in the problems).
KeyScan ScanSourceText(std::string_view source, std::string_view name);

// Returns the keys of every .cpp and .h file under dir, except the files that define
// the settings-file functions themselves.
KeyScan ScanSourceTree(const std::filesystem::path& dir);

// Returns the keys of the reference table rows of a Markdown document: rows whose first
// two cells are `[SECTION]` and `KEY` in backticks.
std::vector<SettingsKey> DocumentedKeys(std::string_view markdown);

} // namespace kel::docs
