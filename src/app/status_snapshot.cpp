#include "app/status_snapshot.h"

#include <cstdio>
#include <ctime>

#include "util/text.h"

namespace kel {

double RowTimeSeconds(std::string_view text) {
    const std::string s(text);
    int year = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    if (std::sscanf(s.c_str(), "%4d:%3d-%2d:%2d:%lf", &year, &day, &hour, &minute, &second) != 5)
        return 0;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mday = day; // the day of the year; timegm carries it into the months
    utc.tm_hour = hour;
    utc.tm_min = minute;
    return static_cast<double>(timegm(&utc)) + second;
}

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

void StatusTee::NoteServerState(std::string_view text) {
    static constexpr struct {
        std::string_view prefix;
        const char* state;
    } kStates[] = {{"Connecting to server: ", "connecting"},
                   {"Couldn't connect to server: ", "failed"},
                   {"Connected to server: ", "connected"}};
    for (const auto& s : kStates) {
        if (!text.starts_with(s.prefix))
            continue;
        std::string server(text.substr(s.prefix.size()));
        if (server.ends_with("..."))
            server.resize(server.size() - 3);
        for (SnapshotServer& known : servers_)
            if (known.server == server) {
                known.state = s.state;
                return;
            }
        servers_.push_back({server, s.state});
        return;
    }
    // "Connection closed (server: host)" names the host only.
    constexpr std::string_view kClosed = "Connection closed (server: ";
    if (text.starts_with(kClosed) && text.ends_with(")")) {
        const std::string_view host = text.substr(kClosed.size(), text.size() - kClosed.size() - 1);
        for (SnapshotServer& known : servers_)
            if (std::string_view(known.server).starts_with(std::string(host) + " "))
                known.state = "closed";
    }
}

void StatusTee::Show(std::string_view text) {
    {
        std::lock_guard guard(lock_);
        status_ = text;
        NoteServerState(text);
    }
    inner_.Show(text);
}

void StatusTee::ShowBlockLine(std::string_view line) {
    {
        std::lock_guard guard(lock_);
        block_ = line;
    }
    if (!inner_.SilentMode())
        inner_.ShowBlockLine(line);
}

void StatusTee::RefreshRowTimes(const ChannelIdentity& channel, std::string_view timeText,
                                std::string_view rateText, bool rateDiffers) {
    {
        std::lock_guard guard(lock_);
        SnapshotRow& row = RowOf(channel);
        row.timeText = timeText;
        row.rateText = rateText;
        row.rateDiffers = rateDiffers;
        ++row.blocks;
        row.lastDataTime = RowTimeSeconds(timeText);
    }
    if (!inner_.SilentMode())
        inner_.RefreshRowTimes(channel, timeText, rateText, rateDiffers);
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
