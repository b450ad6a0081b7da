// A StatusView without a window: it keeps the latest status line, the latest block line
// and the cells of every channel row, for the headless front-end and for tests.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "acquire/status_texts.h"
#include "acquire/status_view.h"
#include "config/channel_key.h"

namespace kel {

// The cells of one channel row.
struct StatusRow {
    std::string timeText = std::string(kRowTimeUnset);
    std::string rateText;
    bool rateDiffers = false;
    std::string fileText;
    FileCellMode fileMode = FileCellMode::kWritten;
};

class StatusBoard : public StatusView {
public:
    // Writes are dropped while running is 0.
    explicit StatusBoard(const std::atomic<int>& running) : running_(running) {}
    virtual ~StatusBoard() = default;

    void Show(std::string_view text) override;
    // The status line that comes with each state says it too.
    void ShowServerState(const ServerIdentity& /*server*/, ServerState /*state*/) override {}
    void ShowBlockLine(std::string_view line) override;
    void RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                         std::string_view rateText, bool rateDiffers) override;
    void RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                         FileCellMode mode) override;
    bool SilentMode() const override { return silent_.load() != 0; }

    // Turns Silent mode on or off.
    void SetSilentMode(bool on) { silent_.store(on ? 1 : 0); }
    // Returns the latest status line.
    std::string StatusText() const;
    // Returns the latest block line.
    std::string BlockText() const;
    // Returns the row of channel, or nullopt when nothing was written to it.
    std::optional<StatusRow> Row(const ChannelIdentity& channel) const;

protected:
    // Called after the status line changed, with the lock released.
    virtual void StatusChanged(std::string_view /*text*/) {}

private:
    // Station and channel upper-cased, the location code as LocationText shows it ("??"
    // and "" are one row).
    static ChannelKey KeyOf(const ChannelIdentity& channel);

    const std::atomic<int>& running_;
    std::atomic<int> silent_{0};
    mutable std::mutex lock_;
    std::string status_;
    std::string block_;
    std::map<ChannelKey, StatusRow> rows_;
};

} // namespace kel
