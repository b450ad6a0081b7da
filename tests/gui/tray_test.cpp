// The tray icon and its menu: the tip, the entries with their order and states, which
// clicks open the menu (one at a time), and the menu's commands reaching the window and
// the stop.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

#include "app/gui/gui_front_end.h"
#include "app/gui/program_icon.h"
#include "app/gui/tray_menu.h"
#include "gui_test_support.h"
#include "support/log_files.h"
#include "util/log.h"

using namespace kel;
using namespace kel::test;

namespace {

const std::string kOneGroup =
    "[SYSTEM]\r\nGROUPS=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=18000\r\nTIMEOUT=20\r\n"
    "[GROUP1]\r\nSTATION=ABC\r\nCHAN=BHZ\r\n";

} // namespace

// The first tests drive a TrayMenu alone and watch its signals; the last one runs the whole front
// end, where the same menu entries have to act on the window and the stop flag.
class TrayTest : public QObject {
    Q_OBJECT
private slots:
    void Tip_data() {
        QTest::addColumn<QString>("iniPath");
        QTest::addColumn<QString>("tip");
        QTest::newRow("short path whole") << "/etc/kel/KEL_Harvo.ini"
                                          << "KEL_Harvo_/etc/kel/KEL_Harvo.ini";
        QTest::newRow("26 characters whole") << "/srv/kel/abcdefghi/KEL.ini"
                                             << "KEL_Harvo_/srv/kel/abcdefghi/KEL.ini";
        // The shortened path is 3 + 3 + 20 = 26 characters, "/va", "..." and
        // "s/north/KEL_Harv.ini", which is as long as the 26-character path above that is still
        // shown whole.
        QTest::newRow("40 characters: 3, dots, last 20")
            << "/var/lib/kel/stations/north/KEL_Harv.ini"
            << "KEL_Harvo_/va...s/north/KEL_Harv.ini";
    }
    void Tip() {
        QFETCH(QString, iniPath);
        QFETCH(QString, tip);
        // The text is checked twice, as the function builds it and as the icon carries it.
        QCOMPARE(TrayTipText(iniPath.toStdString()), tip);
        TrayMenu tray(iniPath.toStdString(), ProgramIcon());
        QCOMPARE(tray.icon().toolTip(), tip);
    }

    void MenuEntriesInOrder() {
        TrayMenu tray("/etc/kel/KEL_Harvo.ini", ProgramIcon());
        const QList<QAction*> actions = tray.menu().actions();
        // Has to come first: a failed comparison leaves the test, so the fixed indexes up to 4
        // below are used only when five entries exist.
        QCOMPARE(actions.size(), 5);
        const struct {
            const char* text;
            bool separator;
            bool enabled;
        } expected[] = {{"&About KEL_Harvo...", false, true},
                        {"Конфигурация", false, false},
                        {"", true, true},
                        {"Активизировать программу", false, true},
                        {"Завершить работу", false, true}};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(actions[i]->text(), QString(expected[i].text));
            QCOMPARE(actions[i]->isSeparator(), expected[i].separator);
            QCOMPARE(actions[i]->isEnabled(), expected[i].enabled);
        }
        // The grey entry does nothing when asked.
        QSignalSpy about(&tray, &TrayMenu::AboutRequested);
        QSignalSpy show(&tray, &TrayMenu::ShowRequested);
        QSignalSpy exit(&tray, &TrayMenu::ExitRequested);
        // QAction::trigger does nothing on a disabled action, so the sum over the three spies must
        // still be 0. The three triggers that follow must then raise one signal each.
        actions[1]->trigger();
        QCOMPARE(about.size() + show.size() + exit.size(), 0);
        actions[0]->trigger();
        actions[3]->trigger();
        actions[4]->trigger();
        QCOMPARE(about.size(), 1);
        QCOMPARE(show.size(), 1);
        QCOMPARE(exit.size(), 1);
    }

    void Clicks_data() {
        QTest::addColumn<QList<int>>("reasons");
        QTest::addColumn<bool>("opened");
        QTest::newRow("left click opens") << QList<int>{QSystemTrayIcon::Trigger} << true;
        QTest::newRow("right click opens nothing") << QList<int>{QSystemTrayIcon::Context} << false;
        QTest::newRow("double click opens nothing")
            << QList<int>{QSystemTrayIcon::DoubleClick} << false;
        QTest::newRow("middle click opens nothing")
            << QList<int>{QSystemTrayIcon::MiddleClick} << false;
        QTest::newRow("two quick left clicks")
            << QList<int>{QSystemTrayIcon::Trigger, QSystemTrayIcon::Trigger} << true;
    }
    void Clicks() {
        QFETCH(QList<int>, reasons);
        QFETCH(bool, opened);
        TrayMenu tray("/etc/kel/KEL_Harvo.ini", ProgramIcon());
        // Counts openings, while isVisible and MenuOpen below tell the present state. A second
        // click that reopened the menu would show only in this count.
        QSignalSpy shown(&tray.menu(), &QMenu::aboutToShow);
        // The menu is placed by the cursor, so a known position is needed before the clicks for
        // the geometry checks below.
        QCursor::setPos(400, 300);
        // The menu is not closed between clicks, so in the row with two left clicks the second one
        // meets an open menu and must not open it again: the count stays 1.
        for (const int reason : reasons)
            tray.Activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(shown.size(), opened ? 1 : 0);
        QCOMPARE(tray.menu().isVisible(), opened);
        QCOMPARE(tray.MenuOpen(), opened);
        if (!opened)
            return;
        // Right-aligned to the cursor: the menu ends where the cursor is.
        const QRect menu = tray.menu().geometry();
        QCOMPARE(menu.top(), 300);
        // QRect::right() is left + width - 1, so a menu that ends at the cursor's 400 may report
        // 399. The check accepts 390 to 400 and requires the left edge to lie left of the cursor.
        QVERIFY2(menu.left() < 400 && menu.right() <= 400 && menu.right() >= 390,
                 qPrintable(QString("menu at %1..%2").arg(menu.left()).arg(menu.right())));
        // Once closed, the next left click opens it again.
        tray.menu().close();
        // Closing must clear the open state, or the next left click would be taken for a second
        // one and ignored. The count then goes from 1 to 2.
        QVERIFY(!tray.MenuOpen());
        tray.Activated(QSystemTrayIcon::Trigger);
        QCOMPARE(shown.size(), 2);
        tray.menu().close();
    }

    // Without a notification area (as on this platform) the window stays as SCREEN made
    // it, a log line says so, and the menu's exit command still ends the run.
    void ExitCommandEndsTheRunWithoutTray() {
        GuiSettings s(kOneGroup);
        // The log has to be set up before OpenView, which writes the line that is looked for
        // below.
        LogInit(s.dir().File("LOG"), "");
        std::atomic<int> running{1};
        StatusCounters counters;
        GuiFrontEnd frontEnd(s.settings());
        frontEnd.OpenView(running, false, s.groups(), counters);
        QVERIFY(!frontEnd.TrayInstalled());
        QVERIFY(frontEnd.window()->isVisible());
        const std::string logs = ReadLogs(s.dir().path() / "LOG");
        QVERIFY2(logs.find("No notification area") != std::string::npos, logs.c_str());

        // "Активизировать программу" shows the hidden window; "Завершить работу" stops,
        // even while the about box is open.
        frontEnd.window()->close();
        // Entries are picked by their place in the menu, as MenuEntriesInOrder fixes it: 0 is the
        // about box, 3 shows the window, 4 exits. A changed order has to be followed here too.
        frontEnd.tray()->menu().actions()[3]->trigger();
        QVERIFY(frontEnd.window()->isVisible());
        int seconds = 0;
        // Both actions are only scheduled here and run inside RunUntilStop. The about box opens
        // first and holds its own event loop; the polling timer fires within that loop and
        // triggers the exit entry. RunUntilStop can return only if the stop also ends the box's
        // loop, otherwise the test would hang.
        QTimer::singleShot(0, [&] { frontEnd.tray()->menu().actions()[0]->trigger(); });
        WhenModalOpens([&](QWidget&) { frontEnd.tray()->menu().actions()[4]->trigger(); });
        frontEnd.RunUntilStop([&] { ++seconds; });
        // The box opened during the run must be gone too, not left behind as the active modal
        // widget.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
