// The main status window: the channel list above, the labelled status fields and the
// Silent mode box below; its context menu opens the about box and the list of the last
// error lines. Closing it only hides it; the program is stopped from the tray menu or by
// a signal.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/gui/elided_label.h"
#include "app/gui/error_list.h"
#include "app/gui/marked_cell_delegate.h"
#include "app/gui/qt_status_view.h"
#include "app/gui/status_table_model.h"
#include "app/gui/window_placement.h"
#include "config/group_list.h"
#include "config/settings.h"
#include "proto/status_counters.h"

namespace kel {

class MainWindow : public QDialog {
    Q_OBJECT
public:
    // The window of the logger on settings; nothing is shown before Open.
    MainWindow(const std::atomic<int>& running, CSettings& settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's start: Silent mode, SCREEN, the rows of groups, the columns with the
    // HDRSIZE widths (without HDRSIZE: as wide as header and cells, the last one taking
    // the rest, and wider as wider texts come), MONITOR and WINPOSITION on monitors (the
    // screens in system order; logged when MONITOR is out of range), the title; then shows
    // or hides the window.
    void Open(const GroupList& groups, const StatusCounters& counters, bool silentMode,
              std::span<const ScreenRect> monitors);
    // Starts the 1-second timer: everySecond, the counters, the data ages and, without
    // HDRSIZE, the column widths.
    void StartTimer(std::function<void()> everySecond);

    // Shutdown steps: saves the window rectangle as WINPOSITION; shows the window and
    // repaints it; saves the column widths as HDRSIZE.
    void SaveWindowPosition();
    void ShowForShutdown();
    void SaveColumnWidths();

    // Shows the window, restored when it was minimised (the tray's "Активизировать
    // программу").
    void Activate();
    // Shows the about box modally.
    void ShowAbout();
    // Shows the list of the last error lines.
    void ShowErrors();

    bool WindowVisible() const { return windowVisible_; }
    StatusTableModel& model() { return model_; }
    QtStatusView& view() { return view_; }
    QTableView& table() { return table_; }
    QCheckBox& silentBox() { return silentBox_; }
    QLabel& statusLabel() { return statusLine_; }
    QLabel& blockLabel() { return blockLine_; }
    QLabel& bytesLabel() { return bytes_; }
    QLabel& idleLabel() { return idle_; }
    ErrorList& errorList() { return errors_; }

    // The window rectangle in screen coordinates.
    ScreenRect WindowRect() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void ApplyColumnWidths();
    // Widens each column whose header or widest cell so far needs more room than before.
    void FitColumnsToContents();
    void SortBy(int column);
    void ShowCounters(const StatusCounters& counters);
    void SetWindowVisible(bool visible);

    const std::atomic<int>& running_;
    CSettings& settings_;
    StatusTableModel model_;
    QtStatusView view_;
    QTableView table_;
    QLabel idleCaption_{QStringLiteral("Timeout")};
    QLabel bytesCaption_{QStringLiteral("Bytes received")};
    QLabel statusCaption_{QStringLiteral("Last stat.")};
    QLabel blockCaption_{QStringLiteral("Last rec.")};
    QLabel idle_;
    QLabel bytes_;
    ElidedLabel statusLine_;
    ElidedLabel blockLine_;
    QCheckBox silentBox_;
    QAction about_{QStringLiteral("&About KEL_Harvo...")};
    QAction errorsEntry_{QStringLiteral("Last &errors...")};
    ErrorList errors_;
    MarkedCellDelegate delegate_;
    QTimer timer_;
    // Declared last: it goes before the widgets it arranges.
    QGridLayout layout_;
    const StatusCounters* counters_ = nullptr;
    bool windowVisible_ = true;
    // Without HDRSIZE the columns follow their contents: the widest each has needed.
    bool fitColumns_ = false;
    std::vector<int> fittedWidths_;
    // The column sorted last, for the header's indicator.
    std::optional<int> sortedColumn_;
    Qt::SortOrder sortedOrder_ = Qt::AscendingOrder;
};

} // namespace kel
