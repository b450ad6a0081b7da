// The notification-area icon and its menu: "KEL_Harvo_" and the short INI name as the
// tip; a left click opens the menu at the cursor, one menu at a time; other clicks open
// nothing.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <string>
#include <string_view>

namespace kel {

// Returns the tip of the icon for iniPath: "KEL_Harvo_" and the short INI name, at most 63
// characters.
QString TrayTipText(std::string_view iniPath);

class TrayMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menu; the icon is not shown before Install.
    TrayMenu(std::string_view iniPath, const QIcon& icon, QObject* parent = nullptr);
    ~TrayMenu() override;

    // Shows the icon; false (nothing shown) when there is no notification area.
    bool Install();
    // Removes the icon.
    void Remove();

    // The tray callback: opens the menu at the cursor for a left click unless it is
    // already open.
    void Activated(QSystemTrayIcon::ActivationReason reason);

    QMenu& menu() { return menu_; }
    QSystemTrayIcon& icon() { return icon_; }
    bool MenuOpen() const { return menuOpen_; }

signals:
    void AboutRequested();
    void ShowRequested();
    void ExitRequested();

private:
    QMenu menu_;
    QSystemTrayIcon icon_;
    bool menuOpen_ = false;
};

} // namespace kel
