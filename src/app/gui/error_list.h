// The window's list of the latest fault lines of the status line, each with its time
// (UTC), the newest last; the operator opens it from the window's context menu, since
// the status line shows a fault only until the next message.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

namespace kel {

class ErrorList : public QDialog {
    Q_OBJECT
public:
    // The list keeps this many lines; the oldest goes first.
    static constexpr int kCapacity = 100;

    explicit ErrorList(QWidget* parent = nullptr);

    // Appends text, shown at when (seconds since 1970), as "YYYY-MM-DD HH:MM:SS  text".
    void Add(double when, const QString& text);
    // Returns the lines kept, the oldest first.
    QStringList Lines() const;

private:
    QListWidget list_;
    QPushButton close_;
    // Declared last: it goes before the widgets it arranges.
    QVBoxLayout layout_;
};

} // namespace kel
