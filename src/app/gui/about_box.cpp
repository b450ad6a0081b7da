#include "app/gui/about_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/gui/program_icon.h"
#include "build_settings.h"

namespace kel {

AboutBox::AboutBox(const std::atomic<int>& running, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About KEL_Harvo"));
    setObjectName(QStringLiteral("aboutBox"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(DrawProgramIcon(32)));
    auto* version = new QLabel(this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    if (running.load() != 0)
        version->setText(QStringLiteral("KEL_Harvo Version %1").arg(build::kVersion));
    auto* what = new QLabel(QStringLiteral("Seismic waveform data logger"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(what, 1, 1);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
    layout->setColumnStretch(1, 1);
}

} // namespace kel
