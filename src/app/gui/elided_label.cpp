/*
 * Keeps the whole text in the QLabel and cuts it only while painting, so a resized field fits its
 * text anew.
 */
#include "app/gui/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace kel {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without this QLabel could take a message containing tags for rich text.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::ShowText(const QString& text) {
    setText(text);
    setToolTip(text);
}

QRect ElidedLabel::TextArea() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextArea().width());
}

// Replaces QLabel's own painting, which would draw the uncut text, so the frame must be drawn here
// too.
void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, TextArea(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

} // namespace kel
