/*
 * Fits a panel to a screen's free area, first its size and then its position, because the
 * position's limits depend on the final size. Without any screen the panel is only moved.
 */
#include "reader/ReaderPopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace tobrin {

void placeOnReaderScreen(QWidget *panel, const QWidget *readerWidget, QPoint wantedTopLeft)
{
    const QScreen *screen = readerWidget ? readerWidget->window()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        panel->move(wantedTopLeft);
        return;
    }
    const QRect available = screen->availableGeometry();
    // The frame the window manager adds is not known before the panel is shown; a small margin
    // stands in for it.
    constexpr int frameSlack = 8;
    const QSize room(std::max(1, available.width() - 2 * frameSlack), std::max(1, available.height() - 2 * frameSlack));
    QSize size = panel->size().boundedTo(room);
    // The minimum is lowered first, as resize() would not go below it.
    panel->setMinimumSize(panel->minimumSize().boundedTo(room));
    panel->resize(size);
    size = panel->size();
    // With a free area from 0 to 999, a panel 400 wide may start from 8 to 591. The inner max
    // keeps the upper limit from falling below the lower, which std::clamp requires.
    const int x = std::clamp(wantedTopLeft.x(), available.left() + frameSlack,
                             std::max(available.left() + frameSlack, available.right() - frameSlack - size.width()));
    const int y = std::clamp(wantedTopLeft.y(), available.top() + frameSlack,
                             std::max(available.top() + frameSlack, available.bottom() - frameSlack - size.height()));
    panel->move(x, y);
}

} // namespace tobrin
