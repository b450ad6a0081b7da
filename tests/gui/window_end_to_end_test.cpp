// The logger with its window on a real X server (Xvfb) against the simulator: the rows
// fill in, all seven columns show at the window's first size, a picture of the window is
// taken, and the tray menu's exit command or SIGTERM
// runs the shutdown with the window's steps and the stop line.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <cmath>
#include <ctime>

#include "app/gui/gui_front_end.h"
#include "app/startup.h"
#include "platform/profile.h"
#include "support/db_backends.h"
#include "support/log_files.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace kel;
using namespace kel::test;

namespace {

// A database with SITECHAN rows for the simulated stations, the simulator, and a
// settings file for them in one directory.
class Station {
public:
    Station() {
        if (!db_.ok() || !db_.LoadSchema().empty() ||
            !db_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                      "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00'),('ABC','BHE',20,'00'),"
                      "('DEF','HHZ',100,'??'),('DEF','HHN',100,'??'),('DEF','HHE',100,'??')")
                 .empty())
            qFatal("test database: %s", db_.error().c_str());
        sim_ = std::make_unique<SimProcess>(
            KEL_SIM_BINARY,
            std::vector<std::string>{"--station", "XX.ABC:00:BHZ,BHN,BHE@20", "--station",
                                     "XX.DEF:HHZ,HHN,HHE@100"},
            dir_.File("sim.out"));
        ini_ = dir_.File("KEL_Harvo.ini");
        WriteFile(ini_, "[LOG]\r\nDIR=" + dir_.File("LOG") + "\r\n[DATA]\r\nDIR=" +
                            dir_.File("DATA") + "\r\n[DATABASE]\r\nODBC=" + db_.odbc() +
                            "\r\nUSER=KEL\r\nPASSWORD=secret\r\n" +
                            FormatText("[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                                       "PORT=%d\r\nTIMEOUT=20\r\nRECONNECT=1\r\nFLASH=60\r\n"
                                       "SIZEMB=10\r\nMODE=detail\r\nGROUPS=2\r\n",
                                       sim_->port()) +
                            "[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nLCODE=00\r\n"
                            "CHAN=BHZ,BHN,BHE\r\nFILE=BHZ\r\n"
                            "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XX\r\nCHAN=HHZ,HHN,HHE\r\n");
    }

    const std::string& ini() const { return ini_; }
    const TempDir& dir() const { return dir_; }
    std::string Logs() const { return ReadLogs(dir_.path() / "LOG"); }
    // The words of a start that asks for the last ten minutes.
    std::vector<std::string> Args() const {
        const double from = std::floor((static_cast<double>(std::time(nullptr)) - 600) / 20) * 20;
        return {KEL_HARVO_BINARY, "INI=" + ini_, FormatText("TBEGIN=%.0f", from)};
    }

private:
    TempDir dir_;
    TestDatabase db_{Backend::kSqlite, dir_};
    std::unique_ptr<SimProcess> sim_;
    std::string ini_;
};

bool RowsFilledIn(const StatusTableModel& model) {
    if (model.rowCount() != 6)
        return false;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.RowAt(r).time == "---------" || model.RowAt(r).file.empty())
            return false;
    return true;
}

} // namespace

class WindowEndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void RowsFillInAndTheTrayCommandStops() {
        Station station;
        CSettings settings(station.Args());
        GuiFrontEnd frontEnd(settings);
        bool filled = false;
        QString columnsSeen;
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            MainWindow* window = frontEnd.window();
            // The counters too: the 1-second timer has shown the bytes received.
            if (!window || !RowsFilledIn(window->model()) ||
                window->bytesLabel().text().toLongLong() == 0)
                return;
            watch.stop();
            filled = true;
            // Without HDRSIZE the columns fit their contents and the window fits them.
            const QTableView& list = window->table();
            const int shown = list.horizontalHeader()->length();
            if (shown > list.viewport()->width() || list.horizontalScrollBar()->isVisible())
                columnsSeen = QString("columns %1 px wide in a list of %2 px")
                                  .arg(shown)
                                  .arg(list.viewport()->width());
            for (int r = 0; r < window->model().rowCount(); ++r)
                for (int c = 0; c < kStatusColumnCount; ++c) {
                    const QModelIndex cell = window->model().index(r, c);
                    const int needed = list.fontMetrics().horizontalAdvance(cell.data().toString());
                    if (list.columnWidth(c) < needed)
                        columnsSeen += QString(" cell %1,%2 cut").arg(r).arg(c);
                }
            // The picture of the README: the window as the X server shows it.
            window->repaint();
            QCoreApplication::processEvents();
            const QString picture = qEnvironmentVariable(
                "KEL_WINDOW_PICTURE", QStringLiteral(KEL_BINARY_DIR "/kel_harvo_window.png"));
            if (!window->grab().save(picture))
                qWarning("cannot save %s", qPrintable(picture));
            frontEnd.tray()->menu().actions()[4]->trigger();
        });
        watch.start();
        // Ends the run if the rows never fill in.
        QTimer::singleShot(120000, [&] { frontEnd.RequestStop(); });

        QCOMPARE(RunLogger(settings, frontEnd), kExitStopped);
        const std::string logs = station.Logs();
        QVERIFY2(filled, logs.c_str());
        QVERIFY2(columnsSeen.isEmpty(), qPrintable(columnsSeen));
        QVERIFY2(logs.find("Use monitor 1") != std::string::npos, logs.c_str());
        const size_t tryToStop = logs.find("KEL_Harvo (v.20170727) try to stop.");
        QVERIFY2(tryToStop != std::string::npos, logs.c_str());
        QVERIFY(logs.find("KEL_Harvo (v.20170727) stopped...", tryToStop) != std::string::npos);
        QVERIFY(!GetProfileString(station.ini(), "SYSTEM", "WINPOSITION", "", 128).empty());
        QVERIFY(!GetProfileString(station.ini(), "LISTBOXHEADER", "HDRSIZE", "", 128).empty());
        QVERIFY(!frontEnd.window()->isVisible());
    }

    // kel_harvo picks its window on this display by itself and stops on SIGTERM with the
    // window's shutdown steps.
    void ProgramWithWindowStopsOnSigterm() {
        Station station;
        ChildProcess logger(station.Args(), station.dir().path().string(),
                            station.dir().File("logger.out"));
        QTRY_VERIFY_WITH_TIMEOUT(
            GetProfileInt(station.ini(), "GROUP1", "BHN", 0) > std::time(nullptr) - 700, 60000);
        QVERIFY(logger.Running());
        QCOMPARE(logger.Stop(SIGTERM), kExitStopped);
        const std::string logs = station.Logs();
        QVERIFY2(logs.find("Use monitor 1") != std::string::npos, logs.c_str());
        QVERIFY2(logs.find("KEL_Harvo (v.20170727) stopped...") != std::string::npos, logs.c_str());
        QVERIFY(!GetProfileString(station.ini(), "SYSTEM", "WINPOSITION", "", 128).empty());
    }
};

QTEST_MAIN(WindowEndToEndTest)
#include "window_end_to_end_test.moc"
