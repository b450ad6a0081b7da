#include "acquire/status_board.h"

#include "util/text.h"

namespace kel {

ChannelKey StatusBoard::KeyOf(const ChannelIdentity& channel) {
    return {ToUpper(channel.station), std::string(LocationText(channel.lcode)),
            ToUpper(channel.channel)};
}

void StatusBoard::Show(std::string_view text) {
    if (running_.load() == 0)
        return;
    {
        std::lock_guard guard(lock_);
        status_.assign(text);
    }
    // The mutex is not recursive, so it is released first; an override may then call StatusText().
    StatusChanged(text);
}

void StatusBoard::ShowBlockLine(std::string_view line) {
    if (running_.load() == 0)
        return;
    std::lock_guard guard(lock_);
    block_.assign(line);
}

void StatusBoard::RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double /*tend*/,
                                  std::string_view rateText, bool rateDiffers) {
    if (running_.load() == 0)
        return;
    std::string timeText = RowTimeText(tbegin);
    std::lock_guard guard(lock_);
    StatusRow& row = rows_[KeyOf(channel)];
    row.timeText = std::move(timeText);
    row.rateText.assign(rateText);
    row.rateDiffers = rateDiffers;
}

void StatusBoard::RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                                  FileCellMode mode) {
    if (running_.load() == 0)
        return;
    std::lock_guard guard(lock_);
    StatusRow& row = rows_[KeyOf(channel)];
    row.fileText.assign(cellText);
    row.fileMode = mode;
}

std::string StatusBoard::StatusText() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::string StatusBoard::BlockText() const {
    std::lock_guard guard(lock_);
    return block_;
}

std::optional<StatusRow> StatusBoard::Row(const ChannelIdentity& channel) const {
    std::lock_guard guard(lock_);
    const auto it = rows_.find(KeyOf(channel));
    if (it == rows_.end())
        return std::nullopt;
    return it->second;
}

} // namespace kel
