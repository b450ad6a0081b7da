/*
 * Builds the tray icon with its menu and turns menu choices into signals for the owner to act on.
 * Activated and the menu's aboutToHide signal share menuOpen_, which blocks a second popup while
 * one is open.
 */
#include "app/gui/tray_menu.h"

#include <QCursor>

#include "app/startup.h"

namespace kel {

namespace {
constexpr int kMaxTipCharacters = 63;
} // namespace

QString TrayTipText(std::string_view iniPath) {
    // The prefix takes 10 characters, leaving 53 for the short INI name before the cut.
    return (QStringLiteral("KEL_Harvo_") + QString::fromStdString(ShortIniName(iniPath)))
        .left(kMaxTipCharacters);
}

TrayMenu::TrayMenu(std::string_view iniPath, const QIcon& icon, QObject* parent) : QObject(parent) {
    menu_.addAction(QStringLiteral("&About KEL_Harvo..."), this, &TrayMenu::AboutRequested);
    menu_.addAction(QStringLiteral("Конфигурация"))->setEnabled(false);
    menu_.addSeparator();
    menu_.addAction(QStringLiteral("Активизировать программу"), this, &TrayMenu::ShowRequested);
    menu_.addAction(QStringLiteral("Завершить работу"), this, &TrayMenu::ExitRequested);
    connect(&menu_, &QMenu::aboutToHide, this, [this] { menuOpen_ = false; });

    icon_.setIcon(icon);
    icon_.setToolTip(TrayTipText(iniPath));
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayMenu::Activated);
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::Install() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    icon_.show();
    return true;
}

void TrayMenu::Remove() {
    icon_.hide();
}

void TrayMenu::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (menuOpen_ || reason != QSystemTrayIcon::Trigger)
        return;
    menuOpen_ = true;
    // Right-aligned to the cursor: the menu opens to the left of it.
    const QPoint cursor = QCursor::pos();
    // With the cursor at x = 500 and a menu 200 wide, the left edge goes to 300.
    menu_.popup(cursor - QPoint(menu_.sizeHint().width(), 0));
    // A menu that did not appear will not send aboutToHide, so the flag is cleared here; left set,
    // it would block every later click.
    if (!menu_.isVisible())
        menuOpen_ = false;
}

} // namespace kel
