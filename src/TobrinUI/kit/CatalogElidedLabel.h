#pragma once

#include <QLabel>

namespace tobrin {

// A one-line label of plain text that shortens its text (in the middle, unless told otherwise)
// when it does not fit, and shows the whole text as its tooltip (escaped, so a server's text
// stays text). It never asks for more width than a few characters: a long text never widens
// what holds it.
class CatalogElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit CatalogElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// A tooltip that shows `text` literally, whatever markup it holds.
QString plainToolTip(const QString &text);

} // namespace tobrin
