// Paints the channel list's cells so that a marked cell (the red rate, the blue or red
// File cell, the stale station) keeps its colour in the selected row: the selection
// would otherwise paint over it.
#pragma once

#include <QStyledItemDelegate>

namespace kel {

class MarkedCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace kel
