#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tobrin {

// Where windows and popups go on the screen. Every size here is in the screen's own logical
// pixels, so the display scale is already taken into account.

// The free area (without panels and docks) of the screen that shows `widget` (the one with its
// centre; its window's when that is on none, the primary screen's when the window is on none
// either). Empty when there is no screen at all.
QRect availableScreenArea(const QWidget *widget);

// The room a window of its own may take in `area`: the frame the window manager adds is not
// known before the window shows, so a margin is left for it. Unbounded without a screen.
QSize roomForWindow(const QRect &area);

// `wantedTopLeft` moved just as far as it takes for a rectangle of `size` there to lie inside
// `area`; at `area`'s top or leading edge when it is larger than `area`.
QPoint keptInside(const QRect &area, QPoint wantedTopLeft, QSize size);

// Where a popup of `size` opens for `anchor`: `gap` below it and centred on it; shifted
// sideways when it would cross an edge of the screen that shows the anchor, and above the
// anchor when below it there is no room (on whichever side has more when neither has). Within
// `preferred` sideways as well, when that is given and the popup fits its width.
QPoint popupPosition(const QWidget *anchor, QSize size, int gap, const QRect &preferred = QRect());

// Shows `popup` at popupPosition() for `anchor`, and places it again once shown, as showing may
// settle its size.
void showPopupFor(QWidget *popup, const QWidget *anchor, int gap, const QRect &preferred = QRect());

// Shows `popup` at `wantedTopLeft`, moved as far as it takes to keep it whole on the screen that
// shows `near`.
void showPopupAt(QWidget *popup, const QWidget *near, QPoint wantedTopLeft);

// Makes `panel`, a window of its own, no larger than the room on the screen that shows `near`,
// and places it at `wantedTopLeft`, moved just as far as it takes to keep it whole there.
void placeOnScreen(QWidget *panel, const QWidget *near, QPoint wantedTopLeft);

// Sizes a new window at `wanted`, and its minimum at `minimum`, each no larger than the room on
// the screen it opens on.
void sizeWithinScreen(QWidget *window, QSize wanted, QSize minimum);

} // namespace tobrin
