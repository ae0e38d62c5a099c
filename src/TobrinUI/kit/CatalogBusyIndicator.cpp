/*
 * Paints a mark that steps back and forth along a rounded track, paced by a timer. Each timeout
 * advances a counter and asks for a repaint, and the painting works out the mark's place from that
 * counter alone. The timer runs from the show event to the hide event, so after hiding the mark
 * goes on from where it stopped.
 */
#include "kit/CatalogBusyIndicator.h"

#include <QPainter>

#include <algorithm>

namespace tobrin {

namespace {

constexpr int kPlaces = 6; // the mark's places along the track, there and back
constexpr int kBarHeight = 6;

} // namespace

CatalogBusyIndicator::CatalogBusyIndicator(const QString &accessibleName, QWidget *parent)
    : QProgressBar(parent)
{
    // A range of nothing: busy, with no end known (as accessibility reads it too).
    setRange(0, 0);
    setTextVisible(false);
    setAccessibleName(accessibleName);
    m_steps.setInterval(kStepMilliseconds);
    connect(&m_steps, &QTimer::timeout, this, [this] {
        ++m_step;
        update();
    });
}

QSize CatalogBusyIndicator::sizeHint() const
{
    return QSize(160, kBarHeight);
}

QSize CatalogBusyIndicator::minimumSizeHint() const
{
    return QSize(3 * kBarHeight, kBarHeight);
}

void CatalogBusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal height = std::min<qreal>(kBarHeight, this->height());
    const QRectF track(0, (this->height() - height) / 2, width(), height);
    QColor trackColour = palette().color(QPalette::PlaceholderText);
    trackColour.setAlphaF(0.25);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColour);
    painter.drawRoundedRect(track, height / 2, height / 2);

    // Out and back: places 0 … kPlaces-1, then back down.
    const int cycle = 2 * (kPlaces - 1);
    const int phase = m_step % cycle;
    // With 6 places a cycle is 10 steps: phases 0 to 5 are the places themselves, and 6 to 9 give
    // 4 down to 1, so neither end is held for two steps.
    const int place = phase < kPlaces ? phase : cycle - phase;
    const qreal markWidth = track.width() / 3;
    // The mark's travel is the track less its own width: on a track of 160 it is about 53 wide and
    // moves about 21 a step, touching the far end at place 5.
    const qreal x = (track.width() - markWidth) * place / (kPlaces - 1);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(x, track.top(), markWidth, height), height / 2, height / 2);
}

void CatalogBusyIndicator::showEvent(QShowEvent *event)
{
    QProgressBar::showEvent(event);
    m_steps.start();
}

void CatalogBusyIndicator::hideEvent(QHideEvent *event)
{
    QProgressBar::hideEvent(event);
    m_steps.stop();
}

} // namespace tobrin
