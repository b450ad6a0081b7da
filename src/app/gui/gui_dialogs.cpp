/*
 * Puts messages and the FOFF question to the operator in modal boxes. Each method runs its box
 * with exec, so the caller waits until it is answered or closed.
 */
#include "app/gui/gui_dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/gui/program_icon.h"

namespace kel {

namespace {

// Message texts break their lines with "\r\n"; a box wants "\n".
QString BoxText(std::string_view text) {
    // The length is passed because a string_view need not end in a null character. Dropping each
    // "\r" turns "a\r\nb" into "a\nb".
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .remove(QLatin1Char('\r'));
}

} // namespace

void GuiDialogs::Message(std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KEL_Harvo"), BoxText(text),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowIcon(ProgramIcon());
    box.exec();
}

void GuiDialogs::Notice(std::string_view caption, std::string_view text) {
    QMessageBox box(QMessageBox::Information, BoxText(caption), BoxText(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("noticeBox"));
    box.setWindowIcon(ProgramIcon());
    box.exec();
}

bool GuiDialogs::AllowFoffColumnChange() {
    QMessageBox box;
    box.setObjectName(QStringLiteral("foffDialog"));
    box.setWindowTitle(QString());
    box.setWindowIcon(ProgramIcon());
    box.setText(QStringLiteral(
        "Тип поля FOFF таблицы FILELIST не вмещает смещения дисковых петель больше 2 Гб.\n\n"
        "Можно выйти из программы и уменьшить размер дисковых петель (SIZEMB), "
        "или попробовать изменить структуру базы данных."));
    QPushButton* change = box.addButton(QStringLiteral("Изменить БД"), QMessageBox::AcceptRole);
    QPushButton* quit = box.addButton(QStringLiteral("Выйти"), QMessageBox::RejectRole);
    // Enter takes the default and allows the change, while Escape or closing the box counts as
    // quitting.
    box.setDefaultButton(change);
    box.setEscapeButton(quit);
    box.exec();
    // With custom buttons the value of exec is not a usable answer, so the clicked button is
    // compared instead.
    return box.clickedButton() == change;
}

} // namespace kel
