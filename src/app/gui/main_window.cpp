#include "app/gui/main_window.h"

#include <QCloseEvent>
#include <QHeaderView>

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
    int X(double units) const { return static_cast<int>(units * x + 0.5); }
    int Y(double units) const { return static_cast<int>(units * y + 0.5); }
};

DialogUnits UnitsOf(const QWidget& widget) {
    const QFontMetrics metrics = widget.fontMetrics();
    return {metrics.averageCharWidth() / 4.0, metrics.height() / 8.0};
}

void MakeSunken(QLabel& label) {
    label.setFrameStyle(QFrame::Panel | QFrame::Sunken);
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
    connect(&view_, &QtStatusView::StatusTextChanged, &statusLine_, &QLabel::setText);
    connect(&view_, &QtStatusView::BlockTextChanged, &blockLine_, &QLabel::setText);
    connect(&silentBox_, &QCheckBox::toggled, this, [this](bool on) { view_.SetSilentMode(on); });
    connect(table_.horizontalHeader(), &QHeaderView::sectionClicked, &model_,
            &StatusTableModel::ColumnClicked);
    // The about entry sits in the window's own menu (right click): a window here has no
    // system menu to add it to.
    connect(&about_, &QAction::triggered, this, &MainWindow::ShowAbout);
    addAction(&about_);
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
    table_.verticalHeader()->hide();
    table_.verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_.horizontalHeader()->setSectionsClickable(true);
    table_.horizontalHeader()->setHighlightSections(false);
    table_.horizontalHeader()->setStretchLastSection(false);
    table_.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_.setContextMenuPolicy(Qt::NoContextMenu);

    for (QLabel* field : {&idle_, &bytes_, &statusLine_, &blockLine_})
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
    silentBox_.setText(QStringLiteral("Silent mode"));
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

    ApplyColumnWidths();
    model_.AddChannels(groups, settings_);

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
    const DialogUnits du = UnitsOf(*this);
    // One third of the list's client width (the list is 426 units wide with its frame).
    const int third = (du.X(426) - 2 * table_.frameWidth()) / 3;
    for (int c = 0; c < kStatusColumnCount; ++c)
        table_.setColumnWidth(c, third);
    const std::string text =
        GetProfileString(settings_.GetIniFile(), settings_key::kListBoxHeaderSizes.section,
                         settings_key::kListBoxHeaderSizes.key, "", kHeaderSizeBuffer);
    const std::vector<int> widths = ParseHeaderSizes(text);
    for (size_t c = 0; c < widths.size() && c < kStatusColumnCount; ++c)
        table_.setColumnWidth(static_cast<int>(c), widths[c]);
}

void MainWindow::StartTimer(std::function<void()> everySecond) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this, tick = std::move(everySecond)] {
        if (tick)
            tick();
        if (counters_)
            ShowCounters(*counters_);
    });
    timer_.start();
}

void MainWindow::ShowCounters(const StatusCounters& counters) {
    if (running_.load() != 0)
        bytes_.setText(QString::number(counters.bytesReceived.load()));
    const int idle = counters.idleSeconds.load();
    idle_.setText(QString::asprintf("%02d:%02d", idle / 60, idle % 60));
}

ScreenRect MainWindow::WindowRect() const {
    const QRect frame = frameGeometry();
    return {frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

void MainWindow::SaveWindowPosition() {
    WriteProfileString(settings_.GetIniFile(), settings_key::kSystemWinPosition.section,
                       settings_key::kSystemWinPosition.key, WindowPositionText(WindowRect()));
}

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
    SetWindowVisible(true);
    raise();
    activateWindow();
}

void MainWindow::ShowAbout() {
    AboutBox box(running_, this);
    box.exec();
}

void MainWindow::SetWindowVisible(bool visible) {
    windowVisible_ = visible;
    setVisible(visible);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    SetWindowVisible(false);
}

void MainWindow::reject() {
    // Escape closes the window the way its close box does: it hides.
    SetWindowVisible(false);
}

void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the flag decides whether the window may be seen.
    if (!windowVisible_)
        QMetaObject::invokeMethod(
            this, [this] { setVisible(windowVisible_); }, Qt::QueuedConnection);
}

} // namespace kel
