#pragma once

#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tobrin {

// The reading-progress bar laid over the bottom edge of a cover: a 3-high capsule in the accent
// colour, inset 5 from the sides and the bottom, as long as the progress (percent, capped at
// 100) of the inset width and never shorter than 4. No progress, a progress at or below 0, or
// one that is not a finite number draws nothing.
namespace CoverProgressHairline {

inline constexpr qreal kHeight = 3;
inline constexpr qreal kInset = 5;
inline constexpr qreal kMinimumLength = 4;

// Where the capsule goes over `cover`; empty when nothing is drawn.
QRectF capsule(const QRectF &cover, std::optional<double> progress);
void paint(QPainter &painter, const QRectF &cover, std::optional<double> progress);
// "42 percent" (capped at 100, halves away from zero); empty when nothing is drawn.
QString accessibleText(std::optional<double> progress);

} // namespace CoverProgressHairline

} // namespace tobrin
