/*
 * Turns a reading progress in percent into a bar's rectangle, its painting and a text. drawn()
 * decides for capsule() and accessibleText() alike whether there is anything to show, and paint()
 * takes that decision from capsule() as an empty rectangle.
 */
#include "kit/CoverProgressHairline.h"

#include "kit/CatalogTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tobrin::CoverProgressHairline {

namespace {

bool drawn(std::optional<double> progress)
{
    return progress && std::isfinite(*progress) && *progress > 0;
}

} // namespace

QRectF capsule(const QRectF &cover, std::optional<double> progress)
{
    if (!drawn(progress))
        return {};
    const qreal row = std::max<qreal>(cover.width() - 2 * kInset, 0);
    // On a cover 110 wide the row is 100, so a progress of 42 gives a length of 42, while 1 is
    // raised to 4. A cover narrower than both insets has a row of 0 and still gets 4.
    const qreal length = std::max(std::min(*progress, 100.0) / 100.0 * row, kMinimumLength);
    return QRectF(cover.left() + kInset, cover.bottom() - kInset - kHeight, length, kHeight);
}

void paint(QPainter &painter, const QRectF &cover, std::optional<double> progress)
{
    const QRectF bar = capsule(cover, progress);
    if (bar.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CatalogTheme::accent());
    painter.drawRoundedRect(bar, kHeight / 2, kHeight / 2);
    painter.restore();
}

QString accessibleText(std::optional<double> progress)
{
    if (!drawn(progress))
        return {};
    const double capped = std::min(*progress, 100.0);
    return QString::number(qint64(std::round(capped))) + QStringLiteral(" percent");
}

} // namespace tobrin::CoverProgressHairline
