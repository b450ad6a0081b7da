// The channel rows of the window: their texts at start, the cells and colours that worker
// writes leave after the queued hand-over, the data age and the stale station, the column
// sort with its two toggles, and worker writes racing repeated sorts.
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "acquire/status_texts.h"
#include "app/gui/qt_status_view.h"
#include "app/gui/status_table_model.h"
#include "gui_test_support.h"
#include "util/text.h"

using namespace kel;
using namespace kel::test;

namespace {

// The first group names no server, so its two rows show the values of [SYSTEM]; the second group
// gives its own server, type, port and timeout, and has no LCODE. The rows come in the order of
// the file: 0 is ABC BHZ, 1 is ABC BHN, 2 is DEF HHZ. Tests below rely on these row numbers.
const char* const kTwoGroups =
    "[SYSTEM]\r\nGROUPS=2\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=18000\r\nTIMEOUT=20\r\n"
    "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nCHAN=BHZ,BHN\r\n"
    "[GROUP2]\r\nSTATION=DEF\r\nSERVER=10.0.0.2\r\nSRV_TYPE=liss\r\nPORT=4000\r\nTIMEOUT=90\r\n"
    "CHAN=HHZ\r\n";

// Shown in a time cell as 2017:208-13:59:00.000, a whole minute, so that expected times can be
// worked out by adding seconds.
constexpr double kTime = 1501163940.0;

// An invalid QVariant turns into an empty string here, so a role without a value reads like an
// empty text. The tooltip checks use this: isEmpty() means that the cell has no tooltip.
QString Cell(const StatusTableModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString();
}

// The variant is returned as it is, because an invalid one means "no colour of its own" and must
// stay distinct from a real colour.
QVariant Background(const StatusTableModel& model, int row, int column) {
    return model.data(model.index(row, column), Qt::BackgroundRole);
}

// A model with one row per station text, channel "BHZ", location code lcode[i].
void AddStations(StatusTableModel& model, const std::vector<std::string>& stations,
                 const std::vector<std::string>& lcodes = {}) {
    // lcodes may be shorter than stations; the rows beyond its end get an empty location code.
    for (size_t i = 0; i < stations.size(); ++i) {
        StatusTableModel::Row row;
        row.station = stations[i];
        row.channel = "BHZ";
        row.lcode = i < lcodes.size() ? lcodes[i] : "";
        row.rate = "20.0";
        model.AddRow(row);
    }
}

QStringList Column(const StatusTableModel& model, int column) {
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
        texts << Cell(model, r, column);
    return texts;
}

// The time of write n to the row of station "Snn": a whole number of seconds of its own.
double ChannelTime(const std::string& station, int n) {
    // "S07" gives kTime + 700000 + n. As n stays below 3000 and the stations lie 100000 seconds
    // apart, no two writes of the race test share a time, and a value that landed in a wrong row
    // shows up.
    return kTime + std::stoi(station.substr(1)) * 100000.0 + n;
}

// Lets the UI thread take over what the workers left, the deferred hand-over included.
void Drain() {
    // The first two calls deliver what is already queued. A hand-over that the view has put off
    // comes later, so the event loop is kept running for three of the view's minimum intervals
    // before a test looks at the cells.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QTest::qWait(3 * QtStatusView::kMinHandOverInterval.count());
}

} // namespace

// Each test function builds its own model, and its own view where it needs one, so no rows, sort
// toggles or pending writes pass from one test to the next.
class StatusModelTest : public QObject {
    Q_OBJECT
private slots:
    void RowsAtStart() {
        GuiSettings s(kTwoGroups);
        StatusTableModel model;
        model.AddChannels(s.groups(), s.settings());
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 7);
        const QStringList headers{"Sta",
                                  "Chan",
                                  "LC",
                                  "SpS (DB)",
                                  "Last count time",
                                  "File (type)",
                                  "Server (type:port:timeout)"};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        // The last cell joins server, type, port and timeout. For this row they come from
        // [SYSTEM], for the third row from its own group.
        const QStringList first{
            "ABC", "BHZ", "00", "20.0", "---------", "", "127.0.0.1 (seed:18000:20)"};
        const QStringList third{
            "DEF", "HHZ", "", "20.0", "---------", "", "10.0.0.2 (liss:4000:90)"};
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(Cell(model, 0, c), first[c]);
            QCOMPARE(Cell(model, 2, c), third[c]);
            QVERIFY(!Background(model, 0, c).isValid());
        }
        QCOMPARE(Cell(model, 1, kColumnChannel), QString("BHN"));
    }

    // The file mode travels as an int and is cast to FileCellMode in the test. An invalid QVariant
    // as the expected background means that the cell must have no colour. The rate text names the
    // database rate in brackets only when the two differ: 19.5 against 20 gives "19.5(20.0)".
    void CellsAfterWrites_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<QString>("rateText");
        QTest::addColumn<QVariant>("rateBackground");
        QTest::addColumn<QVariant>("fileBackground");
        QTest::newRow("same rate, written") << 20.0 << 0 << "20.0" << QVariant() << QVariant();
        QTest::newRow("other rate, being written")
            << 19.5 << 1 << "19.5(20.0)" << QVariant(kMarkRed) << QVariant(kWritingBlue);
        QTest::newRow("other rate, failed")
            << 40.0 << -1 << "40.0(20.0)" << QVariant(kMarkRed) << QVariant(kMarkRed);
    }
    void CellsAfterWrites() {
        QFETCH(double, rate);
        QFETCH(int, fileMode);
        QFETCH(QString, rateText);
        QFETCH(QVariant, rateBackground);
        QFETCH(QVariant, fileBackground);
        GuiSettings s(kTwoGroups);
        std::atomic<int> running{1};
        StatusTableModel model;
        model.AddChannels(s.groups(), s.settings());
        QtStatusView view(running, model);
        QString status;
        QString block;
        connect(&view, &QtStatusView::StatusTextChanged, [&](const QString& t) { status = t; });
        connect(&view, &QtStatusView::BlockTextChanged, [&](const QString& t) { block = t; });

        // Written from a worker thread, in the letter case the worker happens to use.
        std::thread worker([&] {
            // The three writes use different spellings of the same channel. "abc", "00", "bhn"
            // must find the row of ABC BHN, so the lookup may not depend on letter case.
            view.ShowBlockLine("XX.ABC.BHN.00 block");
            view.RefreshRowTimes({"abc", "00", "bhn"}, kTime, kTime + 5, RowRateText(rate, 20.0),
                                 rate != 20.0);
            view.RefreshFileCell({"ABC", "00", "BHN"}, "2017/BHN.dat",
                                 static_cast<FileCellMode>(fileMode));
            view.Show("Connected to server");
        });
        // After the join the worker's writes are complete, yet the cell must still show its
        // dashes: the model changes only when this thread runs its event loop, which first happens
        // in Drain().
        worker.join();
        QCOMPARE(Cell(model, 1, kColumnTime), QString("---------")); // not before the UI turn
        Drain();
        QCOMPARE(Cell(model, 1, kColumnTime), QString("2017:208-13:59:00.000"));
        QCOMPARE(Cell(model, 1, kColumnRate), rateText);
        QCOMPARE(Background(model, 1, kColumnRate), rateBackground);
        QCOMPARE(Cell(model, 1, kColumnFile), QString("2017/BHN.dat"));
        QCOMPARE(Background(model, 1, kColumnFile), fileBackground);
        QCOMPARE(status, QString("Connected to server"));
        QCOMPARE(block, QString("XX.ABC.BHN.00 block"));
        // The other rows are untouched.
        QCOMPARE(Cell(model, 0, kColumnTime), QString("---------"));
        QCOMPARE(Cell(model, 2, kColumnFile), QString());
    }

    // The flag is looked at on both sides of the queue. The first write is accepted while running
    // is 1 but must be discarded when it is delivered, and the second comes when running is
    // already 0. Neither may leave a text or a colour.
    void WritesAfterTheStopAreDropped() {
        GuiSettings s(kTwoGroups);
        std::atomic<int> running{1};
        StatusTableModel model;
        model.AddChannels(s.groups(), s.settings());
        QtStatusView view(running, model);
        // One write is on its way when the stop begins, one comes after it.
        view.RefreshFileCell({"ABC", "00", "BHZ"}, "queued", FileCellMode::kWriting);
        running.store(0);
        view.RefreshFileCell({"DEF", "", "HHZ"}, "late", FileCellMode::kWriting);
        Drain();
        QCOMPARE(Cell(model, 0, kColumnFile), QString());
        QCOMPARE(Cell(model, 2, kColumnFile), QString());
        QVERIFY(!Background(model, 0, kColumnFile).isValid());
    }

    void BurstIsCoalescedPerCell() {
        GuiSettings s(kTwoGroups);
        std::atomic<int> running{1};
        StatusTableModel model;
        model.AddChannels(s.groups(), s.settings());
        QtStatusView view(running, model);
        // The loop does not return to the event loop, so nothing is handed over in between. The
        // 2000 calls go to two rows, which is why at most two entries are pending: a newer write
        // to a row replaces the older one.
        for (int i = 0; i < 1000; ++i) {
            view.RefreshRowTimes({"ABC", "00", "BHZ"}, kTime + i, kTime + i + 1, "20.0", false);
            view.RefreshRowTimes({"DEF", "", "HHZ"}, kTime + 0.5 * i, kTime + 0.5 * i + 1, "20.0",
                                 false);
        }
        // The whole burst travels in one queued call and leaves each cell's last value.
        QCOMPARE(view.GetTraffic().posts, uint64_t{1});
        QCOMPARE(view.GetTraffic().maxPending, uint64_t{2});
        Drain();
        // The last write has i = 999. The first row gets kTime + 999 s, 16 min 39 s after
        // 13:59:00; the other gets kTime + 499.5 s, which is 14:07:19.5.
        QCOMPARE(Cell(model, 0, kColumnTime), QString("2017:208-14:15:39.000"));
        QCOMPARE(Cell(model, 2, kColumnTime), QString("2017:208-14:07:19.500"));
    }

    // The time cell tells the data age (the moment of the last RefreshAges minus the end
    // of the latest block); the station cell turns amber, with a tooltip saying why, once
    // the age exceeds twice the channel's FLASH time, and back when data come again.
    void DataAgeAndStaleStation() {
        // Three rows cover the cases: F10 turns stale beyond 2 * 10 = 20 seconds, F00 has no FLASH
        // time and so no limit, and NEW gets no block at all in this test.
        StatusTableModel model;
        const struct {
            const char* station;
            int flash;
        } rows[] = {{"F10", 10}, {"F00", 0}, {"NEW", 10}};
        for (const auto& r : rows) {
            StatusTableModel::Row row;
            row.station = r.station;
            row.channel = "BHZ";
            row.flashSeconds = r.flash;
            model.AddRow(row);
        }
        // The block runs from kTime - 5 to kTime. The age counts from its end, so at kTime + 15 it
        // is 15.0 s and not 20.0 s.
        model.SetRowTimes({"F10", "", "BHZ"}, kTime - 5, kTime, "20.0", false);
        model.SetRowTimes({"F00", "", "BHZ"}, kTime - 5, kTime, "20.0", false);
        int stationChanges = 0;
        // Counts the change signals that start at the station column. The view should be told only
        // when the colour flips, not at each refresh of the ages.
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& from, const QModelIndex&) {
                             stationChanges += from.column() == kColumnStation ? 1 : 0;
                         });
        // An age of exactly 20 s is still fresh and 21 s is stale, so the limit itself is not
        // exceeded. The last step stays stale and must not signal again, which makes one expected
        // change for the four steps.
        const struct {
            double now;
            bool stale; // F10's station
        } steps[] = {
            {kTime + 15, false}, {kTime + 20, false}, {kTime + 21, true}, {kTime + 400, true}};
        int expectedChanges = 0;
        bool wasStale = false;
        for (const auto& step : steps) {
            model.RefreshAges(step.now);
            expectedChanges += step.stale != wasStale ? 1 : 0;
            wasStale = step.stale;
            QCOMPARE(Cell(model, 0, kColumnTime, Qt::ToolTipRole),
                     QString::asprintf("Data age %.1f s (now minus the end of the latest block)",
                                       step.now - kTime));
            QCOMPARE(Background(model, 0, kColumnStation),
                     step.stale ? QVariant(kStaleAmber) : QVariant());
            QCOMPARE(Cell(model, 0, kColumnStation, Qt::ToolTipRole).isEmpty(), !step.stale);
            // Without a FLASH time a row is never stale; before its first block it has no
            // age.
            QCOMPARE(Background(model, 1, kColumnStation), QVariant());
            QVERIFY(Cell(model, 2, kColumnTime, Qt::ToolTipRole).isEmpty());
            QCOMPARE(Background(model, 2, kColumnStation), QVariant());
        }
        QCOMPARE(stationChanges, expectedChanges);
        // A new block ending at kTime + 400 brings the age at the next refresh down to 1 s, so the
        // amber must go.
        model.SetRowTimes({"F10", "", "BHZ"}, kTime + 395, kTime + 400, "20.0", false);
        model.RefreshAges(kTime + 401);
        QCOMPARE(Background(model, 0, kColumnStation), QVariant());
    }

    // The numbers in clicks are columns. Station (0) has a toggle of its own; location code (2),
    // rate (3), time (4) and server (6) share a second one; channel (1) and file (5) do not sort.
    // As the location codes are all different, the order after a click on column 2 depends on the
    // shared toggle alone.
    void Sort_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("stations");
        const QStringList unsorted{"9", "10", "A", "a", "Ж"};
        // Compared as unsigned bytes: "10" before "9", capitals before small letters, and
        // Cyrillic (bytes above 127) last.
        const QStringList stationUp{"10", "9", "A", "a", "Ж"};
        const QStringList stationDown{"Ж", "a", "A", "9", "10"};
        // Location codes 3, 5, 1, 4, 2 in the order of the stations above.
        const QStringList lcodeUp{"A", "Ж", "9", "a", "10"};
        const QStringList lcodeDown{"10", "a", "9", "Ж", "A"};
        QTest::newRow("station once: ascending") << QList<int>{0} << stationUp;
        QTest::newRow("station twice: descending") << QList<int>{0, 0} << stationDown;
        QTest::newRow("station three times: ascending") << QList<int>{0, 0, 0} << stationUp;
        QTest::newRow("location code once: ascending") << QList<int>{2} << lcodeUp;
        QTest::newRow("location code twice: descending") << QList<int>{2, 2} << lcodeDown;
        // The click on the server column flips the shared toggle, so the first click on the
        // location code already sorts downwards. Two clicks on the rate column flip it twice, and
        // the location code sorts upwards again.
        QTest::newRow("server column set the shared toggle") << QList<int>{6, 2} << lcodeDown;
        QTest::newRow("time column set the shared toggle") << QList<int>{4, 2} << lcodeDown;
        QTest::newRow("rate twice cleared it again") << QList<int>{3, 3, 2} << lcodeUp;
        QTest::newRow("station toggle is its own") << QList<int>{2, 0} << stationUp;
        QTest::newRow("station does not touch the shared toggle") << QList<int>{0, 2} << lcodeUp;
        QTest::newRow("channel column: nothing") << QList<int>{1} << unsorted;
        QTest::newRow("file column: nothing, toggle untouched") << QList<int>{5, 2} << lcodeUp;
        QTest::newRow("channel column leaves the toggle") << QList<int>{1, 2} << lcodeUp;
    }
    void Sort() {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, stations);
        StatusTableModel model;
        AddStations(model, {"9", "10", "A", "a", "Ж"}, {"3", "5", "1", "4", "2"});
        for (const int column : clicks)
            model.ColumnClicked(column);
        QCOMPARE(Column(model, kColumnStation), stations);
        // Every channel's row was looked up again: a write lands beside its own station.
        const std::pair<const char*, const char*> channels[] = {
            {"9", "3"}, {"10", "5"}, {"A", "1"}, {"a", "4"}, {"Ж", "2"}};
        // A sort moves rows, so the index from channel to row has to be rebuilt with it. Stations
        // "A" and "a" also differ in their location codes, 1 and 4, which keeps their identities
        // apart even where letter case is ignored.
        for (const auto& [station, lcode] : channels) {
            const int row = model.RowOf({station, lcode, "BHZ"});
            QCOMPARE(Cell(model, row, kColumnStation), QString(station));
            QCOMPARE(Cell(model, row, kColumnLcode), QString(lcode));
        }
    }

    // C starts in row 1 and moves to row 2, so a write that used the old index would land beside
    // B. The last check shows that all parts of the identity count: location code 01 belongs to B,
    // and asking for it with station A gives -1.
    void SortReindexesRowsByIdentity() {
        StatusTableModel model;
        AddStations(model, {"B", "C", "A"}, {"01", "02", "03"});
        model.ColumnClicked(kColumnStation);
        QCOMPARE(Column(model, kColumnStation), (QStringList{"A", "B", "C"}));
        model.SetRowTimes({"c", "02", "bhz"}, kTime, kTime + 1, "20.0", false);
        QCOMPARE(Cell(model, 2, kColumnTime), QString("2017:208-13:59:00.000"));
        QCOMPARE(model.RowOf({"A", "03", "BHZ"}), 0);
        QCOMPARE(model.RowOf({"A", "01", "BHZ"}), -1);
    }

    // Workers write cells while the UI thread sorts again and again; afterwards every row
    // shows its own channel's last values.
    void WritesRacingSortsLandInTheirRows() {
        constexpr int kChannels = 60;
        constexpr int kWorkers = 4;
        constexpr int kWrites = 3000;
        StatusTableModel model;
        std::vector<std::string> stations;
        // 37 and 60 have no common factor, so i * 37 % 60 meets each number from 0 to 59 once:
        // S00, S37, S14, S51 and so on. The stations are unique but start out of order, which
        // gives the sorts rows to move.
        for (int i = 0; i < kChannels; ++i)
            stations.push_back(FormatText("S%02d", (i * 37) % kChannels));
        AddStations(model, stations);
        std::atomic<int> running{1};
        QtStatusView view(running, model);

        std::atomic<int> done{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                for (int n = 0; n < kWrites; ++n) {
                    // Worker w takes channels w, w + 4, w + 8 and so on, so a channel has a single
                    // writer. Its writes therefore have a fixed order, and the last value can be
                    // predicted without any locking in the test.
                    for (int c = w; c < kChannels; c += kWorkers) {
                        const std::string& sta = stations[static_cast<size_t>(c)];
                        const double t = ChannelTime(sta, n);
                        view.RefreshRowTimes({sta, "", "BHZ"}, t, t + 1, FormatText("%d.0", n % 7),
                                             false);
                        // File cells are written for n = 0, 50, 100 up to 2950, so the final text
                        // ends in "/2950" while the time and rate come from n = 2999.
                        if (n % 50 == 0)
                            view.RefreshFileCell({sta, "", "BHZ"}, sta + FormatText("/%d", n),
                                                 FileCellMode::kWriting);
                    }
                }
                done.fetch_add(1);
            });
        }
        const int columns[] = {0, 4, 3, 6, 2, 4};
        // Sorts and hand-overs alternate on this thread until each worker has reported its end.
        // The six columns listed are all ones that sort.
        for (int i = 0; done.load() < kWorkers; ++i) {
            model.ColumnClicked(columns[i % 6]);
            QCoreApplication::processEvents();
        }
        for (std::thread& t : workers)
            t.join();
        Drain();
        // How many sorts ran depends on the speed of the workers, so the final order is not known.
        // Each row is checked against the station it shows: the time of write 2999, the rate "3.0"
        // from 2999 % 7, and the file of write 2950.
        for (int r = 0; r < model.rowCount(); ++r) {
            const std::string sta = Cell(model, r, kColumnStation).toStdString();
            QCOMPARE(Cell(model, r, kColumnTime),
                     QString::fromStdString(RowTimeText(ChannelTime(sta, kWrites - 1))));
            QCOMPARE(Cell(model, r, kColumnRate),
                     QString::fromStdString(FormatText("%d.0", (kWrites - 1) % 7)));
            QCOMPARE(Cell(model, r, kColumnFile),
                     QString::fromStdString(sta + FormatText("/%d", (kWrites - 1) / 50 * 50)));
        }
    }
};

// The model and the view work without widgets, so a QCoreApplication is enough and the test needs
// no display.
QTEST_GUILESS_MAIN(StatusModelTest)
#include "status_model_test.moc"
