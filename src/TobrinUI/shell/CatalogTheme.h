#pragma once

#include <QColor>
#include <QFont>

class QPalette;

namespace tobrin {

// The catalogue's shared look: its tint, its accent colours and fonts, and the colours that
// follow the window's light or dark palette.
namespace CatalogTheme {

// The catalogue window's tint.
QColor accent();
QColor gold();
// The large serif title of the book page and dashboard, semibold.
QFont display();
// The smaller serif title, medium.
QFont displayTitle();
// Monospaced figures: 11 and 10 points, medium.
QFont mono();
QFont monoSmall();

// Colours of a light or dark palette.
bool isDark(const QPalette &palette);
// "#000000" dark, "#f5f3ef" light.
QColor background(const QPalette &palette);
// A settings group's box.
QColor surface(const QPalette &palette);
// A settings group's border.
QColor groupHairline(const QPalette &palette);

// `from` moved towards `to` by `t` (0 gives `from`, 1 gives `to`), channel by channel, opaque.
QColor mixed(const QColor &from, const QColor &to, qreal t);

} // namespace CatalogTheme

// The catalogue background and whether a palette is dark (CatalogTheme::background / isDark).
QColor catalogBackground(const QPalette &palette);
bool isDarkPalette(const QPalette &palette);

} // namespace tobrin
