// The main window: where it goes (MONITOR, WINPOSITION), the column widths (fitted, or
// HDRSIZE's), what the shutdown saves, SCREEN, the close box and a minimised window, the
// title, the counters, the Silent mode box by mouse and keyboard, the status fields and
// the error list, the marks in a selected row, the sort indicator and the about box.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

#include "acquire/status_texts.h"
#include "app/gui/about_box.h"
#include "app/gui/gui_front_end.h"
#include "app/gui/main_window.h"
#include "app/gui/window_placement.h"
#include "app/startup.h"
#include "gui_test_support.h"
#include "platform/profile.h"
#include "support/log_files.h"
#include "util/log.h"
#include "util/text.h"

using namespace kel;
using namespace kel::test;

// Lets a ScreenRect travel in a QVariant, as the "window" column of Placement_data and its QFETCH
// require. The macro has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(kel::ScreenRect)

namespace {

// Gives three rows, ABC with BHZ, BHN and BHE. The ODBC value has semicolons and equals signs in
// it and is longer than the 16 characters the title shows. Tests append further sections to the
// end of this text.
const std::string kOneGroup =
    "[SYSTEM]\r\nGROUPS=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=18000\r\nTIMEOUT=20\r\n"
    "[DATABASE]\r\nODBC=Driver=SQLite3;Database=/var/lib/kel/stations.db\r\n"
    "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nCHAN=BHZ,BHN,BHE\r\n";

// Two monitors side by side, the second one with odd sizes.
const ScreenRect kLeftMonitor{0, 0, 1280, 1024};
// The fields are left, top, right and bottom, so this monitor is 2561 - 1280 = 1281 pixels wide
// and 1081 high.
const ScreenRect kRightMonitor{1280, 0, 2561, 1081};

} // namespace

// Tests that call MainWindow::Open pass it monitor rectangles of their own, so the expected places
// can be worked out from these numbers. The running flag and the counters are declared before the
// window and thus outlive it.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    // Monitor settings count from 1, and one outside the range is clamped and reported as wrong.
    // Centring halves in whole numbers: on the left monitor 1280/2 - 601/2 = 640 - 300 = 340 and
    // 1024/2 - 301/2 = 512 - 150 = 362.
    void Placement_data() {
        QTest::addColumn<int>("monitorSetting");
        QTest::addColumn<QString>("winPosition");
        QTest::addColumn<ScreenRect>("window");
        QTest::addColumn<int>("monitor");
        QTest::addColumn<bool>("wrongMonitor");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        const ScreenRect atOrigin{0, 0, 601, 301};
        // Centred on the right monitor: 1280 + 1281/2 - 601/2 = 1620, 1081/2 - 301/2 = 390.
        QTest::newRow("monitor 3 of 2: clamped to 2, centred there")
            << 3 << "" << atOrigin << 2 << true << 1620 << 390;
        QTest::newRow("monitor 0: clamped to 1") << 0 << "" << atOrigin << 1 << true << 340 << 362;
        QTest::newRow("empty position: centred on monitor 1")
            << 1 << "" << atOrigin << 1 << false << 340 << 362;
        // A coordinate of 0 counts as not set and is centred, any other is kept: left stays 25
        // while top becomes 362.
        QTest::newRow("empty position, left edge set: only the top is centred")
            << 1 << "" << ScreenRect{25, 0, 626, 301} << 1 << false << 25 << 362;
        // One bad coordinate discards the saved position as a whole. The top of 10 would be
        // usable, yet both values are centred.
        QTest::newRow("saved left -5 on monitor 1: centred")
            << 1 << "-5,10,595,310" << atOrigin << 1 << false << 340 << 362;
        QTest::newRow("saved top above monitor 2: centred on it")
            << 2 << "1300,-1,1900,300" << atOrigin << 2 << false << 1620 << 390;
        QTest::newRow("saved position on the monitor: used, size kept")
            << 2 << "1400,80,1500,90" << atOrigin << 2 << false << 1400 << 80;
        // The point 100,100 is on a screen, but not on the one chosen by the setting. The setting
        // wins, so the window is centred on monitor 2.
        QTest::newRow("saved position left of monitor 2 but on monitor 1: centred on 2")
            << 2 << "100,100,700,400" << atOrigin << 2 << false << 1620 << 390;
        // scanf's %d skips blanks before a number, but a comma in the format must match at once.
        // "1400, 80" therefore reads on, while "1400 ,80" stops after the first number and leaves
        // the position incomplete.
        QTest::newRow("blank after a comma is read as scanf would")
            << 2 << "1400, 80,1500,90" << atOrigin << 2 << false << 1400 << 80;
        QTest::newRow("blank before a comma ends the numbers: centred")
            << 2 << "1400 ,80,1500,90" << atOrigin << 2 << false << 1620 << 390;
        QTest::newRow("unreadable position: centred")
            << 1 << "nowhere" << atOrigin << 1 << false << 340 << 362;
    }
    void Placement() {
        QFETCH(int, monitorSetting);
        QFETCH(QString, winPosition);
        QFETCH(ScreenRect, window);
        const ScreenRect monitors[] = {kLeftMonitor, kRightMonitor};
        const WindowPlacement p =
            PlaceWindow(monitors, monitorSetting, winPosition.toStdString(), window);
        QTEST(p.monitor, "monitor");
        QTEST(p.wrongMonitor, "wrongMonitor");
        QTEST(p.left, "left");
        QTEST(p.top, "top");
    }

    // An entry that is not a number becomes 0 instead of being dropped. In " 50 , x,70" the 70
    // thus stays third and goes to the third column.
    void HeaderSizesText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("empty") << "" << QList<int>{};
        QTest::newRow("three") << "50,60,70" << QList<int>{50, 60, 70};
        QTest::newRow("blanks and a word") << " 50 , x,70" << QList<int>{50, 0, 70};
    }
    void HeaderSizesText() {
        QFETCH(QString, text);
        QFETCH(QList<int>, widths);
        const std::vector<int> parsed = ParseHeaderSizes(text.toStdString());
        QCOMPARE(QList<int>(parsed.begin(), parsed.end()), widths);
    }

    // MONITOR 3 with two monitors, through the window's start: the lines in the log and the
    // place on monitor 2.
    void WrongMonitorIsLoggedAndClamped() {
        // MONITOR is written after GuiSettings has loaded the file, and this test does not load
        // the settings again, so the window has to read the value from the file itself.
        GuiSettings s(kOneGroup + "[SYSTEM]\r\n");
        WriteProfileString(s.iniPath(), "SYSTEM", "MONITOR", "3");
        // The log must be open before the window starts, because the two lines looked for below
        // are written during that start.
        LogInit(s.dir().File("LOG"), "");
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor, kRightMonitor};
        window.Open(s.groups(), counters, false, monitors);
        // The size the columns gave the window at its start.
        const QSize size = window.size();
        const std::string logs = ReadLogs(s.dir().path() / "LOG");
        QVERIFY2(logs.find("Wrong monitor number (3) in INI, max 2!") != std::string::npos,
                 logs.c_str());
        QVERIFY2(logs.find("Use monitor 2") != std::string::npos, logs.c_str());
        QCOMPARE(window.pos(),
                 QPoint(1280 + 1281 / 2 - size.width() / 2, 1081 / 2 - size.height() / 2));
    }

    // Without HDRSIZE every column is as wide as its header and its cells need, the time
    // column as a whole time text, and all seven fit the window at its default size; the
    // last column takes the rest, also when the window grows. HDRSIZE's numbers win over
    // the fitted widths of their columns.
    void ColumnsFitTheirContentsUnlessHdrSizeGivesThem() {
        // Two windows on the same rows, one without HDRSIZE and one with three numbers, so that
        // the fitted widths of the first serve as the expected values for the second.
        GuiSettings plain(kOneGroup);
        GuiSettings saved(kOneGroup + "[LISTBOXHEADER]\r\nHDRSIZE=50,60,70\r\n");
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow fitted(running, plain.settings());
        MainWindow given(running, saved.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        fitted.Open(plain.groups(), counters, false, monitors);
        given.Open(saved.groups(), counters, false, monitors);
        // The widths are read only after the window is on the screen, when its layout has its real
        // size.
        QVERIFY(QTest::qWaitForWindowExposed(&fitted));
        QHeaderView& header = *fitted.table().horizontalHeader();
        int sum = 0;
        for (int c = 0; c < 7; ++c) {
            QVERIFY2(fitted.table().columnWidth(c) >= header.sectionSizeHint(c),
                     qPrintable(QString::number(c)));
            sum += fitted.table().columnWidth(c);
        }
        // The cells still show dashes at this point, so the column must have been made wide enough
        // for a full time text in advance. The comparison is strict because a cell also needs room
        // around its text.
        const QString time = QString::fromStdString(RowTimeText(1501163940.05));
        QVERIFY(fitted.table().columnWidth(4) >
                fitted.table().fontMetrics().horizontalAdvance(time));
        // The columns fill the list exactly: no empty strip on the right and nothing to scroll to.
        QCOMPARE(sum, fitted.table().viewport()->width());
        QVERIFY2(header.sectionSize(6) > header.sectionSizeHint(6),
                 "the last column takes the rest");
        // The last column grows with the window.
        const int last = header.sectionSize(6);
        // The resize takes effect through the event loop, hence the retry. All 200 pixels must go
        // to the last column.
        fitted.resize(fitted.width() + 200, fitted.height());
        QTRY_COMPARE(header.sectionSize(6), last + 200);

        const int widths[] = {50, 60, 70};
        for (int c = 0; c < 3; ++c)
            QCOMPARE(given.table().columnWidth(c), widths[c]);
        // HDRSIZE has numbers for columns 0 to 2 only, so columns 3 to 5 keep the fitted widths.
        for (int c = 3; c < 6; ++c)
            QCOMPARE(given.table().columnWidth(c), fitted.table().columnWidth(c));
        // Here the last column is expected at just the width its header asks for. Both windows
        // have the same header texts, so the hint can be taken from the other one.
        QCOMPARE(given.table().columnWidth(6), header.sectionSizeHint(6));
    }

    // Without HDRSIZE a column widens when a cell needs more room than any before; a
    // column the operator narrowed stays so until then.
    void FittedColumnsWidenForWiderCells() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int file = window.table().columnWidth(5);
        // This text is longer than any the column has held, so the column has to grow. The rate
        // column is narrowed by hand next and its texts do not change, so it must stay at 40 even
        // though its content would need more.
        window.model().SetFileCell({"ABC", "00", "BHZ"},
                                   "2017/208/170727_1359-BHZ_00.ABC (a longer name than before)",
                                   FileCellMode::kWriting);
        window.table().setColumnWidth(3, 40);
        int ticks = 0;
        window.StartTimer([&] { ++ticks; });
        // Waits for one tick of the window's timer; by then the file column must have been
        // refitted.
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 3000);
        QVERIFY(window.table().columnWidth(5) > file);
        QCOMPARE(window.table().columnWidth(3), 40);
    }

    // The shutdown's window steps save where the window is and how wide the columns are,
    // and the next start finds them again.
    void ShutdownSavesPositionAndWidths() {
        // The order follows a real stop: the flag goes to 0, BeginShutdown() saves while the
        // window is still open, and EndShutdown() hides it. HDRSIZE starts with three numbers and
        // is saved with seven, one for each column.
        GuiSettings s(kOneGroup + "[LISTBOXHEADER]\r\nHDRSIZE=50,60,70\r\n");
        std::atomic<int> running{1};
        StatusCounters counters;
        GuiFrontEnd frontEnd(s.settings());
        frontEnd.OpenView(running, false, s.groups(), counters);
        MainWindow& window = *frontEnd.window();
        window.table().horizontalHeader()->resizeSection(4, 123);
        window.move(30, 40);
        running.store(0);
        frontEnd.BeginShutdown();
        QVERIFY(window.isVisible());
        // The saved position is that of the frame, with the title bar. Right and bottom are built
        // as left + width and top + height, because QRect::right() and bottom() are one less than
        // that.
        const QRect frame = window.frameGeometry();
        QCOMPARE(
            QString::fromStdString(GetProfileString(s.iniPath(), "SYSTEM", "WINPOSITION", "", 128)),
            QString("%1,%2,%3,%4")
                .arg(frame.left())
                .arg(frame.top())
                .arg(frame.left() + frame.width())
                .arg(frame.top() + frame.height()));
        QCOMPARE(QString::fromStdString(
                     GetProfileString(s.iniPath(), "LISTBOXHEADER", "HDRSIZE", "", 128)),
                 QString("50,60,70,%1,123,%2,%3")
                     .arg(window.table().columnWidth(3))
                     .arg(window.table().columnWidth(5))
                     .arg(window.table().columnWidth(6)));
        frontEnd.EndShutdown();
        QVERIFY(!window.isVisible());

        // A second window on the same settings stands for the next start. Width 123 and the moved
        // position can only come from what the shutdown saved, as the settings began with neither.
        std::atomic<int> again{1};
        MainWindow next(again, s.settings());
        const ScreenRect monitors[] = {{0, 0, 1280, 1024}};
        next.Open(s.groups(), counters, false, monitors);
        QCOMPARE(next.table().columnWidth(4), 123);
        QCOMPARE(next.pos(), frame.topLeft());
    }

    // The value is matched without regard to letter case, as "HIDE" shows. An unknown word such as
    // "half" leaves the window visible.
    void ScreenSettingAndCloseBox_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("visible");
        QTest::newRow("full") << "full" << true;
        QTest::newRow("hide") << "HIDE" << false;
        QTest::newRow("other value keeps the default") << "half" << true;
    }
    void ScreenSettingAndCloseBox() {
        QFETCH(QString, screen);
        QFETCH(bool, visible);
        GuiSettings s(kOneGroup + "[SYSTEM]\r\n");
        WriteProfileString(s.iniPath(), "SYSTEM", "SCREEN", screen.toStdString());
        // GuiSettings loaded the file before SCREEN was written, so the system settings have to be
        // read once more.
        s.settings().LoadSystemSettings();
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        QCoreApplication::processEvents();
        QCOMPARE(window.isVisible(), visible);
        // WindowVisible() is the window's own flag and isVisible() is Qt's state. The two must
        // agree after the start and after each way of hiding.
        QCOMPARE(window.WindowVisible(), visible);
        // The close box and Escape hide the window; the tray's entry shows it again.
        window.Activate();
        QVERIFY(window.isVisible());
        // close() only hides the window. The object stays usable, which is why Activate() can show
        // it again.
        window.close();
        QVERIFY(!window.isVisible());
        QVERIFY(!window.WindowVisible());
        window.Activate();
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        // Showing it by other means does not last while the flag says hidden.
        window.show();
        QTRY_VERIFY(!window.isVisible());
    }

    // The tray's entry brings a minimised window back, also one hidden after minimising.
    void ActivateRestoresAMinimisedWindow() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        // The second round closes the window while it is minimised, so Activate() must undo both
        // states. The window system changes them with a delay, hence the retries around
        // isMinimized().
        for (bool hideToo : {false, true}) {
            window.showMinimized();
            QTRY_VERIFY(window.isMinimized());
            if (hideToo)
                window.close();
            window.Activate();
            QTRY_VERIFY(!window.isMinimized());
            QVERIFY(window.isVisible());
        }
    }

    // Tab leaves the list for the fields below it; Alt+S reaches the Silent mode box.
    void KeyboardReachesTheSilentModeBox() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        window.activateWindow();
        // Focus and shortcuts work only in the active window, so the test waits for the window
        // system to activate it.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.table().setFocus();
        // With a current cell, a table view by default uses Tab to go to the next cell. The key
        // must go to the Silent mode box instead, or the keyboard user would be held in the list.
        window.table().setCurrentIndex(window.model().index(0, 0));
        QCOMPARE(QApplication::focusWidget(), &window.table());
        QTest::keyClick(&window.table(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &window.silentBox());
        QCOMPARE(QKeySequence::mnemonic(window.silentBox().text()),
                 QKeySequence(Qt::ALT | Qt::Key_S));
        window.table().setFocus();
        // The key goes to the window and not to the box, so the box can only be checked through
        // its Alt+S shortcut.
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(window.silentBox().isChecked());
        QVERIFY(window.view().SilentMode());
    }

    // A long status line is elided with "…" and whole in the tooltip; each fault line
    // reaches the error list with its time, also when the next line replaced it on the
    // status line before the window got it; the list keeps the last 100.
    void StatusFieldsAndErrorList() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::string fault =
            "ERROR: SEED:No answer within 20 sec from -> a.server.with.a.long.name.example "
            "while it was asked for the data of three stations and many channels";
        // Both lines are shown before the event loop runs, so the status field gets only the
        // second one. The error list must still hold the first. The second is no fault line, which
        // leaves exactly one entry.
        window.view().Show(fault);
        window.view().Show("Connecting to server: 127.0.0.1 (seed:18000:20)...");
        QTRY_COMPARE(window.statusLabel().text(),
                     QString("Connecting to server: 127.0.0.1 (seed:18000:20)..."));
        QCOMPARE(window.errorList().Lines().size(), 1);
        const QString line = window.errorList().Lines()[0];
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ERROR: SEED:No answer)")
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
        QVERIFY(line.endsWith(QString::fromStdString(fault)));

        window.view().Show(fault);
        QTRY_COMPARE(window.statusLabel().text(), QString::fromStdString(fault));
        QCOMPARE(window.statusLabel().toolTip(), QString::fromStdString(fault));
        // text() holds the whole line and ShownText() what is painted, so the label is cast to its
        // real type. The cast is unchecked and relies on statusLabel() returning an ElidedLabel.
        auto& field = static_cast<ElidedLabel&>(window.statusLabel());
        const QString shown = field.ShownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(field.fontMetrics().horizontalAdvance(shown) <= field.contentsRect().width());

        // With the fault lines from above more than 100 have been shown. The last 100 are numbers
        // 20 to 119, so the oldest entry left must end in 20.
        for (int i = 0; i < 120; ++i)
            window.view().Show(FormatText("Couldn't connect to server: %d", i));
        QTRY_COMPARE(window.errorList().Lines().size(), ErrorList::kCapacity);
        QTRY_VERIFY(window.errorList().Lines().back().endsWith("Couldn't connect to server: 119"));
        QVERIFY(window.errorList().Lines().front().endsWith("Couldn't connect to server: 20"));
    }

    // A selected row keeps the red of a rate that differs from the database's.
    void SelectedRowKeepsTheRedRate() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.model().SetRowTimes({"ABC", "00", "BHZ"}, 1501163940, 1501163945, "20.0(40.0)",
                                   true);
        window.table().selectRow(0);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Grabbing the viewport makes the pixels of the picture match visualRect(), which gives
        // its rectangles in viewport coordinates.
        const QImage picture = window.table().viewport()->grab().toImage();
        const QRect rate = window.table().visualRect(window.model().index(0, kColumnRate));
        const QRect station = window.table().visualRect(window.model().index(0, kColumnStation));
        const QRect below = window.table().visualRect(window.model().index(1, kColumnStation));
        // Right of the texts, inside the cells; the rest of the row shows the selection.
        const auto at = [&](const QRect& cell) {
            return picture.pixelColor(cell.right() - 3, cell.center().y());
        };
        // Three points are compared: the rate cell keeps its exact red, the station cell of the
        // same row does not have it, and that cell differs from the unselected row below, which
        // proves that the selection is painted.
        QCOMPARE(at(rate), kMarkRed);
        QVERIFY(at(station) != kMarkRed);
        QVERIFY(at(station) != at(below));
    }

    // The header shows the sort indicator on the sorted column; a column that does not
    // sort leaves it where it was.
    void HeaderShowsTheSortIndicator() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QHeaderView& header = *window.table().horizontalHeader();
        QVERIFY(header.isSortIndicatorShown());
        QCOMPARE(header.sortIndicatorSection(), -1);
        // Clicks five pixels inside the left edge of the column and halfway down the header. The
        // viewport position is used so that the click also fits a scrolled header.
        const auto click = [&](int column) {
            QTest::mouseClick(
                header.viewport(), Qt::LeftButton, {},
                QPoint(header.sectionViewportPosition(column) + 5, header.height() / 2));
        };
        // Each step names the clicked column, then the column and order the indicator must show.
        // The steps build on each other: two clicks on the time column bring the shared toggle
        // back to its start, and the channel, station and file columns do not touch it, so the
        // location code sorts upwards at the end.
        const struct {
            int column;
            int section;
            Qt::SortOrder order;
        } steps[] = {{kColumnTime, kColumnTime, Qt::AscendingOrder},
                     {kColumnTime, kColumnTime, Qt::DescendingOrder},
                     {kColumnChannel, kColumnTime, Qt::DescendingOrder},
                     {kColumnStation, kColumnStation, Qt::AscendingOrder},
                     {kColumnFile, kColumnStation, Qt::AscendingOrder},
                     {kColumnLcode, kColumnLcode, Qt::AscendingOrder}};
        for (const auto& step : steps) {
            click(step.column);
            QCOMPARE(header.sortIndicatorSection(), step.section);
            QCOMPARE(header.sortIndicatorOrder(), step.order);
        }
    }

    void TitleRowsAndCounters() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        window.Open(s.groups(), counters, false, monitors);
        // ODBC cut to 16 characters, the data directory to 32, the short INI name.
        const std::string data = s.dir().File("DATA");
        QCOMPARE(window.windowTitle(),
                 QString("KEL_Harvo (v.20170727): ODBC=Driver=SQLite3;D DL=%1 INI=%2")
                     .arg(QString::fromStdString(data).left(32),
                          QString::fromStdString(ShortIniName(s.iniPath()))));
        QCOMPARE(window.model().rowCount(), 3);
        QCOMPARE(window.idleLabel().text(), QString("00:00"));

        counters.AddBytesReceived(1048576);
        // The idle time starts at 59 s. The tick's callback adds one, and the label must show 60 s
        // as "01:00" right after that tick, so the callback has to run before the labels are
        // refreshed.
        counters.idleSeconds.store(59);
        int ticks = 0;
        window.StartTimer([&] {
            ++ticks;
            counters.TickIdle(true);
        });
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 3000);
        QCOMPARE(window.bytesLabel().text(), QString("1048576"));
        QCOMPARE(window.idleLabel().text(), QString("01:00"));
        // Once the stop began the byte count stays; the idle time still moves.
        running.store(0);
        // These 5 bytes arrive after the stop and must not show: the label stays at 1048576, while
        // the idle time goes on from 01:00 to 01:01.
        counters.AddBytesReceived(5);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 2, 3000);
        QCOMPARE(window.bytesLabel().text(), QString("1048576"));
        QCOMPARE(window.idleLabel().text(), QString("01:01"));
    }

    void TitleMasksThePasswordBeforeCuttingTheOdbcValue() {
        struct Case {
            const char* odbc;
            const char* shown;
            const char* password;
        };
        // Masking has to come first. "PWD=***;Driver=S" is 16 characters of the masked text;
        // cutting first would give "PWD=***;Drive". In the second case the semicolon inside the
        // braces belongs to the password, so the mask must cover it up to the closing brace. The
        // third has its key in small letters, and "=a" is searched because a lone "a" can occur
        // elsewhere in the title.
        const Case cases[] = {
            {"PWD=secret;Driver=SQLite3", "PWD=***;Driver=S", "secret"},
            {"UID=k;PWD={s;cr}", "UID=k;PWD=***", "s;cr"},
            {"DSN=KEL;pwd=a", "DSN=KEL;pwd=***", "=a"},
        };
        for (const Case& c : cases) {
            GuiSettings s(std::string("[SYSTEM]\r\nGROUPS=1\r\n[DATABASE]\r\nODBC=") + c.odbc +
                          "\r\n[GROUP1]\r\nSTATION=ABC\r\nCHAN=BHZ\r\n");
            std::atomic<int> running{1};
            StatusCounters counters;
            MainWindow window(running, s.settings());
            const ScreenRect monitors[] = {kLeftMonitor};
            window.Open(s.groups(), counters, false, monitors);
            const QString title = window.windowTitle();
            // The " DL=" after the expected value makes the match exact: text left over behind the
            // mask would stand between them and fail the check.
            QVERIFY2(title.contains(QString("ODBC=%1 DL=").arg(c.shown)), qPrintable(title));
            QVERIFY2(!title.contains(c.password), qPrintable(title));
        }
    }

    void SilentModeBoxFollowsModeAndClicks() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        StatusCounters counters;
        MainWindow window(running, s.settings());
        const ScreenRect monitors[] = {kLeftMonitor};
        // The third argument starts the window in Silent mode. The box and the view must agree
        // from the start and after the click.
        window.Open(s.groups(), counters, true, monitors);
        QVERIFY(window.silentBox().isChecked());
        QVERIFY(window.view().SilentMode());
        // A check box reacts only on its mark and text, and the widget can be wider than these, so
        // the click goes near the left edge and not to the middle.
        QTest::mouseClick(&window.silentBox(), Qt::LeftButton, {},
                          QPoint(4, window.silentBox().height() / 2));
        QVERIFY(!window.silentBox().isChecked());
        QVERIFY(!window.view().SilentMode());
    }

    void AboutBoxShowsTheVersionWhileRunning() {
        std::atomic<int> running{1};
        AboutBox box(running);
        QCOMPARE(box.windowTitle(), QString("About KEL_Harvo"));
        auto* version = box.findChild<QLabel*>("aboutVersion");
        QVERIFY(version);
        QCOMPARE(version->text(), QString("KEL_Harvo Version v.20170727"));
        // A box created once the flag is 0 has an empty version field; the one made before was
        // filled while the flag was still 1.
        running.store(0);
        AboutBox late(running);
        QCOMPARE(late.findChild<QLabel*>("aboutVersion")->text(), QString());
    }

    // The window's context menu: the about box and the list of the last error lines.
    void ContextMenuOpensTheAboutBoxAndTheErrorList() {
        GuiSettings s(kOneGroup);
        std::atomic<int> running{1};
        MainWindow window(running, s.settings());
        QCOMPARE(window.actions().size(), 2);
        QCOMPARE(window.actions()[0]->text(), QString("&About KEL_Harvo..."));
        QCOMPARE(window.actions()[1]->text(), QString("Last &errors..."));
        QString title;
        // This has to be set up before the action is triggered. The about box is modal and
        // trigger() returns only when it has closed, so the callback runs from the box's own event
        // loop, notes the title and closes it.
        WhenModalOpens([&](QWidget& box) {
            title = box.windowTitle();
            box.close();
        });
        window.actions()[0]->trigger();
        QCOMPARE(title, QString("About KEL_Harvo"));
        // The error list does not block: trigger() returns with the list still open, so it can be
        // checked directly.
        window.actions()[1]->trigger();
        QVERIFY(window.errorList().isVisible());
        QCOMPARE(window.errorList().windowTitle(), QString("Last errors (UTC)"));
    }
};

// These tests use real widgets, focus and painting, so they run under a QApplication and need a
// display platform.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
