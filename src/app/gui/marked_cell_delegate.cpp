#include "app/gui/marked_cell_delegate.h"

namespace kel {

void MarkedCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected) || option->backgroundBrush.style() == Qt::NoBrush)
        return;
    // The selection is drawn in the mark's colour, with the text colour of an unselected
    // cell.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setBrush(group, QPalette::Highlight, option->backgroundBrush);
        option->palette.setBrush(group, QPalette::HighlightedText,
                                 option->palette.brush(group, QPalette::Text));
    }
}

} // namespace kel
