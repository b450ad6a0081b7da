/*
 * Holds the lines in the list widget alone: Add formats and appends them, dropping the oldest at
 * the limit, and Lines reads them back.
 */
#include "app/gui/error_list.h"

#include <QDateTime>

#include <memory>

namespace kel {

ErrorList::ErrorList(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("errorList"));
    setWindowTitle(QStringLiteral("Last errors (UTC)"));
    list_.setObjectName(QStringLiteral("errorLines"));
    list_.setUniformItemSizes(true);
    close_.setText(QStringLiteral("Close"));
    connect(&close_, &QPushButton::clicked, this, &QDialog::accept);
    layout_.addWidget(&list_);
    layout_.addWidget(&close_, 0, Qt::AlignRight);
    setLayout(&layout_);
    resize(640, 300);
}

void ErrorList::Add(double when, const QString& text) {
    // The format drops the milliseconds: 1.5 becomes 1500 and shows as 1970-01-01 00:00:01.
    const QString time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when * 1000), Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (list_.count() == kCapacity) {
        // takeItem passes ownership to the caller, so the pointer deletes the item; count returns
        // to 99 before the new line makes it 100.
        const std::unique_ptr<QListWidgetItem> oldest(list_.takeItem(0));
    }
    list_.addItem(time + QStringLiteral("  ") + text);
    list_.scrollToBottom();
}

QStringList ErrorList::Lines() const {
    QStringList lines;
    for (int i = 0; i < list_.count(); ++i)
        lines.push_back(list_.item(i)->text());
    return lines;
}

} // namespace kel
