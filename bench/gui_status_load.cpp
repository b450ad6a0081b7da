// Load on the window's UI thread: 300 channels at 100 sps in real time (ten servers, a
// 412-sample record per channel every 4.12 s, a flush per channel every 60 s), then the
// same with a 30-channel backfill on top that hands its blocks to the view as fast as a
// worker thread can. Worker threads call the StatusView exactly as the session loop and
// the flushes do; the window is the real MainWindow on the offscreen platform.
//
// Reported per phase: the UI thread's CPU share, the hand-overs posted to the UI thread
// (never more than one waiting) and the most cells waiting in one, the delay of a posted
// probe event (how long the event queue is, in time), and the time from a posted mouse
// click on the "Sta" header to the finished sort of the 300 rows.
//
// gui_status_load [seconds per phase, default 20]
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "acquire/status_texts.h"
#include "app/gui/main_window.h"
#include "config/channel_selection.h"
#include "support/temp_dir.h"
#include "util/text.h"

using namespace kel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kServers = 10;
constexpr int kChannelsPerServer = 30;
constexpr double kRate = 100;
constexpr int kRecordSamples = 412;
constexpr double kFlashSeconds = 60;
constexpr int kBackfillChannels = 30;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Channel {
    std::string station;
    std::string lcode;
    std::string code;
};

// What the session loop shows for one block, and what a flush shows now and then.
void ShowBlock(StatusView& view, const Channel& c, double t, bool flush) {
    if (!view.SilentMode()) {
        view.ShowBlockLine(FormatText("XX.%s %s %s %s (%d cnt)", c.station.c_str(), c.code.c_str(),
                                      c.lcode.c_str(), RowTimeText(t).c_str(), kRecordSamples));
        view.RefreshRowTimes({c.station, c.lcode, c.code}, t, t + kRecordSamples / kRate,
                             RowRateText(kRate, kRate), false);
    }
    if (flush) {
        const std::string file =
            FormatText("%s_%s_%s.DAT", c.station.c_str(), c.code.c_str(), c.lcode.c_str());
        view.RefreshFileCell({c.station, c.lcode, c.code}, file, FileCellMode::kWriting);
        view.Show(FormatText("Flash buffer: XX.%s.%s.%s(100.000 sps)", c.station.c_str(),
                             c.code.c_str(), c.lcode.c_str()));
        view.RefreshFileCell({c.station, c.lcode, c.code}, file, FileCellMode::kWritten);
    }
}

struct Stats {
    std::vector<double> probeMs;
    std::vector<double> clickMs;
    void Clear() {
        probeMs.clear();
        clickMs.clear();
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // 300 real-time channels on ten servers plus the backfilling station's 30.
    test::TempDir dir;
    const std::string ini = dir.File("KEL_Harvo.ini");
    std::string text = FormatText("[DATA]\nDIR=%s\n[SYSTEM]\nSERVER=127.0.0.1\nSRV_TYPE=seed\n"
                                  "PORT=18000\nTIMEOUT=20\nGROUPS=%d\n",
                                  dir.File("DATA").c_str(), kServers + 1);
    std::vector<std::vector<Channel>> servers(kServers + 1);
    for (int s = 0; s <= kServers; ++s) {
        const int count = s < kServers ? kChannelsPerServer : kBackfillChannels;
        std::string chans;
        for (int c = 0; c < count; ++c) {
            const std::string code = FormatText("H%02d", c);
            chans += (c ? "," : "") + code;
            servers[static_cast<size_t>(s)].push_back({FormatText("S%03d", s), "00", code});
        }
        text += FormatText("[GROUP%d]\nSTATION=S%03d\nLCODE=00\nPORT=%d\nCHAN=%s\n", s + 1, s,
                           18000 + s, chans.c_str());
    }
    test::WriteFile(ini, text);
    CSettings settings({"gui_status_load", "INI=" + ini});
    settings.SetIniFile(ini);
    settings.LoadDatabaseSettings();
    const SystemSettings system = settings.LoadSystemSettings();
    for (int n = 1; n <= system.groups; ++n)
        settings.LoadGroup(n);
    GroupList groups;
    LoadGroups(settings, groups, [](auto, auto, auto) { return kRate; });

    std::atomic<int> running{1};
    StatusCounters counters;
    MainWindow window(running, settings);
    const ScreenRect monitors[] = {{0, 0, 1920, 1080}};
    window.Open(groups, counters, false, monitors);
    window.StartTimer([&counters] { counters.TickIdle(true); });

    Stats stats;
    // A probe event every 20 ms: how long an event waits in the queue.
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&stats] {
        const auto posted = Clock::now();
        QMetaObject::invokeMethod(
            qApp,
            [&stats, posted] {
                stats.probeMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
            },
            Qt::QueuedConnection);
    });
    // A click on the "Sta" header every 250 ms, answered when the sort has finished.
    QHeaderView* header = window.table().horizontalHeader();
    Clock::time_point clickPosted;
    bool clickPending = false;
    QObject::connect(header, &QHeaderView::sectionClicked, [&](int) {
        if (!clickPending)
            return;
        clickPending = false;
        stats.clickMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - clickPosted).count());
    });
    QTimer clicker;
    clicker.setInterval(250);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        const QPoint at(header->sectionViewportPosition(0) + 10, header->height() / 2);
        clickPosted = Clock::now();
        clickPending = true;
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                header->viewport(),
                new QMouseEvent(type, QPointF(at), QPointF(header->viewport()->mapToGlobal(at)),
                                Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    });

    std::atomic<bool> stop{false};
    std::atomic<bool> backfill{false};
    std::atomic<uint64_t> backfillBlocks{0};
    const double start = static_cast<double>(std::time(nullptr));
    std::vector<std::thread> workers;
    for (int s = 0; s < kServers; ++s) {
        workers.emplace_back([&, s] {
            const std::vector<Channel>& channels = servers[static_cast<size_t>(s)];
            const double period = kRecordSamples / kRate;
            const auto t0 = Clock::now();
            for (int n = 0; !stop.load(); ++n) {
                // Channels of a server send their records spread over the period.
                for (size_t c = 0; c < channels.size() && !stop.load(); ++c) {
                    const double at = n * period + period * static_cast<double>(c) /
                                                       static_cast<double>(channels.size());
                    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(at)));
                    const bool flush = static_cast<int>(at / kFlashSeconds) !=
                                       static_cast<int>((at - period) / kFlashSeconds);
                    ShowBlock(window.view(), channels[c], start + at, flush && n > 0);
                }
            }
        });
    }
    workers.emplace_back([&] {
        const std::vector<Channel>& channels = servers[kServers];
        double t = start - 86400;
        uint64_t n = 0;
        while (!stop.load()) {
            if (!backfill.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const Channel& c = channels[n % channels.size()];
            // A flush every FLASH seconds of data of the channel.
            const bool flush = (n / channels.size()) % 15 == 14;
            ShowBlock(window.view(), c, t, flush);
            if (n % channels.size() == channels.size() - 1)
                t += kRecordSamples / kRate;
            ++n;
            backfillBlocks.fetch_add(1);
        }
    });

    probe.start();
    clicker.start();
    const auto runPhase = [&](const char* name, int phaseSeconds) {
        stats.Clear();
        const QtStatusView::Traffic before = window.view().GetTraffic();
        const uint64_t blocksBefore = backfillBlocks.load();
        const double cpu0 = ThreadCpuSeconds();
        const auto wall0 = Clock::now();
        QTimer::singleShot(phaseSeconds * 1000, &app, &QCoreApplication::quit);
        app.exec();
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double cpu = ThreadCpuSeconds() - cpu0;
        const QtStatusView::Traffic after = window.view().GetTraffic();
        if (!name)
            return;
        std::printf("%s (%d s):\n", name, phaseSeconds);
        std::printf("  UI thread CPU           %6.1f %% of one core\n", 100 * cpu / wall);
        std::printf("  worker writes           %8.0f /s (backfill %8.0f blocks/s)\n",
                    (after.writes - before.writes) / wall,
                    (backfillBlocks.load() - blocksBefore) / wall);
        std::printf("  hand-overs posted       %8.0f /s, at most 1 waiting; up to %llu cells "
                    "in one\n",
                    (after.posts - before.posts) / wall,
                    static_cast<unsigned long long>(after.maxPending));
        std::printf("  queue delay (probe)     median %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n",
                    Percentile(stats.probeMs, 0.5), Percentile(stats.probeMs, 0.99),
                    Percentile(stats.probeMs, 1.0), stats.probeMs.size());
        std::printf("  click to sorted rows    median %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n",
                    Percentile(stats.clickMs, 0.5), Percentile(stats.clickMs, 0.99),
                    Percentile(stats.clickMs, 1.0), stats.clickMs.size());
        std::fflush(stdout);
    };
    // The first paints of the window (fonts, glyphs) are not part of the load.
    runPhase(nullptr, 2);
    runPhase("300 channels at 100 sps, real time", seconds);
    backfill.store(true);
    runPhase("300 channels at 100 sps with a 30-channel backfill", seconds);
    stop.store(true);
    for (std::thread& t : workers)
        t.join();
    running.store(0);
    return 0;
}
