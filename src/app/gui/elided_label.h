// A sunken status field that shows as much of its text as fits, ending in "…" when cut,
// and the whole text as its tooltip. text() keeps the whole text.
#pragma once

#include <QLabel>
#include <QString>

namespace kel {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Shows text, elided to the field's width, with the whole of it as the tooltip.
    void ShowText(const QString& text);
    // Returns the text as it is painted: elided to the field's width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextArea() const;
};

} // namespace kel
