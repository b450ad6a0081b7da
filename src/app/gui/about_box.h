// The about box: the program icon, the version line and the OK button.
#pragma once

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <atomic>

namespace kel {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    // The version line is filled only while running is set.
    AboutBox(const std::atomic<int>& running, QWidget* parent = nullptr);

private:
    QLabel icon_;
    QLabel version_;
    QLabel what_;
    QPushButton ok_;
    // Declared last: it goes before the widgets it arranges.
    QGridLayout layout_;
};

} // namespace kel
