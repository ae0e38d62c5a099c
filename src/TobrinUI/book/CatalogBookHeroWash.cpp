#include "book/CatalogBookHeroWash.h"

#include "kit/CatalogTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

namespace tobrin {

namespace {

// The fade towards the bottom edge: opaque at the top, 70 % at 55 %, clear at the bottom.
qreal washMask(qreal t)
{
    if (t <= 0.55)
        return 1.0 - 0.3 * (t / 0.55);
    return 0.7 * (1.0 - (t - 0.55) / 0.45);
}

} // namespace

CatalogBookHeroWash::CatalogBookHeroWash(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("heroWash"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kFadeMs);
    m_fade->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_presence = value.toReal();
        update();
    });
}

void CatalogBookHeroWash::setTint(const std::optional<QColor> &tint)
{
    if (tint == m_tint)
        return;
    const bool had = m_tint.has_value();
    m_tint = tint;
    if (tint)
        m_drawn = *tint; // kept while fading out
    if (had == tint.has_value()) {
        update();
        return;
    }
    m_fade->stop();
    m_fade->setStartValue(m_presence);
    m_fade->setEndValue(tint ? 1.0 : 0.0);
    m_fade->start();
}

void CatalogBookHeroWash::paintEvent(QPaintEvent *)
{
    if (m_presence <= 0 || !m_drawn.isValid() || height() <= 0)
        return;
    const bool dark = isDarkPalette(palette());
    const QColor background = catalogBackground(palette());
    const qreal strength = (dark ? 0.5 : 0.6) * m_presence;
    // The cover's colour taken most of the way to the background first: whatever the cover, the
    // title, the authors and the secondary lines over the wash stay readable.
    const QColor tint = CatalogTheme::mixed(m_drawn, background, dark ? 0.5 : 0.8);
    QLinearGradient gradient(0, 0, 0, height());
    constexpr int kStops = 12;
    for (int i = 0; i <= kStops; ++i) {
        const qreal t = qreal(i) / kStops;
        QColor colour = CatalogTheme::mixed(tint, background, t);
        colour.setAlphaF(float(strength * washMask(t)));
        gradient.setColorAt(t, colour);
    }
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

} // namespace tobrin
