/*
 * Moves status writes from worker threads to the UI thread. Each accepted write stores its value
 * in pending_ under lock_ and calls ScheduleLocked, which queues Apply unless a call is already
 * outstanding. Apply, run by that queued call or by deferred_, swaps the whole batch out, passes
 * cell values to the model and emits the lines as signals. posted_ ties the two sides together, so
 * it changes only under lock_.
 */
#include "app/gui/qt_status_view.h"

#include <algorithm>

#include "acquire/status_texts.h"
#include "app/gui/status_table_model.h"
#include "util/printable_text.h"

namespace kel {

namespace {
// The identity texts as the worker gave them; the model compares them without case.
ChannelKey KeyOf(const ChannelIdentity& channel) {
    return {std::string(channel.station), std::string(channel.lcode), std::string(channel.channel)};
}
} // namespace

QtStatusView::QtStatusView(const std::atomic<int>& running, StatusTableModel& model,
                           QObject* parent)
    : QObject(parent), running_(running), model_(model) {
    deferred_.setSingleShot(true);
    connect(&deferred_, &QTimer::timeout, this, &QtStatusView::Apply);
}

QtStatusView::~QtStatusView() = default;

// Called after the new value is stored, so Size counts it. Three writes to one cell between two
// hand-overs add 3 to writes but 1 to posts, and leave one entry pending.
void QtStatusView::ScheduleLocked() {
    ++traffic_.writes;
    traffic_.maxPending = std::max<uint64_t>(traffic_.maxPending, pending_.Size());
    if (posted_)
        return;
    posted_ = true;
    ++traffic_.posts;
    // Queued even for a caller on the UI thread: a direct call could reach Apply's lock on lock_
    // while the caller still holds it.
    QMetaObject::invokeMethod(this, &QtStatusView::Apply, Qt::QueuedConnection);
}

void QtStatusView::Show(std::string_view text) {
    if (running_.load() == 0)
        return;
    // Taken at the write, so a deferred hand-over does not shift the time of a fault.
    const double when =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard guard(lock_);
    pending_.status = PrintableText(text);
    pending_.hasStatus = true;
    if (IsErrorText(text)) {
        if (pending_.errors.size() == kMaxPendingErrors)
            pending_.errors.erase(pending_.errors.begin());
        pending_.errors.emplace_back(when, pending_.status);
    }
    ScheduleLocked();
}

void QtStatusView::ShowBlockLine(std::string_view line) {
    if (running_.load() == 0)
        return;
    std::lock_guard guard(lock_);
    pending_.block = PrintableText(line);
    pending_.hasBlock = true;
    ScheduleLocked();
}

void QtStatusView::RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                                   std::string_view rateText, bool rateDiffers) {
    if (running_.load() == 0)
        return;
    std::lock_guard guard(lock_);
    Times& times = pending_.times[KeyOf(channel)];
    times.tbegin = tbegin;
    times.tend = tend;
    times.rate = PrintableText(rateText);
    times.rateDiffers = rateDiffers;
    ScheduleLocked();
}

void QtStatusView::RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                                   FileCellMode mode) {
    if (running_.load() == 0)
        return;
    std::lock_guard guard(lock_);
    File& file = pending_.files[KeyOf(channel)];
    file.text = PrintableText(cellText);
    file.mode = mode;
    ScheduleLocked();
}

QtStatusView::Traffic QtStatusView::GetTraffic() const {
    std::lock_guard guard(lock_);
    return traffic_;
}

void QtStatusView::Apply() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastHandOver_ < kMinHandOverInterval) {
        // posted_ stays set: the workers keep adding to what is pending meanwhile.
        deferred_.start(std::chrono::ceil<std::chrono::milliseconds>(lastHandOver_ +
                                                                     kMinHandOverInterval - now));
        return;
    }
    lastHandOver_ = now;
    Pending work;
    {
        std::lock_guard guard(lock_);
        std::swap(work, pending_);
        // Cleared under the same lock as the swap: a later write then queues a new call instead of
        // relying on one that has already taken its batch.
        posted_ = false;
    }
    // Writes still on their way when the stop began are dropped like new ones.
    if (running_.load() == 0)
        return;
    for (const auto& [key, times] : work.times)
        model_.SetRowTimes({key.station, key.lcode, key.channel}, times.tbegin, times.tend,
                           times.rate, times.rateDiffers);
    for (const auto& [key, file] : work.files)
        model_.SetFileCell({key.station, key.lcode, key.channel}, file.text, file.mode);
    for (const auto& [when, text] : work.errors)
        emit ErrorLineShown(when, QString::fromStdString(text));
    if (work.hasStatus)
        emit StatusTextChanged(QString::fromStdString(work.status));
    if (work.hasBlock)
        emit BlockTextChanged(QString::fromStdString(work.block));
}

} // namespace kel
