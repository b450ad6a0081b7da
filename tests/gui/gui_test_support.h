// Helpers of the window tests: a settings file with groups, and the modal box that a
// call is about to open.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "config/group_list.h"
#include "config/settings.h"
#include "support/temp_dir.h"

namespace kel::test {

// A settings file in its own directory, loaded as start-up loads it, and the GroupList of
// its groups with every listed channel at the given rate.
class GuiSettings {
public:
    // sections are the INI lines after [LOG] and [DATA] (SYSTEM, GROUPn, ...).
    explicit GuiSettings(const std::string& sections, double sps = 20);

    CSettings& settings() { return *settings_; }
    GroupList& groups() { return groups_; }
    const std::string& iniPath() const { return iniPath_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string iniPath_;
    std::unique_ptr<CSettings> settings_;
    GroupList groups_;
};

// Calls act with the modal widget as soon as one is open (polled from the event loop),
// then stops looking.
void WhenModalOpens(std::function<void(QWidget&)> act);

} // namespace kel::test
