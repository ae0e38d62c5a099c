/*
 * Keeps at most one live window per book ID, made on demand by the factory and tracked through
 * QPointer, so a window destroyed elsewhere reads as null instead of dangling. Its destroyed
 * signal then drops the entry.
 */
#include "ReaderWindows.h"

#include "kit/WindowActivation.h"

#include <QWidget>

#include <algorithm>
#include <utility>

namespace tobrin {

ReaderWindows::ReaderWindows(Factory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
}

ReaderWindows::~ReaderWindows()
{
    // Emptied first, so the destroyed handlers run by these deletes find no entry and leave the
    // iterated hash alone.
    const QHash<qint64, QPointer<QWidget>> windows = std::exchange(m_windows, {});
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
}

QWidget *ReaderWindows::openOrRaise(qint64 bookID)
{
    if (QWidget *existing = window(bookID)) {
        bringToFront(existing);
        return existing;
    }
    m_windows.remove(bookID);
    QWidget *made = m_factory ? m_factory(bookID) : nullptr;
    if (!made)
        return nullptr;
    m_windows.insert(bookID, made);
    // Forget the window as soon as it goes; a later window of the same book is another entry.
    connect(made, &QObject::destroyed, this, [this, bookID, made] {
        const auto found = m_windows.constFind(bookID);
        // The QPointer is already null when destroyed is emitted; a newer window under the same ID
        // is neither null nor made, so it stays.
        if (found != m_windows.cend() && (found->isNull() || found->data() == made))
            m_windows.remove(bookID);
    });
    bringToFront(made);
    return made;
}

QWidget *ReaderWindows::window(qint64 bookID) const
{
    return m_windows.value(bookID).data();
}

QList<qint64> ReaderWindows::openBookIDs() const
{
    QList<qint64> ids;
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (!it->isNull())
            ids.append(it.key());
    }
    // QHash iterates in no fixed order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ReaderWindows::closeAll()
{
    // Iterates a copy, since a window deleted on close removes itself from m_windows.
    const QHash<qint64, QPointer<QWidget>> windows = m_windows;
    for (const QPointer<QWidget> &window : windows) {
        if (window)
            window->close();
    }
}

} // namespace tobrin
