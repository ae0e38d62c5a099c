/*
 * Finds book grids through an event filter on the application, then waits for a shown grid to
 * signal that its covers are painted. The first signal writes the line, sets m_written and removes
 * the filter.
 */
#include "shell/StartupReport.h"

#include "browse/CatalogBookGrid.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tobrin {

StartupReport::StartupReport(std::FILE *out, QObject *parent)
    : QObject(parent)
    , m_out(out)
{
    QCoreApplication::instance()->installEventFilter(this);
}

StartupReport::~StartupReport() = default;

bool StartupReport::requested()
{
    return qgetenv(kVariable) == "1";
}

bool StartupReport::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && !m_written) {
        if (auto *grid = qobject_cast<CatalogBookGrid *>(watched)) {
            connect(grid, &CatalogBookGrid::paintedWithCovers, this, [this, grid] {
                // Several grids may be connected, and one shown repeatedly is connected each time,
                // so later signals must be turned away here.
                if (m_written)
                    return;
                m_written = true;
                QCoreApplication::instance()->removeEventFilter(this);
                const QSize size = grid->window()->size();
                std::fprintf(m_out, "tobrin: grid painted with covers; window %dx%d\n", size.width(), size.height());
                std::fflush(m_out);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tobrin
