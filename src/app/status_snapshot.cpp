/*
 * Keeps a mutex-guarded copy of what the status view is shown. Each showing call updates the copy
 * under lock_, then leaves that scope before calling inner_, so a slow inner view never holds up
 * Snapshot. Channel updates reach their row through RowOf, which creates it on first use, so
 * AddRow fixes the row order and setup but is not required first.
 */
#include "app/status_snapshot.h"

#include <algorithm>
#include <chrono>

#include "acquire/status_texts.h"
#include "util/text.h"

namespace kel {

namespace {
double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

// The caller must hold lock_. The key is upper-cased, so "abc" and "ABC" share one row, which
// keeps the spelling it was first given. The returned reference lasts only until another row is
// added, since rows_ may then reallocate.
SnapshotRow& StatusTee::RowOf(const ChannelIdentity& channel) {
    const std::string_view lcode = LocationText(channel.lcode);
    ChannelKey key{ToUpper(channel.station), ToUpper(lcode), ToUpper(channel.channel)};
    // The size before the append is the new row's index: with 3 rows, a new key maps to 3 and
    // emplace_back fills rows_[3]. A known key keeps its old index.
    auto [it, added] = index_.try_emplace(std::move(key), rows_.size());
    if (added) {
        SnapshotRow& row = rows_.emplace_back();
        row.station = channel.station;
        row.lcode = lcode;
        row.channel = channel.channel;
    }
    return rows_[it->second];
}

void StatusTee::AddRow(const ChannelIdentity& channel, const SnapshotRowSetup& setup) {
    std::lock_guard guard(lock_);
    SnapshotRow& row = RowOf(channel);
    row.network = setup.network;
    // Without a host the server text stays as it was. The precisions are needed because a
    // string_view need not end in a null.
    if (!setup.serverHost.empty())
        row.server = FormatText("%.*s:%d (%.*s)", static_cast<int>(setup.serverHost.size()),
                                setup.serverHost.data(), setup.serverPort,
                                static_cast<int>(setup.serverType.size()), setup.serverType.data());
    row.flashSeconds = setup.flashSeconds;
}

void StatusTee::Show(std::string_view text) {
    {
        std::lock_guard guard(lock_);
        status_ = text;
        // Later ordinary lines replace status_ but leave the last error and its time standing.
        if (IsErrorText(text)) {
            lastError_ = text;
            lastErrorTime_ = SecondsNow();
        }
    }
    inner_.Show(text);
}

void StatusTee::ShowServerState(const ServerIdentity& server, ServerState state) {
    {
        std::lock_guard guard(lock_);
        // Host, port and type identify a server; its text may change between calls and is just
        // refreshed.
        const auto known = std::find_if(servers_.begin(), servers_.end(), [&](const auto& v) {
            return v.host == server.host && v.port == server.port && v.type == server.type;
        });
        const bool seen = known != servers_.end();
        if (seen) {
            known->state = state;
            known->text = server.text;
        } else {
            servers_.push_back({std::string(server.host), server.port, std::string(server.type),
                                std::string(server.text), state});
        }
        SnapshotServer& shown = seen ? *known : servers_.back();
        if (state == ServerState::kConnected)
            ++shown.connects;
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
        // Other modes change the cell without counting.
        if (mode == FileCellMode::kWritten)
            ++row.flushes;
        else if (mode == FileCellMode::kFailed)
            ++row.storeErrors;
    }
    inner_.RefreshFileCell(channel, cellText, mode);
}

StatusSnapshot StatusTee::Snapshot() const {
    StatusSnapshot s;
    // One lock over all the copies keeps rows, servers and lines consistent with each other. The
    // time is read under it too, so takenAt belongs to exactly this state.
    std::lock_guard guard(lock_);
    s.statusLine = status_;
    s.blockLine = block_;
    s.servers = servers_;
    s.rows = rows_;
    s.lastError = lastError_;
    s.lastErrorTime = lastErrorTime_;
    s.takenAt = SecondsNow();
    return s;
}

} // namespace kel
