#include "app/gui/gui_front_end.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <vector>

#include "app/gui/program_icon.h"
#include "util/log.h"

namespace kel {

namespace {

// The monitor table: every screen's full rectangle, in the order the system lists them.
std::vector<ScreenRect> MonitorTable() {
    std::vector<ScreenRect> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (monitors.size() == kMaxMonitors)
            break;
        const QRect r = screen->geometry();
        monitors.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    return monitors;
}

} // namespace

GuiFrontEnd::GuiFrontEnd(CSettings& settings) : settings_(settings) {
    QGuiApplication::setWindowIcon(ProgramIcon());
    // The window is hidden, not closed, and the about box must not end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (stop_.ReadFd() >= 0) {
        stopNotifier_ = std::make_unique<QSocketNotifier>(stop_.ReadFd(), QSocketNotifier::Read);
        QObject::connect(stopNotifier_.get(), &QSocketNotifier::activated, [this] {
            if (stop_.Wait(0))
                RequestStop();
        });
    }
}

GuiFrontEnd::~GuiFrontEnd() = default;

StatusView& GuiFrontEnd::OpenView(const std::atomic<int>& running, bool silentMode,
                                  const GroupList& groups, const StatusCounters& counters) {
    window_ = std::make_unique<MainWindow>(running, settings_);
    tray_ = std::make_unique<TrayMenu>(settings_.GetIniFile(), ProgramIcon());
    QObject::connect(tray_.get(), &TrayMenu::AboutRequested, window_.get(), &MainWindow::ShowAbout);
    QObject::connect(tray_.get(), &TrayMenu::ShowRequested, window_.get(), &MainWindow::Activate);
    QObject::connect(tray_.get(), &TrayMenu::ExitRequested, [this] { RequestStop(); });
    trayInstalled_ = tray_->Install();
    if (!trayInstalled_)
        LogWrite("No notification area: no tray icon, the window stays as SCREEN made it; stop "
                 "KEL_Harvo with SIGTERM");
    const std::vector<ScreenRect> monitors = MonitorTable();
    window_->Open(groups, counters, silentMode, monitors);
    return window_->view();
}

void GuiFrontEnd::RequestStop() {
    stopRequested_ = true;
    // A modal box or the about box runs its own loop; it has to end before ours can.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    if (tray_)
        tray_->menu().close();
    loop_.quit();
}

void GuiFrontEnd::RunUntilStop(const std::function<void()>& everySecond) {
    if (window_)
        window_->StartTimer(everySecond);
    if (!stopRequested_)
        loop_.exec();
}

void GuiFrontEnd::BeginShutdown() {
    if (!window_)
        return;
    window_->SaveWindowPosition();
    window_->ShowForShutdown();
    window_->SaveColumnWidths();
    WhileStopping();
}

void GuiFrontEnd::WhileStopping() {
    // Paint and carry out what is queued, but take no clicks: the stop is under way.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void GuiFrontEnd::EndShutdown() {
    if (tray_)
        tray_->Remove();
    if (window_)
        window_->hide();
}

} // namespace kel
