/*
 * Holds the channel table as a vector of rows, with index_ mapping a normalised channel identity
 * to its row position. AddChannels fills both from the configuration; later updates find their row
 * through RowOf, change it and announce just the cells concerned. A header click reorders the
 * rows, after which index_ and the views' persistent indexes must be brought in line before the
 * change is announced. Views read texts, marks and tooltips back through data.
 */
#include "app/gui/status_table_model.h"

#include <algorithm>

#include "config/group_list.h"
#include "config/settings.h"
#include "util/text.h"

namespace kel {

namespace {

// Limits the displayed text only; sorting compares the full text.
constexpr int kMaxCellCharacters = 64;

// Indexed by column number, so the order must match the kColumn constants that CellText switches
// on.
const char* const kHeaders[kStatusColumnCount] = {
    "Sta", "Chan", "LC", "SpS (DB)", "Last count time", "File (type)", "Server (type:port:timeout)",
};

} // namespace

StatusTableModel::StatusTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Builds the key both for storing and for looking up, so case differences do not matter. Rows keep
// lcode as LocationText returned it and it is applied again here, so LocationText must leave its
// own result unchanged or rows would not be found.
ChannelKey StatusTableModel::KeyOf(std::string_view station, std::string_view lcode,
                                   std::string_view channel) {
    return {ToUpper(station), ToUpper(LocationText(lcode)), ToUpper(channel)};
}

// Adds one row per channel in group order. The server text is made once per group: server "host"
// of type "abc", port 18000 and timeout "30" gives "host (abc:18000:30)".
void StatusTableModel::AddChannels(const GroupList& groups, const CSettings& settings) {
    for (int g = 0; g < groups.count(); ++g) {
        const GroupEntry& group = groups[g];
        std::string timeout;
        settings.GetGroupParam(group.groupNumber, "timeout", timeout);
        const std::string server =
            FormatText("%s (%s:%d:%d)", group.server.c_str(), group.srvType.c_str(), group.port,
                       ParseLeadingInt(timeout));
        for (const auto& channel : group.channels) {
            Row row;
            row.station = group.station;
            row.channel = channel->code;
            row.lcode = std::string(LocationText(group.lcode));
            // The configured rate, 100 shown as "100.0", stands until the first SetRowTimes
            // replaces it.
            row.rate = FormatText("%0.1f", channel->sps);
            row.server = server;
            row.flashSeconds = channel->flashTimeout;
            AddRow(std::move(row));
        }
    }
}

void StatusTableModel::AddRow(Row row) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    // The first row of an identity keeps it, as the lookup of a channel finds its first
    // group.
    index_.emplace(KeyOf(row.station, row.lcode, row.channel), at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

// Returns -1 for a channel without a row; the setters then drop the update.
int StatusTableModel::RowOf(const ChannelIdentity& channel) const {
    const auto it = index_.find(KeyOf(channel.station, channel.lcode, channel.channel));
    return it == index_.end() ? -1 : it->second;
}

void StatusTableModel::SetRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                                   std::string_view rateText, bool rateDiffers) {
    const int at = RowOf(channel);
    if (at < 0)
        return;
    Row& row = rows_[static_cast<size_t>(at)];
    row.time = RowTimeText(tbegin);
    row.dataEnd = tend;
    row.rate.assign(rateText);
    row.rateDiffers = rateDiffers;
    // One range covers both changed cells. The station's stale mark is left alone until the next
    // RefreshAges compares the new dataEnd.
    emit dataChanged(index(at, kColumnRate), index(at, kColumnTime));
}

// Announces a station cell only when its mark flips, so a call that changes no mark causes no
// repaint. now is kept for the age in the tooltip.
void StatusTableModel::RefreshAges(double now) {
    now_ = now;
    for (size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const bool stale = IsStaleData(row.dataEnd, now, row.flashSeconds);
        if (stale == row.stale)
            continue;
        row.stale = stale;
        const int at = static_cast<int>(i);
        emit dataChanged(index(at, kColumnStation), index(at, kColumnStation));
    }
}

void StatusTableModel::SetFileCell(const ChannelIdentity& channel, std::string_view cellText,
                                   FileCellMode mode) {
    const int at = RowOf(channel);
    if (at < 0)
        return;
    Row& row = rows_[static_cast<size_t>(at)];
    row.file.assign(cellText);
    row.fileMode = mode;
    emit dataChanged(index(at, kColumnFile), index(at, kColumnFile));
}

// The reference points into row, so it must not be kept across a sort. Columns without a case of
// their own give the server text.
const std::string& StatusTableModel::CellText(const Row& row, int column) {
    switch (column) {
    case kColumnStation:
        return row.station;
    case kColumnChannel:
        return row.channel;
    case kColumnLcode:
        return row.lcode;
    case kColumnRate:
        return row.rate;
    case kColumnTime:
        return row.time;
    case kColumnFile:
        return row.file;
    default:
        return row.server;
    }
}

// Returns the direction used, or nothing for a column that does not sort, in which case no toggle
// changes. Station has its own toggle and the other columns share one: if a click on the rate
// column sorts ascending, a following click on the time column sorts descending.
std::optional<Qt::SortOrder> StatusTableModel::ColumnClicked(int column) {
    if (column == kColumnChannel || column == kColumnFile || column < 0 ||
        column >= kStatusColumnCount)
        return std::nullopt;
    bool& toggle = column == kColumnStation ? stationToggle_ : sharedToggle_;
    const bool descending = toggle;
    toggle = !toggle;

    // Must come before rows_ is touched, and layoutChanged after the persistent indexes are
    // updated, so that views can save and restore their state around the move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // std::string compares as unsigned bytes, case-sensitive: "10" before "9".
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const std::string& ta = CellText(rows_[static_cast<size_t>(a)], column);
        const std::string& tb = CellText(rows_[static_cast<size_t>(b)], column);
        // Descending swaps the operands instead of negating the result: equal texts still compare
        // as false, as the sort requires, and keep their present order in both directions.
        return descending ? tb < ta : ta < tb;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    // The inverse of order, from old row to new. Texts C, A, B sorted ascending give order {1, 2,
    // 0} and newIndex {2, 0, 1}.
    std::vector<int> newIndex(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        newIndex[static_cast<size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[static_cast<size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    Reindex();
    // Persistent indexes, such as those behind a view's selection, are moved to the new row of the
    // same channel; otherwise they would stay at the old position and point at another one.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.push_back(index(newIndex[static_cast<size_t>(old.row())], old.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return descending ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void StatusTableModel::Reindex() {
    // Every channel's row is looked up again from the row texts; the first row holding an
    // identity keeps it.
    index_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        index_.emplace(KeyOf(rows_[i].station, rows_[i].lcode, rows_[i].channel),
                       static_cast<int>(i));
}

// A valid parent is a cell, and cells have no children in a flat table.
int StatusTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatusTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kStatusColumnCount;
}

QVariant StatusTableModel::ToolTip(const Row& row, int column) const {
    // The age counts to the last RefreshAges: now_ 1000.0 and dataEnd 987.5 show 12.5 s. A row
    // without a positive dataEnd gets no age.
    if (column == kColumnTime && row.dataEnd > 0)
        return QString::asprintf("Data age %.1f s (now minus the end of the latest block)",
                                 now_ - row.dataEnd);
    if (column == kColumnStation && row.stale)
        return QString::asprintf("No new data for more than twice the FLASH time (%d s)",
                                 row.flashSeconds);
    return {};
}

QVariant StatusTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(CellText(row, index.column())).left(kMaxCellCharacters);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        return ToolTip(row, index.column());
    // An unmarked cell returns an empty value, which gives no brush; MarkedCellDelegate then
    // leaves the normal selection colours.
    case Qt::BackgroundRole:
        if (index.column() == kColumnStation && row.stale)
            return kStaleAmber;
        if (index.column() == kColumnRate && row.rateDiffers)
            return kMarkRed;
        if (index.column() == kColumnFile && row.fileMode == FileCellMode::kWriting)
            return kWritingBlue;
        if (index.column() == kColumnFile && row.fileMode == FileCellMode::kFailed)
            return kMarkRed;
        return {};
    default:
        return {};
    }
}

QVariant StatusTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kStatusColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace kel
