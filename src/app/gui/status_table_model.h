// The channel rows of the main window: seven text columns per channel, the cell colours
// as background roles, the data age as the time cell's tooltip, rows found by channel
// identity, and the column sort with its two toggles. Lives on the UI thread; workers
// reach it only through QtStatusView.
#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acquire/status_texts.h"
#include "acquire/status_view.h"
#include "config/channel_key.h"

namespace kel {

class GroupList;
class CSettings;

// Column indexes of the status list.
enum StatusColumn {
    kColumnStation = 0,
    kColumnChannel = 1,
    kColumnLcode = 2,
    kColumnRate = 3,
    kColumnTime = 4,
    kColumnFile = 5,
    kColumnServer = 6,
    kStatusColumnCount = 7,
};

// The background of a rate that differs from the database rate, of a failed write, of
// a file being written and of the station of a channel whose data are stale.
inline const QColor kMarkRed{255, 0, 0};
inline const QColor kWritingBlue{0, 128, 192};
inline const QColor kStaleAmber{255, 191, 0};

class StatusTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StatusTableModel(QObject* parent = nullptr);

    // One channel row with its texts at start.
    struct Row {
        std::string station;
        std::string channel;
        std::string lcode;
        std::string rate;
        std::string time = std::string(kRowTimeUnset);
        std::string file;
        std::string server;
        bool rateDiffers = false;
        FileCellMode fileMode = FileCellMode::kWritten;
        // The end of the latest block (seconds since 1970, 0 before the first), the
        // channel's FLASH time and whether its data were stale at the last RefreshAges.
        double dataEnd = 0;
        int flashSeconds = 0;
        bool stale = false;
    };

    // Appends a row for every channel of every group of groups, in order, with the server
    // cell built from the group's host, type, port and its TIMEOUT in settings.
    void AddChannels(const GroupList& groups, const CSettings& settings);
    // Appends row.
    void AddRow(Row row);

    // Sets the time cell of channel's row to the text of tbegin, its data end to tend and
    // its rate cell to rateText; unknown channels are ignored.
    void SetRowTimes(const ChannelIdentity& channel, double tbegin, double tend,
                     std::string_view rateText, bool rateDiffers);
    // Takes now (seconds since 1970) as the time the data ages are told from, and marks
    // the station cells of the channels whose data became stale or fresh.
    void RefreshAges(double now);
    // Sets the File cell of channel's row; unknown channels are ignored.
    void SetFileCell(const ChannelIdentity& channel, std::string_view cellText, FileCellMode mode);

    // The column click: columns 0, 2, 3, 4 and 6 sort, ascending or descending by their
    // toggle (column 0 has its own, the others share one), comparing the texts byte by
    // byte as unsigned characters; clicks on 1 and 5 do nothing. Returns the order the
    // column was sorted in, nullopt when it does not sort.
    std::optional<Qt::SortOrder> ColumnClicked(int column);

    // Returns the row index of channel, or -1.
    int RowOf(const ChannelIdentity& channel) const;
    // Returns the row at index (which must be valid).
    const Row& RowAt(int index) const { return rows_[static_cast<size_t>(index)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // Station, location code and channel code, upper-cased: rows are found without regard
    // to case.
    static ChannelKey KeyOf(std::string_view station, std::string_view lcode,
                            std::string_view channel);
    static const std::string& CellText(const Row& row, int column);
    QVariant ToolTip(const Row& row, int column) const;
    void Reindex();

    std::vector<Row> rows_;
    std::map<ChannelKey, int> index_;
    double now_ = 0;
    bool stationToggle_ = false;
    bool sharedToggle_ = false;
};

} // namespace kel
