// The front-end with a window: message boxes for the operator, the main status window,
// the tray icon with its menu, and a stop on the tray's exit command, SIGTERM or SIGINT.
// Needs a QApplication for its whole life.
#pragma once

#include <QEventLoop>
#include <QSocketNotifier>

#include <memory>

#include "app/front_end.h"
#include "app/gui/gui_dialogs.h"
#include "app/gui/main_window.h"
#include "app/gui/tray_menu.h"
#include "app/stop_signal.h"
#include "config/settings.h"

namespace kel {

class GuiFrontEnd : public FrontEnd {
public:
    explicit GuiFrontEnd(CSettings& settings);
    ~GuiFrontEnd() override;

    OperatorDialogs& Dialogs() override { return dialogs_; }
    StatusView& OpenView(const std::atomic<int>& running, bool silentMode, const GroupList& groups,
                         const StatusCounters& counters) override;
    void RunUntilStop(const std::function<void()>& everySecond) override;
    void BeginShutdown() override;
    void WhileStopping() override;
    void EndShutdown() override;

    // Asks the running loop to stop (the tray's "Завершить работу"); a dialog open at
    // that moment is closed.
    void RequestStop();

    // The window and the tray, once OpenView has run; null before.
    MainWindow* window() { return window_.get(); }
    TrayMenu* tray() { return tray_.get(); }
    // Whether the tray icon is shown.
    bool TrayInstalled() const { return trayInstalled_; }

private:
    CSettings& settings_;
    GuiDialogs dialogs_;
    StopSignal stop_;
    std::unique_ptr<QSocketNotifier> stopNotifier_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<TrayMenu> tray_;
    QEventLoop loop_;
    bool stopRequested_ = false;
    bool trayInstalled_ = false;
};

} // namespace kel
