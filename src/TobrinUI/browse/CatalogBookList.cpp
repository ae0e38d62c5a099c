/*
 * Shows the store's books in a table and turns clicks, Return and menu requests on a row into
 * calls to the store and signals carrying the book's id. The nested View catches key, menu and
 * focus events; Return and a click both end in open, which goes to the store before it emits
 * activated. The shared image cache announces finished and fading covers by book id, and the list
 * looks up the row and repaints its cover cell.
 */
#include "browse/CatalogBookList.h"

#include "browse/CatalogBookListModel.h"
#include "browse/CatalogBookRowDelegate.h"
#include "browse/CatalogBookViewInput.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "store/CatalogStore.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

// Nested in CatalogBookList so that it can reach the list's private open and m_model.
class CatalogBookList::View : public QTableView {
public:
    explicit View(CatalogBookList &list)
        : QTableView(&list)
        , m_list(list)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // A key the helper does not take goes on to QTableView, which moves the current row with
        // the arrows.
        if (!openCurrentOnReturn(*this, event, [this](const QModelIndex &index) { m_list.open(index); }))
            QTableView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const auto [index, at] = contextMenuTarget(*this, event);
        // Accepted before the book is looked up, so a request over an empty area ends here instead
        // of passing to the parent widget.
        event->accept();
        if (const BookSummary *book = m_list.m_model.book(index))
            Q_EMIT m_list.contextMenuRequested(book->id, at);
    }

    // The current row is marked across its width while the list has the focus: both rows
    // change with it, not only the cells the view repaints by itself.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override
    {
        QTableView::currentChanged(current, previous);
        viewport()->update();
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QTableView::focusInEvent(event);
        // The base class need not repaint the whole row for a focus change, and the mark spans
        // every column.
        viewport()->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QTableView::focusOutEvent(event);
        viewport()->update();
    }

private:
    CatalogBookList &m_list;
};

CatalogBookList::CatalogBookList(CatalogStore &store, CatalogBookListModel &model, CatalogCoverImages &images,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new View(*this);
    m_view->setObjectName(QStringLiteral("bookList"));
    m_view->setAccessibleName(QStringLiteral("Books"));
    // Set before the header is configured: the header has no sections until there is a model, and
    // the resize modes and widths given per column below need them.
    m_view->setModel(&model);
    m_view->setItemDelegate(new CatalogBookRowDelegate(&images, m_view));
    // A click opens the book; nothing is ever left selected.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A row is one book: Tab leaves the list, as it leaves the grid, instead of going cell by cell.
    m_view->setTabKeyNavigation(false);
    m_view->setSortingEnabled(false);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideRight);
    m_view->setAlternatingRowColors(false);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setFrameShape(QFrame::NoFrame);
    CatalogTheme::showRowsOnBackground(m_view, m_view->viewport());
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // With fixed sections each row gets this height without its contents being measured, which
    // leaves 8 pixels besides a cover 51 high.
    m_view->verticalHeader()->setDefaultSectionSize(kRowHeight);

    QHeaderView *header = m_view->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Also the least width to which the Author and Status columns can be dragged.
    header->setMinimumSectionSize(48);
    header->setSectionResizeMode(CatalogBookListModel::CoverColumn, QHeaderView::Fixed);
    // Wide enough that its header stands apart from "Title" beside it, not only the cover.
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // For example, a header text 38 wide with a margin of 4 gives 38 + 16 + 12 = 66, which is
    // used; a text 15 wide gives 43, and the minimum of 48 wins.
    const int coverHeader = header->fontMetrics().horizontalAdvance(
                                m_model.headerData(CatalogBookListModel::CoverColumn, Qt::Horizontal).toString()) +
        4 * headerMargin + 12;
    header->resizeSection(CatalogBookListModel::CoverColumn, std::max(48, coverHeader));
    // Title takes what the other columns leave: in a viewport 800 wide with a cover column of 66,
    // that is 800 - 66 - 200 - 110 - 75 = 349. Dragging Author or Status wider narrows it.
    header->setSectionResizeMode(CatalogBookListModel::TitleColumn, QHeaderView::Stretch);
    header->resizeSection(CatalogBookListModel::TitleColumn, 280);
    header->setSectionResizeMode(CatalogBookListModel::AuthorColumn, QHeaderView::Interactive);
    header->resizeSection(CatalogBookListModel::AuthorColumn, 200);
    header->setSectionResizeMode(CatalogBookListModel::StatusColumn, QHeaderView::Interactive);
    header->resizeSection(CatalogBookListModel::StatusColumn, 110);
    header->setSectionResizeMode(CatalogBookListModel::FormatColumn, QHeaderView::Fixed);
    header->resizeSection(CatalogBookListModel::FormatColumn, 75);
    // Title alone absorbs spare width; a stretched last section would not keep Format at its 75.
    header->setStretchLastSection(false);
    layout->addWidget(m_view);

    m_driver = new VisibleRangeDriver(*m_view, store, CatalogBookListModel::BookIDRole,
                                      CatalogBookListModel::CoverRevisionRole);

    connect(m_view, &QAbstractItemView::clicked, this, &CatalogBookList::open);
    // Another query's books start at the top, not where the last list was left.
    connect(&store, &CatalogStore::bookListReplaced, m_view, &QAbstractItemView::scrollToTop);
    // The view is the context object, so the connection ends with it even if the image cache lives
    // on.
    connect(&images, &CatalogCoverImages::imageReady, m_view, [this](qint64 bookID) {
        // The row is looked up when the image arrives, since the book may have moved or left the
        // model by then; a negative row means there is nothing to repaint.
        const int row = m_model.row(bookID);
        if (row >= 0)
            m_view->update(m_model.index(row, CatalogBookListModel::CoverColumn));
    });
    // Only the cells whose covers fade in change with a frame of the fade.
    connect(&images, &CatalogCoverImages::fadeFrame, m_view, [this, images = &images] {
        // Rows are looked up again for each frame because the list can change during a fade.
        for (const qint64 bookID : images->fadingBookIDs()) {
            const int row = m_model.row(bookID);
            if (row >= 0)
                m_view->update(m_model.index(row, CatalogBookListModel::CoverColumn));
        }
    });
}

CatalogBookList::~CatalogBookList() = default;

// Defined here because turning a View pointer into a QTableView pointer needs the complete class,
// which the header only declares.
QTableView *CatalogBookList::view() const
{
    return m_view;
}

void CatalogBookList::open(const QModelIndex &index)
{
    const BookSummary *book = m_model.book(index);
    // An index without a book does nothing, and neither does a click after the store is gone: the
    // QPointer is null by then.
    if (!book || !m_store)
        return;
    const BookSummary chosen = *book; // opening may change the list under the pointer
    // Clears the selection but not the current index, so the arrows carry on from the current row.
    m_view->clearSelection();
    m_store->openBook(chosen);
    // Emitted last, so a receiver runs after the store has been told to open the book.
    Q_EMIT activated(chosen.id);
}

} // namespace tobrin
