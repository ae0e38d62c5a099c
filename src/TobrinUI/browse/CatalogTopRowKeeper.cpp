#include "browse/CatalogTopRowKeeper.h"

#include "browse/CatalogBookListModel.h"
#include "browse/VisibleRangeDriver.h"
#include "store/CatalogStore.h"

#include <QAbstractItemView>

namespace tobrin {

CatalogTopRowKeeper::CatalogTopRowKeeper(CatalogStore &store, CatalogBookListModel &model,
                                         std::function<QAbstractItemView *()> shownView, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_model(model)
    , m_shownView(std::move(shownView))
{
    // Said before the presence it explains is published: the rows on screen are still the
    // whole list's when the switch to this device's books is announced.
    connect(&store, &CatalogStore::offlineOverlayActiveChanged, this, &CatalogTopRowKeeper::switched);
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogTopRowKeeper::bringBack);
    connect(&store, &CatalogStore::bookListReplaced, this, [this] {
        m_kept.reset();
        m_due = false;
    });
}

void CatalogTopRowKeeper::switched()
{
    if (!m_store)
        return;
    if (!m_store->offlineOverlayActive()) {
        m_due = m_kept.has_value();
        return;
    }
    m_due = false;
    // Switched again before the list came back: the place kept is still the one to return to.
    if (m_kept)
        return;
    QAbstractItemView *view = m_shownView();
    // Hidden behind a book page the list keeps its place too, to come back to it.
    const int row = view ? VisibleRangeDriver::firstRowInViewport(*view) : -1;
    if (const BookSummary *book = m_model.book(row))
        m_kept = book->id;
}

void CatalogTopRowKeeper::bringBack()
{
    if (!m_due || !m_kept || !m_store || m_store->offlineOverlayActive())
        return;
    // A book not listed (yet) waits for the rows that list it.
    const int row = m_model.row(*m_kept);
    QAbstractItemView *view = m_shownView();
    if (row < 0 || !view)
        return;
    view->scrollTo(m_model.index(row, 0), QAbstractItemView::PositionAtTop);
    m_kept.reset();
    m_due = false;
}

} // namespace tobrin
