/*
 * Shows a footer with a location caption on the left and a percentage on the right. setState is
 * where new values enter: it keeps the state and puts the texts made by two static formatters into
 * the labels, visible text and accessible name alike. The formatters work from their arguments
 * alone, so they can be called without a widget. Painting only adds a faint line over the filled
 * background.
 */
#include "ReaderBottomBar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace tobrin {

namespace {

QFont captionFont(const QFont &base)
{
    QFont font = base;
    // pointSizeF() is -1 for a font sized in pixels, and such a font gets 9 points here; a
    // 10-point base gives 8.5.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return font;
}

QLabel *captionLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setFont(captionFont(parent->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

ReaderBottomBar::ReaderBottomBar(QWidget *parent)
    : QWidget(parent)
    , m_leading(captionLabel(this, QStringLiteral("readerBottomBarLocation")))
    , m_percent(captionLabel(this, QStringLiteral("readerBottomBarPercent")))
{
    setObjectName(QStringLiteral("readerBottomBar"));
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A long chapter title is cut at the bar's edge rather than widening the window.
    m_leading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 8, 18, 8);
    layout->addWidget(m_leading, 1);
    layout->addSpacing(12);
    layout->addWidget(m_percent);
    // Fills the captions from the default state: an empty location and "0%".
    setState(State{});
}

void ReaderBottomBar::setState(const State &state)
{
    m_state = state;
    const QString leading = leadingLabel(state);
    m_leading->setText(leading);
    m_leading->setAccessibleName(leading);
    m_percent->setText(percentLabel(state.progress));
    m_percent->setAccessibleName(m_percent->text());
}

QString ReaderBottomBar::leadingLabel(const State &state)
{
    if (state.locationsReady && state.pages >= 1 && state.page >= 1)
        return QCoreApplication::translate("ReaderBottomBar", "Page %1 of %2")
            .arg(QString::number(state.page), QString::number(state.pages));
    return state.chapter;
}

QString ReaderBottomBar::percentLabel(double progress)
{
    // 0.125 becomes 12.5 and shows "13%"; -0.004 becomes -0, which the comparison with zero below
    // turns into plain 0.
    const double rounded = std::round(progress * 100); // halves away from zero
    if (!std::isfinite(rounded))
        return QStringLiteral("0%");
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0) + u'%'; // never "-0%"
}

void ReaderBottomBar::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The hairline along the top edge.
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.08f);
    // Half a logical pixel is one device pixel at a scale factor of 2.
    painter.fillRect(QRectF(0, 0, width(), 0.5), line);
}

} // namespace tobrin
