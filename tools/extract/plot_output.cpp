/*
 * Draws plots into an image in memory with Qt and saves them as PNG. Both plots first go through
 * all samples to find the value scale, then draw labels and grid, and then hand the runs to
 * DrawRun with a function that maps a value to a y coordinate. DrawRun reduces the samples to one
 * vertical line per pixel column, so long windows stay quick to paint and short peaks stay
 * visible. A PlotApplication must be alive during all of this.
 */
#include "plot_output.h"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "archive/time_text.h"
#include "util/text.h"

namespace kel::extract {

namespace {

const QColor kBackground(255, 255, 255);
const QColor kAxis(0, 0, 0);
const QColor kGrid(220, 220, 220);
const QColor kTrace(0, 0, 170);
const QColor kDayColors[] = {QColor(0, 0, 0), QColor(190, 0, 0), QColor(0, 0, 190),
                             QColor(0, 130, 0)};

std::string HourMinuteSecond(double t) {
    // floor rounds down before 1970 as well, where a plain cast would round towards zero: -0.5
    // becomes -1, shown as 23:59:59.
    const std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm utc{};
    gmtime_r(&s, &utc);
    return FormatText("%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// A step of at least span / 8 from a list people read easily.
double TimeStep(double span) {
    static const double kSteps[] = {0.01, 0.02, 0.05, 0.1,  0.2,   0.5,   1,     2,
                                    5,    10,   15,   30,   60,    120,   300,   600,
                                    900,  1800, 3600, 7200, 10800, 21600, 43200, 86400};
    // The first step that gives at most 8 intervals wins: for an hour, 3600 / 300 = 12 is too many
    // and 3600 / 600 = 6 fits, so ticks stand 10 minutes apart.
    for (double s : kSteps)
        if (span / s <= 8)
            return s;
    // Spans over 8 days get whole days: 20 days / 8 = 2.5, rounded up to 3.
    return std::ceil(span / 8 / 86400) * 86400;
}

// Draws the samples of run falling in [from, to) into the rectangle: each pixel column
// gets a line from the lowest to the highest value inside it, joined to the next.
// value maps a sample to a y coordinate.
template <typename ToY>
void DrawRun(QPainter& p, const TraceRun& run, double from, double to, double left, double width,
             ToY toY) {
    const double pixelsPerSecond = width / (to - from);
    QPainterPath path;
    bool started = false;
    // The lowest int marks that no column is open yet; real columns start at 0.
    int column = std::numeric_limits<int>::min();
    double low = 0, high = 0;
    // Adds the finished column to the path, from its highest value down to its lowest. The path
    // then stands at the low end, and the next column's lineTo draws the joining line from there.
    auto flush = [&]() {
        if (column == std::numeric_limits<int>::min())
            return;
        const double x = left + column + 0.5;
        // The first column moves without drawing, or a line would run in from the path's origin.
        if (!started) {
            path.moveTo(x, toY(high));
            started = true;
        } else {
            path.lineTo(x, toY(high));
        }
        path.lineTo(x, toY(low));
    };
    for (size_t k = 0; k < run.samples.size(); ++k) {
        const double t = run.start + static_cast<double>(k) / run.sps;
        // The end is exclusive, so in the day plot a sample exactly on the hour belongs to the
        // next line and is not drawn twice.
        if (t < from || t >= to)
            continue;
        // With 1090 pixels for 3600 s, a sample 100 s into the window lands at 30.28, in column
        // 30.
        const int c = static_cast<int>(std::floor((t - from) * pixelsPerSecond));
        const double v = run.samples[k];
        if (c != column) {
            flush();
            column = c;
            low = high = v;
        } else {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // The loop closes a column when the next one begins, so the last is still open here. If no
    // sample fell in the window this does nothing and the path stays empty.
    flush();
    p.drawPath(path);
}

std::string Save(const QImage& image, const std::string& path) {
    // The format is named, so the file is a PNG whatever its extension.
    if (!image.save(QString::fromStdString(path), "PNG"))
        return FormatText("cannot write %s", path.c_str());
    return "";
}

} // namespace

// QGuiApplication keeps references to argc and argv, so they are stored beside it. app is declared
// last and is therefore destroyed first, while they still exist. name has room for 11 characters
// and the terminating zero.
struct PlotApplication::Impl {
    int argc = 1;
    char name[12] = "kel_extract";
    char* argv[2] = {name, nullptr};
    std::optional<QGuiApplication> app;
};

PlotApplication::PlotApplication() : impl_(std::make_unique<Impl>()) {
    // Has to come before the application is constructed, which is when Qt chooses its platform.
    // The 0 keeps a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    impl_->app.emplace(impl_->argc, impl_->argv);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PlotApplication::~PlotApplication() = default;

std::string WriteTracePlot(const std::string& path, const ChannelId& id,
                           const std::vector<TraceRun>& runs, double from, double to,
                           const PlotOptions& options) {
    QImage image(options.width, options.height, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);

    const double left = 90, right = 20, top = 30, bottom = 40;
    const double w = options.width - left - right, h = options.height - top - bottom;
    // Inverted limits: the first sample replaces both, and lo > hi afterwards means there was
    // none.
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (const TraceRun& run : runs)
        for (float v : run.samples) {
            lo = std::min(lo, static_cast<double>(v));
            hi = std::max(hi, static_cast<double>(v));
        }
    if (lo > hi)
        lo = -1, hi = 1;
    // A flat trace would make toY divide by zero. Widening a constant 5 to 4..6 also puts the line
    // at mid-height.
    if (lo == hi)
        lo -= 1, hi += 1;
    // Image y grows downwards, so lo maps to top + h and hi to top.
    auto toY = [&](double v) { return top + h - (v - lo) / (hi - lo) * h; };

    p.drawText(
        QRectF(left, 4, w, top - 6), Qt::AlignCenter,
        QString::fromStdString(ChannelName(id) + "   " + IsoTime(from) + " - " + IsoTime(to)));
    // Time axis: ticks at a readable step, labels in UTC.
    const double step = TimeStep(to - from);
    // Starts at the first multiple of step not before from, so labels fall on round times: a
    // window from 10:03 with a 600 s step has its first tick at 10:10.
    for (double t = std::ceil(from / step) * step; t <= to; t += step) {
        const double x = left + (t - from) / (to - from) * w;
        p.setPen(kGrid);
        p.drawLine(QPointF(x, top), QPointF(x, top + h));
        p.setPen(kAxis);
        p.drawLine(QPointF(x, top + h), QPointF(x, top + h + 5));
        p.drawText(QRectF(x - 60, top + h + 6, 120, 16), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(HourMinuteSecond(t)));
    }
    p.drawText(QRectF(left, top + h + 22, w, 16), Qt::AlignHCenter, "UTC");
    // Value axis: five labels from the lowest to the highest value.
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + (hi - lo) * i / 4;
        const double y = toY(v);
        p.setPen(kAxis);
        p.drawLine(QPointF(left - 5, y), QPointF(left, y));
        p.drawText(QRectF(0, y - 8, left - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 6));
    }
    p.setPen(kAxis);
    p.drawRect(QRectF(left, top, w, h));
    // Each run on its own: a gap between runs stays empty.
    p.setPen(kTrace);
    // Keeps the trace from painting over the frame. It is set after the labels, which lie outside
    // this rectangle.
    p.setClipRect(QRectF(left + 1, top + 1, w - 1, h - 1));
    for (const TraceRun& run : runs)
        DrawRun(p, run, from, to, left, w, toY);
    // Drawing must be finished before the image is saved.
    p.end();
    return Save(image, path);
}

std::string WriteDayPlot(const std::string& path, const ChannelId& id,
                         const std::vector<TraceRun>& runs, double dayStart,
                         const PlotOptions& options) {
    QImage image(options.width, options.height, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);

    const double left = 60, right = 20, top = 30, bottom = 30;
    const double w = options.width - left - right, h = options.height - top - bottom;
    const double rowHeight = h / 24;
    // One scale for the whole day: the largest distance from the day's mean fills half a
    // line, so neighbouring lines do not run into each other.
    double sum = 0, count = 0;
    for (const TraceRun& run : runs)
        for (float v : run.samples)
            sum += v, count += 1;
    const double mean = count > 0 ? sum / count : 0;
    double reach = 0;
    for (const TraceRun& run : runs)
        for (float v : run.samples)
            reach = std::max(reach, std::fabs(v - mean));
    // With a flat trace or no samples reach would be 0 and toY would divide by it; with 1 a flat
    // trace runs along the middle of its line.
    if (reach == 0)
        reach = 1;

    p.setPen(kAxis);
    p.drawText(
        QRectF(left, 4, w, top - 6), Qt::AlignCenter,
        QString::fromStdString(ChannelName(id) + "   " + IsoTime(dayStart).substr(0, 10) + " UTC"));
    for (int minute = 0; minute <= 60; minute += 5) {
        const double x = left + minute / 60.0 * w;
        p.setPen(kGrid);
        p.drawLine(QPointF(x, top), QPointF(x, top + h));
        p.setPen(kAxis);
        p.drawText(QRectF(x - 20, top + h + 4, 40, 16), Qt::AlignHCenter, QString::number(minute));
    }
    for (int hour = 0; hour < 24; ++hour) {
        // The middle of the hour's strip: with rows 39.17 pixels high, hour 0 has its base at 30 +
        // 19.6 = 49.6.
        const double base = top + (hour + 0.5) * rowHeight;
        p.setPen(kAxis);
        p.drawText(QRectF(0, base - 8, left - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(FormatText("%02d:00", hour)));
        const double from = dayStart + hour * 3600.0;
        p.setPen(kDayColors[hour % 4]);
        // A sample at mean + reach is drawn half a row above base, one at mean - reach half a row
        // below.
        auto toY = [&](double v) { return base - (v - mean) / reach * rowHeight * 0.5; };
        // A run that crosses an hour is passed on for each hour it touches, and DrawRun picks out
        // the samples of that hour.
        for (const TraceRun& run : runs)
            if (run.End() > from && run.start < from + 3600)
                DrawRun(p, run, from, from + 3600, left, w, toY);
    }
    p.end();
    return Save(image, path);
}

} // namespace kel::extract
