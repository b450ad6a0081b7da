/*
 * Builds what the window tests start from: an INI file in a temporary directory, the settings read
 * from it and the groups made from those settings. The file has to exist before the settings are
 * loaded, and each group has to be loaded before the list is built. A separate polling timer acts
 * on a modal box while the call that opened it is still waiting.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QTimer>

#include "config/channel_selection.h"

namespace kel::test {

GuiSettings::GuiSettings(const std::string& sections, double sps) {
    iniPath_ = dir_.File("KEL_Harvo.ini");
    WriteFile(iniPath_, "[LOG]\r\nDIR=" + dir_.File("LOG") +
                            "\r\n[DATA]\r\nDIR=" + dir_.File("DATA") + "\r\n" + sections);
    settings_ = std::make_unique<CSettings>(
        std::vector<std::string>{"kel_harvo", "INI=" + iniPath_},
        [](const char*) -> std::optional<std::string> { return std::nullopt; });
    settings_->SetIniFile(iniPath_);
    settings_->LoadDatabaseSettings();
    const SystemSettings system = settings_->LoadSystemSettings();
    for (int n = 1; n <= system.groups; ++n)
        settings_->LoadGroup(n);
    LoadGroups(*settings_, groups_,
               [sps](std::string_view, std::string_view, std::string_view) { return sps; });
}

void WhenModalOpens(std::function<void(QWidget&)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before act runs, since act may enter an event loop and a further tick would call
        // it twice. The timer is inside its own signal here, hence deleteLater.
        timer->stop();
        timer->deleteLater();
        act(*modal);
    });
    timer->start();
}

} // namespace kel::test
