#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QAbstractButton;
class QAbstractScrollArea;
class QObject;
class QPainter;
class QRectF;
class QStyleOptionViewItem;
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
// The same, for a look that `owner` keeps on `widget` and may change: calling again for the same
// owner and widget replaces the earlier `apply` (a pin that becomes pinned follows its new
// look only), and the following ends with `owner`.
void followPalette(QWidget *widget, QObject *owner, std::function<void()> apply);
// Paints the catalogue background of the appearance under `widget` (and under a scroll area's
// viewport) each time it paints, from the palette it has then. Item views inside it show the
// same colour behind their rows (showRowsOnBackground).
void paintBackground(QWidget *widget);
// An item view's rows on the colour of what holds it (the catalogue background), not on white.
void showRowsOnBackground(QWidget *view, QWidget *viewport);
// A scroll area that shows what is painted behind it: neither its viewport nor its content
// (which the scroll area fills when it takes it) fills a background. Called after setWidget.
void showThrough(QAbstractScrollArea *area);
// Whether what shows behind `widget` is a catalogue background painted by paintBackground (no
// widget between them fills its own).
bool isOnCatalogBackground(const QWidget *widget);
// A segment of a segmented control: while checked, in the highlight colours (checkedFace), as
// the style's own pressed shade is hardly darker than the other segments.
void markWhenChecked(QAbstractButton *button);
// The face of a checked segment: the palette's highlight, darkened as far as needed for its
// highlighted text to read 4.5:1 (the platform's own highlight is often lighter than that).
QColor checkedFace(const QPalette &palette);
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
// The green of "on this device": as text, 4.5:1 or more on a light or dark window
// and on the book page's tinted wash.
QColor success(const QPalette &palette);
// The green of a good state (connected) and the orange of a warning (server unreachable), for
// symbols on a light or dark palette: they stand out 3:1 from its window and its buttons.
QColor positive(const QPalette &palette);
QColor caution(const QPalette &palette);

// Keyboard focus. The ring stands out at least 3:1 from the window, the controls' faces and a
// checked segment's face of its palette; inside it runs a thin line of the palette's base
// colour, so that one of the two stands out from whatever the ring is drawn over.
QColor focusRing(const QPalette &palette);
// Draws the focus indicator just inside `area`, with corners of `radius`.
void paintFocusRing(QPainter &painter, const QRectF &area, qreal radius, const QPalette &palette);
// Whether `widget` should show that it has the keyboard focus: it has it, and its window was
// last moved through by keyboard (as the style decides for its own controls).
bool showsFocus(const QWidget *widget);
// The same for an item a view paints: it is the view's current item while the view has the focus.
bool showsFocus(const QStyleOptionViewItem &option);

// The contrast ratio of two opaque colours, from 1 to 21, as readability rules measure it.
double contrast(const QColor &first, const QColor &second);

// `from` moved towards `to` by `t` (0 gives `from`, 1 gives `to`), channel by channel, opaque.
QColor mixed(const QColor &from, const QColor &to, qreal t);

} // namespace CatalogTheme

// The catalogue background and whether a palette is dark (CatalogTheme::background / isDark).
QColor catalogBackground(const QPalette &palette);
bool isDarkPalette(const QPalette &palette);

} // namespace tobrin
