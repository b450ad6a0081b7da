// The operator's boxes in window mode: the plain message, the information notice and the
// question about the FOFF column with its two buttons.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include "app/gui/gui_dialogs.h"
#include "gui_test_support.h"

using namespace kel;
using namespace kel::test;

namespace {

// Checks the type before the cast result is used, so a handler that meets some other modal widget
// stops the run at qFatal instead of working through a null pointer.
QMessageBox& Box(QWidget& widget) {
    auto* box = qobject_cast<QMessageBox*>(&widget);
    if (!box)
        qFatal("the modal widget is no message box");
    return *box;
}

// Matches the visible text exactly and gives nullptr when no button has it. FoffQuestion uses that
// null to test for presence, but clicks the result directly, so an answer in its table must be a
// button text to the letter.
QAbstractButton* Button(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void MessageShowsTheTextWithItsLineBreaks() {
        GuiDialogs dialogs;
        QString text;
        QStringList buttons;
        // The handler is armed first because Message does not return while its box is open: the
        // polling timer fires from the box's own event loop. The handler therefore has to close
        // the box, and it copies what the checks need into locals that outlive it.
        WhenModalOpens([&](QWidget& widget) {
            QMessageBox& box = Box(widget);
            text = box.text();
            for (QAbstractButton* b : box.buttons())
                buttons << b->text();
            QTest::keyClick(&box, Qt::Key_Return);
        });
        dialogs.Message("Couldn't connect to database:\r\nODBC=KEL (ini file)\r\nProgram "
                        "terminated!!!");
        QCOMPARE(text, QString("Couldn't connect to database:\nODBC=KEL (ini file)\nProgram "
                               "terminated!!!"));
        QCOMPARE(buttons, QStringList{"OK"});
    }

    void NoticeHasItsCaptionAndTheInformationIcon() {
        GuiDialogs dialogs;
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenModalOpens([&](QWidget& widget) {
            QMessageBox& box = Box(widget);
            caption = box.windowTitle();
            text = box.text();
            icon = box.icon();
            box.accept();
        });
        dialogs.Notice("ALTER TABLE", "Field FOFF type (table FILELIST) set to INT8");
        QCOMPARE(caption, QString("ALTER TABLE"));
        QCOMPARE(text, QString("Field FOFF type (table FILELIST) set to INT8"));
        QCOMPARE(icon, QMessageBox::Information);
    }

    // Qt Test runs FoffQuestion once per row of this table. An empty answer means that Escape is
    // pressed instead of a button.
    void FoffQuestion_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("change the database") << "Изменить БД" << true;
        QTest::newRow("leave") << "Выйти" << false;
        QTest::newRow("escape leaves") << "" << false;
    }
    void FoffQuestion() {
        QFETCH(QString, answer);
        QFETCH(bool, allowed);
        GuiDialogs dialogs;
        // Starts with a text no box would leave, so the later comparison with an empty caption
        // also shows that the handler ran.
        QString caption = "unset";
        QString text;
        bool bothButtons = false;
        WhenModalOpens([&](QWidget& widget) {
            QMessageBox& box = Box(widget);
            caption = box.windowTitle();
            text = box.text();
            // Only recorded here and verified after the call: a failing QVERIFY returns from the
            // function it stands in, which would be this lambda, and the box would stay open.
            bothButtons =
                Button(box, "Изменить БД") && Button(box, "Выйти") && box.buttons().size() == 2;
            if (answer.isEmpty())
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                Button(box, answer)->click();
        });
        QCOMPARE(dialogs.AllowFoffColumnChange(), allowed);
        QCOMPARE(caption, QString());
        QVERIFY(bothButtons);
        // It says what does not fit and what the two ways out are.
        for (const char* word : {"FOFF", "FILELIST", "2 Гб", "SIZEMB", "структуру базы"})
            QVERIFY2(text.contains(QString::fromUtf8(word)), word);
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
