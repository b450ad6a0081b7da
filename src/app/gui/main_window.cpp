#include "app/gui/main_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QStyle>

#include <chrono>

#include "acquire/status_texts.h"
#include "app/gui/about_box.h"
#include "app/gui/program_icon.h"
#include "app/startup.h"
#include "build_settings.h"
#include "config/connection_text.h"
#include "config/settings_keys.h"
#include "platform/profile.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

namespace {

// The dialog was laid out in dialog units of its 8-point font: a quarter of the average
// character width across, an eighth of the line height down.
struct DialogUnits {
    double x;
    double y;
    // Adding 0.5 before the cast rounds a non-negative length to the nearest pixel: with x at
    // 1.75, 25 units make 43.75, which becomes 44.
    int X(double units) const { return static_cast<int>(units * x + 0.5); }
    int Y(double units) const { return static_cast<int>(units * y + 0.5); }
};

DialogUnits UnitsOf(const QWidget& widget) {
    const QFontMetrics metrics = widget.fontMetrics();
    // An average width of 7 and a line height of 16 pixels give 1.75 and 2 pixels per unit.
    return {metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};
}

void MakeSunken(QLabel& label) {
    label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without this the label would guess the format, and a message that looks like markup would be
    // shown as rich text.
    label.setTextFormat(Qt::PlainText);
}

// HDRSIZE and WINPOSITION are read into text buffers of this size.
constexpr size_t kHeaderSizeBuffer = 128;
constexpr size_t kPositionBuffer = 128;

} // namespace

MainWindow::MainWindow(const std::atomic<int>& running, CSettings& settings, QWidget* parent)
    : QDialog(parent), running_(running), settings_(settings), view_(running, model_) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIcon(ProgramIcon());
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    BuildLayout();
    connect(&view_, &QtStatusView::StatusTextChanged, &statusLine_, &ElidedLabel::ShowText);
    connect(&view_, &QtStatusView::BlockTextChanged, &blockLine_, &ElidedLabel::ShowText);
    connect(&view_, &QtStatusView::ErrorLineShown, &errors_, &ErrorList::Add);
    connect(&silentBox_, &QCheckBox::toggled, this, [this](bool on) { view_.SetSilentMode(on); });
    connect(table_.horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::SortBy);
    // The about entry sits in the window's own menu (right click): a window here has no
    // system menu to add it to.
    connect(&about_, &QAction::triggered, this, &MainWindow::ShowAbout);
    connect(&errorsEntry_, &QAction::triggered, this, &MainWindow::ShowErrors);
    addAction(&about_);
    addAction(&errorsEntry_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildLayout() {
    const DialogUnits du = UnitsOf(*this);
    table_.setModel(&model_);
    table_.setObjectName(QStringLiteral("channelList"));
    table_.setShowGrid(true);
    table_.setSelectionBehavior(QAbstractItemView::SelectRows);
    table_.setSelectionMode(QAbstractItemView::SingleSelection);
    table_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_.setWordWrap(false);
    // Tab moves on to the fields below instead of from cell to cell.
    table_.setTabKeyNavigation(false);
    table_.setItemDelegate(&delegate_);
    table_.verticalHeader()->hide();
    table_.verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_.horizontalHeader()->setSectionsClickable(true);
    table_.horizontalHeader()->setHighlightSections(false);
    table_.horizontalHeader()->setStretchLastSection(false);
    table_.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_.horizontalHeader()->setSortIndicatorShown(true);
    table_.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table_.setContextMenuPolicy(Qt::NoContextMenu);

    for (QLabel* field : {&idle_, &bytes_})
        MakeSunken(*field);
    bytes_.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    idle_.setObjectName(QStringLiteral("idle"));
    bytes_.setObjectName(QStringLiteral("bytesReceived"));
    statusLine_.setObjectName(QStringLiteral("statusLine"));
    blockLine_.setObjectName(QStringLiteral("blockLine"));
    idle_.setMinimumWidth(du.X(25));
    bytes_.setMinimumWidth(du.X(45));
    statusLine_.setMinimumWidth(du.X(120));
    blockLine_.setMinimumWidth(du.X(80));
    // Long messages must not widen the window.
    statusLine_.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    blockLine_.setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    silentBox_.setText(QStringLiteral("&Silent mode"));
    silentBox_.setObjectName(QStringLiteral("silentMode"));

    // One grid: the list across the top, the fields in two rows below it.
    layout_.setContentsMargins(du.X(7), du.Y(7), du.X(7), du.Y(6));
    layout_.setHorizontalSpacing(du.X(3));
    layout_.setVerticalSpacing(du.Y(2));
    layout_.addWidget(&table_, 0, 0, 1, 5);
    layout_.setRowMinimumHeight(1, du.Y(6));
    layout_.addWidget(&idleCaption_, 2, 0);
    layout_.addWidget(&idle_, 3, 0);
    layout_.addWidget(&bytesCaption_, 2, 1);
    layout_.addWidget(&bytes_, 3, 1);
    layout_.addWidget(&statusCaption_, 2, 2);
    layout_.addWidget(&statusLine_, 2, 3, 1, 2);
    layout_.addWidget(&blockCaption_, 3, 2);
    layout_.addWidget(&blockLine_, 3, 3);
    layout_.addWidget(&silentBox_, 3, 4);
    layout_.setRowStretch(0, 1);
    // The block line takes 201 of the 309 units the status line spans; the box the rest.
    layout_.setColumnStretch(3, 201);
    layout_.setColumnStretch(4, 52);
    setLayout(&layout_);
    resize(du.X(440), du.Y(166));
}

void MainWindow::Open(const GroupList& groups, const StatusCounters& counters, bool silentMode,
                      std::span<const ScreenRect> monitors) {
    counters_ = &counters;
    // MODE decided Silent mode already; SCREEN decides the visibility.
    silentBox_.setChecked(silentMode);
    view_.SetSilentMode(silentMode);
    std::string screen;
    settings_.GetSystemParam("screen", screen);
    if (EqualsIgnoreCase(screen, "hide"))
        windowVisible_ = false;
    else if (EqualsIgnoreCase(screen, "full"))
        windowVisible_ = true;

    model_.AddChannels(groups, settings_);
    ApplyColumnWidths();

    const std::string& ini = settings_.GetIniFile();
    const int monitorSetting = GetProfileInt(ini, settings_key::kSystemMonitor.section,
                                             settings_key::kSystemMonitor.key, 1);
    const std::string position =
        GetProfileString(ini, settings_key::kSystemWinPosition.section,
                         settings_key::kSystemWinPosition.key, "", kPositionBuffer);
    const WindowPlacement placement = PlaceWindow(monitors, monitorSetting, position, WindowRect());
    if (placement.wrongMonitor)
        LogWriteF("Wrong monitor number (%d) in INI, max %d!", monitorSetting,
                  static_cast<int>(std::min<size_t>(monitors.size(), kMaxMonitors)));
    LogWriteF("Use monitor %d", placement.monitor);
    move(placement.left, placement.top);

    const DatabaseSettings database = settings_.LoadDatabaseSettings();
    setWindowTitle(QStringLiteral("KEL_Harvo (%1): ODBC=%2 DL=%3 INI=%4")
                       .arg(QString::fromUtf8(build::kVersion),
                            QString::fromStdString(MaskOdbcValue(database.odbc)).left(16),
                            QString::fromStdString(database.dataDir).left(32),
                            QString::fromStdString(ShortIniName(ini))));
    ShowCounters(counters);
    SetWindowVisible(windowVisible_);
}

void MainWindow::ApplyColumnWidths() {
    const std::string text =
        GetProfileString(settings_.GetIniFile(), settings_key::kListBoxHeaderSizes.section,
                         settings_key::kListBoxHeaderSizes.key, "", kHeaderSizeBuffer);
    // Columns HDRSIZE does not give fit their contents, as all do without it.
    fittedWidths_.assign(kStatusColumnCount, 0);
    FitColumnsToContents();
    const std::vector<int> widths = ParseHeaderSizes(text);
    for (size_t c = 0; c < widths.size() && c < kStatusColumnCount; ++c)
        table_.setColumnWidth(static_cast<int>(c), widths[c]);
    fitColumns_ = widths.empty();
    table_.horizontalHeader()->setStretchLastSection(fitColumns_);
    if (!fitColumns_)
        return;
    // The window starts wide enough for all seven columns, with room for the scroll bar
    // of a long list.
    int columns = 2 * table_.frameWidth() +
                  table_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &table_);
    for (int c = 0; c < kStatusColumnCount; ++c)
        columns += table_.columnWidth(c);
    layout_.activate();
    if (const int missing = columns - table_.width(); missing > 0)
        resize(width() + missing, height());
}

void MainWindow::FitColumnsToContents() {
    // Before the first block and the first write, the time and File columns already fit a
    // whole time text and the name of an hourly file.
    const std::pair<int, QString> startTexts[] = {
        {kColumnTime, QString::fromStdString(RowTimeText(0))},
        {kColumnFile, QStringLiteral("00/00000000-000000-CCC_LL.SSSSS")},
    };
    const int cellMargins =
        2 * (table_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table_) + 1) +
        (table_.showGrid() ? 1 : 0);
    // The list's own hint (over the rows in view), which QTableView hides.
    const QAbstractItemView& list = table_;
    for (int c = 0; c < kStatusColumnCount; ++c) {
        int needed =
            std::max(table_.horizontalHeader()->sectionSizeHint(c), list.sizeHintForColumn(c));
        for (const auto& [column, text] : startTexts)
            if (column == c)
                needed =
                    std::max(needed, table_.fontMetrics().horizontalAdvance(text) + cellMargins);
        int& fitted = fittedWidths_[static_cast<size_t>(c)];
        // Only a text wider than any before widens the column: one the operator narrowed
        // stays so.
        if (needed <= fitted)
            continue;
        const bool first = fitted == 0;
        fitted = needed;
        if (first || table_.columnWidth(c) < needed)
            table_.setColumnWidth(c, needed);
    }
}

void MainWindow::SortBy(int column) {
    if (const std::optional<Qt::SortOrder> order = model_.ColumnClicked(column)) {
        sortedColumn_ = column;
        sortedOrder_ = *order;
    }
    // The header has moved its indicator to the clicked column by itself.
    table_.horizontalHeader()->setSortIndicator(sortedColumn_.value_or(-1), sortedOrder_);
}

void MainWindow::StartTimer(std::function<void()> everySecond) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this, tick = std::move(everySecond)] {
        if (tick)
            tick();
        if (counters_)
            ShowCounters(*counters_);
        model_.RefreshAges(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        if (fitColumns_)
            FitColumnsToContents();
    });
    timer_.start();
}

void MainWindow::ShowCounters(const StatusCounters& counters) {
    // Once running is cleared the byte field keeps its last number, while the idle time is still
    // updated.
    if (running_.load() != 0)
        bytes_.setText(QString::number(counters.bytesReceived.load()));
    const int idle = counters.idleSeconds.load();
    // Minutes do not wrap into hours: 125 seconds show as 02:05 and 3661 as 61:01.
    idle_.setText(QString::asprintf("%02d:%02d", idle / 60, idle % 60));
}

ScreenRect MainWindow::WindowRect() const {
    const QRect frame = frameGeometry();
    // The right and bottom edges lie one past the last pixel, unlike QRect::right(): left 100 and
    // width 800 give 900. MonitorTable builds its rectangles the same way, so the two can be
    // compared.
    return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

void MainWindow::SaveWindowPosition() {
    WriteProfileString(settings_.GetIniFile(), settings_key::kSystemWinPosition.section,
                       settings_key::kSystemWinPosition.key, WindowPositionText(WindowRect()));
}

// showNormal also brings back a minimised window, and repaint draws it at once instead of waiting
// for the event loop.
void MainWindow::ShowForShutdown() {
    SetWindowVisible(true);
    showNormal();
    repaint();
}

void MainWindow::SaveColumnWidths() {
    std::vector<int> widths;
    for (int c = 0; c < kStatusColumnCount; ++c)
        widths.push_back(table_.columnWidth(c));
    WriteProfileString(settings_.GetIniFile(), settings_key::kListBoxHeaderSizes.section,
                       settings_key::kListBoxHeaderSizes.key, HeaderSizesText(widths));
}

void MainWindow::Activate() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    SetWindowVisible(true);
    raise();
    activateWindow();
}

// exec runs a nested loop, so the counters go on updating behind the box. GuiFrontEnd::RequestStop
// closes the box as the active modal widget, which lets the outer loop end.
void MainWindow::ShowAbout() {
    AboutBox box(running_, this);
    box.exec();
}

void MainWindow::ShowErrors() {
    errors_.show();
    errors_.raise();
    errors_.activateWindow();
}

// The flag has to be set before setVisible, which can run showEvent at once, and that handler
// reads it.
void MainWindow::SetWindowVisible(bool visible) {
    windowVisible_ = visible;
    setVisible(visible);
}

// Ignoring the event keeps Qt from closing the window, so acquisition goes on and the tray can
// show it again through Activate.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    SetWindowVisible(false);
}

void MainWindow::reject() {
    // Escape closes the window the way its close box does: it hides.
    SetWindowVisible(false);
}

// Undoes a show that did not come through SetWindowVisible. The hiding is queued so that it
// happens after the current show has finished, and it reads the flag afresh, so a change made in
// between wins.
void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the flag decides whether the window may be seen.
    if (!windowVisible_)
        QMetaObject::invokeMethod(
            this, [this] { setVisible(windowVisible_); }, Qt::QueuedConnection);
}

} // namespace kel
