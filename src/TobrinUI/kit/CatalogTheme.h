#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QAbstractButton;
class QWidget;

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

// Whether the window around `widget` is dark. Judged from its top-level window's palette, which
// the appearance setting (or the platform) gives: screens paint their own backgrounds, so their
// own palette says nothing about the appearance.
bool isDark(const QWidget *widget);
// Calls `apply` now and again whenever `widget`'s palette changes or it moves into another
// window, so that colours taken from the palette follow the appearance.
void followPalette(QWidget *widget, std::function<void()> apply);
// Fills `widget` with the catalogue background of its window's appearance, and keeps it so.
// Item views inside it show the same colour behind their rows.
void keepBackground(QWidget *widget);
// An item view's rows on the colour of what holds it (the catalogue background), not on white.
void showRowsOnBackground(QWidget *view, QWidget *viewport);
// A segment of a segmented control: while checked, in the highlight colours, as the style's
// own pressed shade is hardly darker than the other segments.
void markWhenChecked(QAbstractButton *button);
// The window's text colour, as an enabled widget shows it.
QColor primaryText(const QPalette &palette);
// Secondary text (captions, earlier breadcrumbs) of a palette, readable on its window and base.
QColor secondaryText(const QPalette &palette);
// The accent and the gold as text colours: darker on a light palette, lighter on a dark one,
// so that they stand out from the window 4.5:1.
QColor accentText(const QPalette &palette);
QColor goldText(const QPalette &palette);
// Gives `widget` the colour `colour` picks from its palette for `role`, and keeps it so as the
// appearance changes.
void tintText(QWidget *widget, QPalette::ColorRole role, QColor (*colour)(const QPalette &));
// The red of a destructive button's label and of error texts on a light or dark palette.
QColor destructive(const QPalette &palette);
// The green of a good state (connected) and the orange of a warning (server unreachable), for
// symbols on a light or dark palette: they stand out 3:1 from its window and its buttons.
QColor positive(const QPalette &palette);
QColor caution(const QPalette &palette);

// `from` moved towards `to` by `t` (0 gives `from`, 1 gives `to`), channel by channel, opaque.
QColor mixed(const QColor &from, const QColor &to, qreal t);

} // namespace CatalogTheme

// The catalogue background and whether a palette is dark (CatalogTheme::background / isDark).
QColor catalogBackground(const QPalette &palette);
bool isDarkPalette(const QPalette &palette);

} // namespace tobrin
