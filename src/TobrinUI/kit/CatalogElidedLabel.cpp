/*
 * Keeps the full text apart from the text QLabel shows, and recomputes the shown one whenever the
 * text, the mode or the width changes. The size hints decide how far a layout may squeeze the
 * label.
 */
#include "kit/CatalogElidedLabel.h"

#include <QFontMetrics>

namespace tobrin {

CatalogElidedLabel::CatalogElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Takes its whole text's width when it can, and shortens the text when it gets less.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CatalogElidedLabel::setFullText(const QString &text)
{
    // Stored first, because elide() and sizeHint() both read it.
    m_fullText = text;
    setAccessibleName(text);
    setToolTip(plainToolTip(text));
    elide();
    updateGeometry();
}

void CatalogElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    elide();
}

QSize CatalogElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height());
}

QSize CatalogElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Measured on the full text, not the shortened one, so that a squeezed label still asks for
    // the width to grow back.
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 2,
                 QLabel::sizeHint().height());
}

void CatalogElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void CatalogElidedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_fullText, m_mode, contentsRect().width());
    if (shown != text())
        setText(shown);
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    // The tag makes Qt treat the tooltip as rich text, where the escaped characters show as typed:
    // a<b becomes <qt>a&lt;b</qt>.
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

} // namespace tobrin
