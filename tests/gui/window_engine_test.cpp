// The engine in-process writing into the window's rows through the queued status view,
// against the simulator: Silent mode keeps the per-block line and the time and rate cells
// still, while messages, the counters and the File cell go on changing.
#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <ctime>

#include "app/gui/main_window.h"
#include "gui_test_support.h"
#include "support/engine_rig.h"
#include "support/sim_process.h"
#include "util/text.h"

using namespace kel;
using namespace kel::test;

namespace {

bool AllFiles(const StatusTableModel& model) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.RowAt(r).file.empty())
            return false;
    return model.rowCount() > 0;
}

bool AnyTime(const StatusTableModel& model) {
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.RowAt(r).time != "---------")
            return true;
    return false;
}

} // namespace

class WindowEngineTest : public QObject {
    Q_OBJECT
private slots:
    void SilentModeStopsBlockUpdatesOnly() {
        EngineRig rig;
        QVERIFY2(rig.error().empty(), rig.error().c_str());
        QCOMPARE(QString::fromStdString(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) "
                                                 "VALUES ('ABC','BHZ',20,'00'),"
                                                 "('ABC','BHN',20,'00')")),
                 QString());
        // Records of two seconds: blocks keep coming in real time after the backfill.
        SimProcess sim(KEL_SIM_BINARY,
                       {"--station", "XX.ABC:00:BHZ,BHN@20", "--record-samples", "40"},
                       rig.dir().File("sim.out"));
        QVERIFY(sim.port() > 0);
        rig.WriteSettings(FormatText(
            "[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
            "PORT=%d\r\nTIMEOUT=5\r\nFLASH=20\r\nSIZEMB=10\r\n"
            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ,BHN\r\n",
            sim.port()));

        StatusTableModel model;
        QtStatusView view(rig.running(), model);
        QString status;
        QString block;
        connect(&view, &QtStatusView::StatusTextChanged, [&](const QString& t) { status = t; });
        connect(&view, &QtStatusView::BlockTextChanged, [&](const QString& t) { block = t; });
        view.SetSilentMode(true);
        rig.UseView(view);
        const double from = std::floor((static_cast<double>(std::time(nullptr)) - 300) / 20) * 20;
        QCOMPARE(QString::fromStdString(rig.Load({FormatText("TBEGIN=%.0f", from)})), QString());
        model.AddChannels(rig.groups(), rig.settings());
        QCOMPARE(rig.Start(), 1);

        // Five minutes of backfill at FLASH 20: both File cells are written.
        QTRY_VERIFY_WITH_TIMEOUT(AllFiles(model), 60000);
        QVERIFY(!AnyTime(model));
        QVERIFY(block.isEmpty());
        QVERIFY(!status.isEmpty());
        QVERIFY(rig.counters().bytesReceived.load() > 0);
        for (int r = 0; r < model.rowCount(); ++r)
            QCOMPARE(QString::fromStdString(model.RowAt(r).rate), QString("20.0"));

        view.SetSilentMode(false);
        QTRY_VERIFY_WITH_TIMEOUT(AnyTime(model) && !block.isEmpty(), 30000);
        QVERIFY2(block.contains("ABC"), qPrintable(block));
        rig.Stop();
    }
};

QTEST_MAIN(WindowEngineTest)
#include "window_engine_test.moc"
