/*
 * Fills and arranges the about box in its constructor; its OK button ends it through accept.
 */
#include "app/gui/about_box.h"

#include "app/gui/program_icon.h"
#include "build_settings.h"

namespace kel {

AboutBox::AboutBox(const std::atomic<int>& running, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KEL_Harvo"));
    setObjectName(QStringLiteral("aboutBox"));
    icon_.setPixmap(QPixmap::fromImage(DrawProgramIcon(32)));
    version_.setObjectName(QStringLiteral("aboutVersion"));
    // The flag is read once, so a box built after running is cleared keeps an empty version line.
    if (running.load() != 0)
        version_.setText(QStringLiteral("KEL_Harvo Version %1").arg(build::kVersion));
    what_.setText(QStringLiteral("Seismic waveform data logger"));
    ok_.setText(QStringLiteral("OK"));
    ok_.setDefault(true);
    connect(&ok_, &QPushButton::clicked, this, &QDialog::accept);

    layout_.addWidget(&icon_, 0, 0, 2, 1, Qt::AlignTop);
    layout_.addWidget(&version_, 0, 1);
    layout_.addWidget(&what_, 1, 1);
    layout_.addWidget(&ok_, 0, 2, Qt::AlignTop);
    // Column 1 takes the spare width, which holds the button at the right edge.
    layout_.setColumnStretch(1, 1);
    setLayout(&layout_);
}

} // namespace kel
