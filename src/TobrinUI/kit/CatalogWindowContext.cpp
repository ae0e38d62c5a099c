/*
 * Holds the state that screens share within one window: a compact flag announced by a signal when
 * it changes, a callback that opens readers, and the provider of message boxes.
 */
#include "kit/CatalogWindowContext.h"

#include "kit/MessageBoxes.h"

namespace tobrin {

CatalogWindowContext::CatalogWindowContext(QObject *parent)
    : QObject(parent)
    , m_messageBoxes(MessageBoxes::standard())
{
}

void CatalogWindowContext::setCompactChrome(bool compact)
{
    if (compact == m_compactChrome)
        return;
    m_compactChrome = compact;
    Q_EMIT compactChromeChanged(compact);
}

void CatalogWindowContext::setMessageBoxes(std::shared_ptr<MessageBoxes> boxes)
{
    // A null pointer leaves the current boxes in place, because messageBoxes() dereferences the
    // member unchecked.
    if (boxes)
        m_messageBoxes = std::move(boxes);
}

void CatalogWindowContext::openReader(qint64 bookID) const
{
    if (m_readerOpener)
        m_readerOpener(bookID);
}

} // namespace tobrin
