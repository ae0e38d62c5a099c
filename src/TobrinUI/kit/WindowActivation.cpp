/*
 * Clears only the minimised bit, so a maximised window stays maximised; a null window is ignored.
 */
#include "kit/WindowActivation.h"

#include <QWidget>

namespace tobrin {

void bringToFront(QWidget *window)
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace tobrin
