/*
 * Finds where a window, panel or popup fits on the screen and puts it there. Placement starts from
 * the free area of the screen that shows a reference widget, and keptInside() moves the wanted
 * position into it. Popups keep their size and are checked again once shown, while panels and new
 * windows are also shrunk to the room there is. An empty area, as when there is no screen, lifts
 * the limits.
 */
#include "kit/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tobrin {

namespace {

// Room left around a window of its own for the borders and title bar the window manager adds.
constexpr int frameSlack = 8;
constexpr int titleBarSlack = 32;

const QScreen *screenOf(const QWidget *widget)
{
    const QScreen *screen = nullptr;
    if (widget) {
        // The screen that shows the widget itself: a window across two screens belongs to the
        // one with its centre, while a button near its edge may show on the other. Its
        // window's screen where the widget's centre is on none (a gap between screens).
        screen = QGuiApplication::screenAt(widget->mapToGlobal(widget->rect().center()));
        if (!screen)
            screen = widget->window()->screen();
    }
    // The primary screen can be null too, so callers have to check the result.
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QRect availableScreenArea(const QWidget *widget)
{
    const QScreen *screen = screenOf(widget);
    return screen ? screen->availableGeometry() : QRect();
}

QSize roomForWindow(const QRect &area)
{
    if (area.isEmpty())
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // An area of 1920 × 1040 leaves 1904 × 1000; a tiny one still leaves at least 1 × 1.
    return QSize(std::max(1, area.width() - 2 * frameSlack), std::max(1, area.height() - frameSlack - titleBarSlack));
}

QPoint keptInside(const QRect &area, QPoint wantedTopLeft, QSize size)
{
    if (area.isEmpty())
        return wantedTopLeft;
    // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 1919, a 300
    // wide rectangle wanted at 1700 moves to 1620. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp requires.
    const int x = std::clamp(wantedTopLeft.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y = std::clamp(wantedTopLeft.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return QPoint(x, y);
}

QPoint popupPosition(const QWidget *anchor, QSize size, int gap, const QRect &preferred)
{
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    int x = button.left() + button.width() / 2 - size.width() / 2;
    // Skipped for a popup wider than `preferred`, whose clamp bounds would be reversed.
    if (preferred.isValid() && size.width() <= preferred.width())
        x = std::clamp(x, preferred.left(), preferred.right() + 1 - size.width());
    const QRect area = availableScreenArea(anchor);
    if (area.isEmpty())
        return QPoint(x, button.bottom() + 1 + gap);
    const int roomBelow = area.bottom() + 1 - (button.bottom() + 1 + gap);
    const int roomAbove = button.top() - gap - area.top();
    // If the free area ends at 1040, the anchor at 900 and the gap is 4, there are 136 pixels
    // below; a 200 tall popup goes above only if there are more than 136 there.
    const bool above = roomBelow < size.height() && roomAbove > roomBelow;
    const int y = above ? button.top() - gap - size.height() : button.bottom() + 1 + gap;
    // When neither side has enough room, this may push the popup over its anchor.
    return keptInside(area, QPoint(x, y), size);
}

void showPopupFor(QWidget *popup, const QWidget *anchor, int gap, const QRect &preferred)
{
    popup->move(popupPosition(anchor, popup->frameGeometry().size(), gap, preferred));
    popup->show();
    // Worked out again from the anchor, because a different height can also change the side the
    // popup opens on.
    if (const QPoint settled = popupPosition(anchor, popup->frameGeometry().size(), gap, preferred);
        settled != popup->pos())
        popup->move(settled);
}

void showPopupAt(QWidget *popup, const QWidget *near, QPoint wantedTopLeft)
{
    const QRect area = availableScreenArea(near);
    popup->move(keptInside(area, wantedTopLeft, popup->frameGeometry().size()));
    popup->show();
    // Starts from where the popup now is, so it moves only if its settled size crosses an edge.
    if (const QPoint settled = keptInside(area, popup->pos(), popup->frameGeometry().size()); settled != popup->pos())
        popup->move(settled);
}

void placeOnScreen(QWidget *panel, const QWidget *near, QPoint wantedTopLeft)
{
    const QRect available = availableScreenArea(near);
    if (available.isEmpty()) {
        panel->move(wantedTopLeft);
        return;
    }
    const QRect area = available.adjusted(frameSlack, frameSlack, -frameSlack, -frameSlack);
    const QSize room(std::max(1, area.width()), std::max(1, area.height()));
    // The minimum is lowered first, as resize() cannot go below it.
    panel->setMinimumSize(panel->minimumSize().boundedTo(room));
    panel->resize(panel->size().boundedTo(room));
    panel->move(keptInside(area, wantedTopLeft, panel->size()));
}

void sizeWithinScreen(QWidget *window, QSize wanted, QSize minimum)
{
    const QRect area = availableScreenArea(window);
    const QSize room = roomForWindow(area);
    window->setMinimumSize(minimum.boundedTo(room));
    window->resize(wanted.boundedTo(room));
}

} // namespace tobrin
