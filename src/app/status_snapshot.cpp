#include "app/status_snapshot.h"

#include <algorithm>

#include "util/text.h"

namespace kel {

SnapshotRow& StatusTee::RowOf(const ChannelIdentity& channel) {
    ChannelKey key{ToUpper(channel.station), ToUpper(channel.lcode), ToUpper(channel.channel)};
    auto [it, added] = rows_.try_emplace(std::move(key));
    if (added) {
        it->second.station = channel.station;
        it->second.lcode = channel.lcode;
        it->second.channel = channel.channel;
    }
    return it->second;
}

void StatusTee::AddRow(const ChannelIdentity& channel) {
    std::lock_guard guard(lock_);
    RowOf(channel);
}

void StatusTee::Show(std::string_view text) {
    {
        std::lock_guard guard(lock_);
        status_ = text;
    }
    inner_.Show(text);
}

void StatusTee::ShowServerState(const ServerIdentity& server, ServerState state) {
    {
        std::lock_guard guard(lock_);
        const auto known = std::find_if(servers_.begin(), servers_.end(), [&](const auto& v) {
            return v.host == server.host && v.port == server.port && v.type == server.type;
        });
        if (known != servers_.end()) {
            known->state = state;
            known->text = server.text;
        } else {
            servers_.push_back({std::string(server.host), server.port, std::string(server.type),
                                std::string(server.text), state});
        }
    }
    inner_.ShowServerState(server, state);
}

void StatusTee::ShowBlockLine(std::string_view line) {
    {
        std::lock_guard guard(lock_);
        block_ = line;
    }
    if (!inner_.SilentMode())
        inner_.ShowBlockLine(line);
}

void StatusTee::RefreshRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                                std::string_view rateText, bool rateDiffers) {
    {
        std::lock_guard guard(lock_);
        SnapshotRow& row = RowOf(channel);
        row.rateText = rateText;
        row.rateDiffers = rateDiffers;
        ++row.blocks;
        row.lastDataTime = tbegin;
        row.lastDataEnd = tend;
    }
    if (!inner_.SilentMode())
        inner_.RefreshRowTimes(channel, tbegin, tend, rateText, rateDiffers);
}

void StatusTee::RefreshFileCell(const ChannelIdentity& channel, std::string_view cellText,
                                FileCellMode mode) {
    {
        std::lock_guard guard(lock_);
        SnapshotRow& row = RowOf(channel);
        row.fileText = cellText;
        row.fileMode = mode;
        if (mode == FileCellMode::kWritten)
            ++row.flushes;
        else if (mode == FileCellMode::kFailed)
            ++row.storeErrors;
    }
    inner_.RefreshFileCell(channel, cellText, mode);
}

StatusSnapshot StatusTee::Snapshot() const {
    StatusSnapshot s;
    std::lock_guard guard(lock_);
    s.statusLine = status_;
    s.blockLine = block_;
    s.servers = servers_;
    s.rows.reserve(rows_.size());
    for (const auto& [key, row] : rows_)
        s.rows.push_back(row);
    return s;
}

} // namespace kel
