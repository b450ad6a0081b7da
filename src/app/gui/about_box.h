// The about box: the program icon, the version line and the OK button.
#pragma once

#include <QDialog>

#include <atomic>

namespace kel {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    // The version line is filled only while running is set.
    AboutBox(const std::atomic<int>& running, QWidget* parent = nullptr);
};

} // namespace kel
