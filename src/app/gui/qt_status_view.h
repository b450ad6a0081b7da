// The StatusView of the window: workers only record the latest value of each cell and
// line under a lock; one queued call at a time carries everything pending to the UI
// thread, and at most one every kMinHandOverInterval, so a burst of blocks from many
// channels becomes one update per cell and never floods the event loop. Rows are addressed by
// channel identity, so a sort between the write and its arrival cannot misplace it. The
// texts are shown as PrintableText makes them: they hold what servers sent. Status lines
// that report a fault are each handed over with their time, even when a later line
// replaces them on the status line before the hand-over.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "acquire/status_view.h"
#include "config/channel_key.h"

namespace kel {

class StatusTableModel;

class QtStatusView : public QObject, public StatusView {
    Q_OBJECT
public:
    // The window shows a new state at most this often; what comes sooner waits for the
    // next hand-over.
    static constexpr std::chrono::milliseconds kMinHandOverInterval{50};

    // Writes go to model (which lives on this object's thread) and are dropped while
    // running is 0.
    QtStatusView(const std::atomic<int>& running, StatusTableModel& model,
                 QObject* parent = nullptr);
    ~QtStatusView() override;

    void Show(std::string_view text) override;
    // The window has no server list: the status line that comes with each state says it.
    void ShowServerState(const ServerIdentity& /*server*/, ServerState /*state*/) override {}
    void ShowBlockLine(std::string_view line) override;
    void RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                         std::string_view rateText, bool rateDiffers) override;
    void RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                         FileCellMode mode) override;
    bool SilentMode() const override { return silent_.load() != 0; }

    // Turns Silent mode on or off (the check box).
    void SetSilentMode(bool on) { silent_.store(on ? 1 : 0); }

    // How the bridge has been used so far, for the benchmark.
    struct Traffic {
        uint64_t writes = 0;     // calls accepted from workers
        uint64_t posts = 0;      // queued calls posted to the UI thread
        uint64_t maxPending = 0; // most cells and lines waiting for one queued call
    };
    Traffic GetTraffic() const;

    // Fault lines kept for one hand-over at most; older ones are dropped first.
    static constexpr size_t kMaxPendingErrors = 100;

signals:
    void StatusTextChanged(const QString& text);
    // A status line that reports a fault, shown at when (seconds since 1970).
    void ErrorLineShown(double when, const QString& text);
    void BlockTextChanged(const QString& text);

private:
    struct Times {
        double tbegin = 0;
        double tend = 0;
        std::string rate;
        bool rateDiffers = false;
    };
    struct File {
        std::string text;
        FileCellMode mode = FileCellMode::kWritten;
    };
    struct Pending {
        bool hasStatus = false;
        bool hasBlock = false;
        std::string status;
        std::string block;
        // Keyed by the identity texts as the worker gave them.
        std::map<ChannelKey, Times> times;
        std::map<ChannelKey, File> files;
        std::vector<std::pair<double, std::string>> errors;
        size_t Size() const {
            return times.size() + files.size() + errors.size() + (hasStatus ? 1 : 0) +
                   (hasBlock ? 1 : 0);
        }
    };

    // With lock_ held: posts the queued call unless one is already on its way.
    void ScheduleLocked();
    // On the UI thread: applies everything pending, or waits with it until the interval
    // since the last hand-over has passed.
    void Apply();

    const std::atomic<int>& running_;
    StatusTableModel& model_;
    std::atomic<int> silent_{0};
    mutable std::mutex lock_;
    Pending pending_;
    bool posted_ = false;
    Traffic traffic_;
    // UI thread only.
    QTimer deferred_;
    std::chrono::steady_clock::time_point lastHandOver_{};
};

} // namespace kel
