/*
 * Holds a window's compact flag, announced only when its value changes, and passes book IDs to the
 * reader opener, doing nothing when none is set.
 */
#include "shell/CatalogWindowContext.h"

namespace tobrin {

CatalogWindowContext::CatalogWindowContext(QObject *parent)
    : QObject(parent)
{
}

void CatalogWindowContext::setCompactChrome(bool compact)
{
    if (compact == m_compactChrome)
        return;
    m_compactChrome = compact;
    Q_EMIT compactChromeChanged(compact);
}

void CatalogWindowContext::openReader(qint64 bookID) const
{
    if (m_readerOpener)
        m_readerOpener(bookID);
}

} // namespace tobrin
