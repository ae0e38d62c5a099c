/*
 * Emits shown() when a watched row comes into view, and not again while it stays there. Scrolling,
 * model changes and events of the view schedule a check, which compares the keys of the rows now
 * visible with those of the check before.
 */
#include "browse/CatalogIndexRowWatcher.h"

#include <QEvent>
#include <QScrollBar>

namespace tobrin {

// The callback is run at each check, so it may return different rows each time. The role must give
// keys that tell those rows apart.
CatalogIndexRowWatcher::CatalogIndexRowWatcher(QAbstractItemView &view, std::function<QModelIndexList()> watched,
                                               int keyRole)
    : QObject(&view)
    , m_view(&view)
    , m_watched(std::move(watched))
    , m_keyRole(keyRole)
{
    // With no delay, several triggers in one turn of the event loop become one check after them.
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &CatalogIndexRowWatcher::checkNow);
    connect(view.verticalScrollBar(), &QScrollBar::valueChanged, this, &CatalogIndexRowWatcher::schedule);
    view.installEventFilter(this);
    view.viewport()->installEventFilter(this);
    if (QAbstractItemModel *model = view.model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &CatalogIndexRowWatcher::schedule);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &CatalogIndexRowWatcher::schedule);
        connect(model, &QAbstractItemModel::modelReset, this, &CatalogIndexRowWatcher::schedule);
        connect(model, &QAbstractItemModel::layoutChanged, this, &CatalogIndexRowWatcher::schedule);
    }
    schedule();
}

void CatalogIndexRowWatcher::schedule()
{
    m_timer.start();
}

bool CatalogIndexRowWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        schedule();
        break;
    case QEvent::Hide:
        // Shown again later counts as coming into view again.
        m_onScreen.clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CatalogIndexRowWatcher::checkNow()
{
    m_timer.stop();
    if (!m_view || !m_view->isVisible())
        return;
    const QRect area = m_view->viewport()->rect();
    QSet<QString> onScreen;
    QModelIndexList appeared;
    for (const QModelIndex &index : m_watched()) {
        if (!index.isValid())
            continue;
        const QRect rect = m_view->visualRect(index);
        // Rows the view gives no rectangle, or one outside the viewport, count as not on screen.
        if (!rect.isValid() || !rect.intersects(area))
            continue;
        const QString key = index.data(m_keyRole).toString();
        onScreen.insert(key);
        if (!m_onScreen.contains(key))
            appeared << index;
    }
    // Replaced before the signals go out, so a check started by a receiver does not report the
    // same rows again. Rows that left are dropped and are reported when they return.
    m_onScreen = onScreen;
    // A receiver may delete the view, and this object with it as its child; the guarded pointer
    // then ends the loop before any member is touched.
    const QPointer<CatalogIndexRowWatcher> self(this);
    for (const QModelIndex &index : appeared) {
        Q_EMIT shown(index);
        if (!self)
            return;
    }
}

} // namespace tobrin
