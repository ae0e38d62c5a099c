#include "browse/CatalogBookGrid.h"

#include "browse/CatalogBookListModel.h"
#include "browse/CatalogBookPosterDelegate.h"
#include "browse/CatalogBookViewInput.h"
#include "browse/VisibleRangeDriver.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "store/CatalogStore.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

// Room left of the first column and right of the last, besides the 20 each cell keeps left of
// its cover: 24 on both sides in all.
constexpr int kLeadingMargin = 24 - CatalogBookPosterDelegate::kColumnSpacing;
constexpr int kTrailingMargin = 24;
constexpr int kBottomPadding = 24;
constexpr qint64 kLiftMilliseconds = 160;

} // namespace

// The list view with the grid's margins and the keyboard's menu key mapped to the current cell.
class CatalogBookGrid::View : public QListView {
public:
    explicit View(CatalogBookGrid &grid)
        : QListView(&grid)
        , m_grid(grid)
    {
    }

    // One pixel of slack on the right: the view wraps a cell that would end on the viewport's
    // last pixel, and the fitted cells fill the width exactly.
    void setMargins(int bottom)
    {
        const QMargins margins(kLeadingMargin, 0, kTrailingMargin - 1, bottom);
        if (margins != viewportMargins())
            setViewportMargins(margins);
    }
    void relayoutItems() { scheduleDelayedItemsLayout(); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QListView::paintEvent(event);
        const QList<int> &rows = m_grid.m_driver->visibleRows();
        const bool covered = !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [this](int row) {
            const BookSummary *book = m_grid.m_model.book(row);
            return book && m_grid.m_delegate->paintedCover(book->id);
        });
        if (covered)
            Q_EMIT m_grid.paintedWithCovers();
    }

    bool viewportEvent(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
            m_grid.m_pointer = static_cast<QMouseEvent *>(event)->position().toPoint();
            m_grid.refreshHovered();
            break;
        case QEvent::HoverMove:
            m_grid.m_pointer = static_cast<QHoverEvent *>(event)->position().toPoint();
            m_grid.refreshHovered();
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            m_grid.m_pointer.reset();
            m_grid.refreshHovered();
            break;
        default:
            break;
        }
        return QListView::viewportEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (!openCurrentOnReturn(*this, event, [this](const QModelIndex &index) { m_grid.open(index); }))
            QListView::keyPressEvent(event);
    }

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        const QModelIndex moved = QListView::moveCursor(action, modifiers);
        // Less than a screen from the end, the list finds no cell a screen further down and
        // stays put, short of the last row: Page Down goes on to the last book instead.
        const int last = model() ? model()->rowCount() - 1 : -1;
        if (action == MovePageDown && last >= 0 && (!moved.isValid() || moved.row() <= currentIndex().row()))
            return model()->index(last, 0);
        return moved;
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const auto [index, at] = contextMenuTarget(*this, event);
        const BookSummary *book = m_grid.m_model.book(index);
        if (!book)
            return;
        event->accept();
        Q_EMIT m_grid.contextMenuRequested(book->id, at);
    }

private:
    CatalogBookGrid &m_grid;
};

CatalogBookGrid::CatalogBookGrid(CatalogStore &store, CatalogBookListModel &model, CatalogCoverImages &images,
                                 QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new View(*this);
    m_view->setObjectName(QStringLiteral("bookGrid"));
    m_view->setAccessibleName(QStringLiteral("Books"));
    m_view->setViewMode(QListView::IconMode);
    m_view->setFlow(QListView::LeftToRight);
    m_view->setWrapping(true);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setMovement(QListView::Static);
    m_view->setUniformItemSizes(true);
    m_view->setSpacing(0);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFrameShape(QFrame::NoFrame);
    // The margins around the viewport belong to the view, not the viewport: filled like it, so
    // the grid reads as one surface up to the scroll bar and the window's bottom edge.
    CatalogTheme::showRowsOnBackground(m_view, m_view->viewport());
    m_view->setMouseTracking(true);
    m_view->viewport()->setAttribute(Qt::WA_Hover);
    m_view->setTextElideMode(Qt::ElideRight);
    m_delegate = new CatalogBookPosterDelegate(&images, this);
    m_view->setItemDelegate(m_delegate);
    m_view->setModel(&model);
    m_view->setMargins(0);
    layout->addWidget(m_view);

    m_loadingMore = new CatalogBusyIndicator(QStringLiteral("Loading more books"), this);
    m_loadingMore->setObjectName(QStringLiteral("loadingMoreIndicator"));
    m_loadingMore->setFixedSize(120, 6);
    m_loadingMore->hide();

    m_driver = new VisibleRangeDriver(*m_view, store, CatalogBookListModel::BookIDRole,
                                      CatalogBookListModel::CoverRevisionRole);

    connect(m_view, &QAbstractItemView::clicked, this, &CatalogBookGrid::open);
    connect(&images, &CatalogCoverImages::imageReady, m_view, [this](qint64 bookID) {
        const int row = m_model.row(bookID);
        if (row >= 0)
            m_view->update(m_model.index(row, 0));
    });
    // Only the cells whose covers fade in change with a frame of the fade. They are marked as one
    // rectangle: the list view paints the cells under the bounding rectangle of what it is given
    // anyway, and a region of many small rectangles costs more to keep and to scroll than it saves.
    connect(&images, &CatalogCoverImages::fadeFrame, m_view, [this, images = &images] {
        QRect fading;
        const QRect shown = m_view->viewport()->rect();
        for (const qint64 bookID : images->fadingBookIDs()) {
            const int row = m_model.row(bookID);
            if (row < 0)
                continue;
            const QRect cell = m_view->visualRect(m_model.index(row, 0));
            if (cell.intersects(shown))
                fading |= cell;
        }
        if (!fading.isEmpty())
            m_view->viewport()->update(fading);
    });
    // The lift follows the pointer; scrolling moves covers under a pointer that stays still.
    m_liftTimer = new QTimer(this);
    m_liftTimer->setInterval(16);
    connect(m_liftTimer, &QTimer::timeout, this, &CatalogBookGrid::stepLifts);
    m_liftClock.start();
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &CatalogBookGrid::refreshHovered);
    // Rows that go take their lifts along: a book coming back starts at rest.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        m_hovered.reset();
        m_liftMotions.clear();
        m_delegate->clearLifts();
        m_liftTimer->stop();
    });
    // Other books under the pointer once the view has laid the changed rows out: one look
    // however many changes come together.
    auto *hoverRefresh = new QTimer(this);
    hoverRefresh->setSingleShot(true);
    hoverRefresh->setInterval(0);
    connect(hoverRefresh, &QTimer::timeout, this, &CatalogBookGrid::refreshHovered);
    const auto refreshLater = [this, hoverRefresh] {
        if (m_pointer)
            hoverRefresh->start();
    };
    connect(&model, &QAbstractItemModel::modelReset, this, refreshLater);
    connect(&model, &QAbstractItemModel::layoutChanged, this, refreshLater);
    connect(&model, &QAbstractItemModel::rowsInserted, this, refreshLater);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, refreshLater);
    connect(&model, &QAbstractItemModel::dataChanged, this, refreshLater);
    connect(&store, &CatalogStoreState::loadingMoreChanged, this, &CatalogBookGrid::placeIndicator);
    connect(&store, &CatalogStoreState::hasNextPageChanged, this, &CatalogBookGrid::placeIndicator);
    connect(&store, &CatalogStoreState::appliedSearchChanged, this, &CatalogBookGrid::relayout);
    // Another query's books start at the top, not where the last list was left.
    connect(&store, &CatalogStore::bookListReplaced, m_view, &QAbstractItemView::scrollToTop);
    relayout();
    placeIndicator();
}

CatalogBookGrid::~CatalogBookGrid() = default;

QListView *CatalogBookGrid::view() const
{
    return m_view;
}

void CatalogBookGrid::setCoverWidth(double preferredWidth)
{
    if (preferredWidth == m_preferredWidth)
        return;
    m_preferredWidth = preferredWidth;
    relayout();
}

void CatalogBookGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    placeIndicator();
}

void CatalogBookGrid::relayout()
{
    // The offered width is the grid's less its scroll bar, which is always shown so that it
    // cannot change the width it depends on.
    const int scrollBar = m_view->verticalScrollBar()->sizeHint().width();
    const double offered = width() - scrollBar;
    const CatalogCoverGridLayout fitted(offered - 48, CatalogBookPosterDelegate::kColumnSpacing, m_preferredWidth);
    const bool searching = m_store && !m_store->appliedSearch().isEmpty();
    m_layout = fitted;
    m_delegate->setCoverWidth(fitted.coverWidth);
    m_delegate->setShowsMatchLine(searching);
    m_view->relayoutItems();
}

void CatalogBookGrid::placeIndicator()
{
    const bool loading = m_store && m_store->loadingMore();
    // The room for the indicator stays while further pages exist: changing the viewport's
    // margins resizes and repaints the whole viewport, twice for every page otherwise.
    const bool roomForIndicator = loading || (m_store && m_store->hasNextPage());
    m_view->setMargins(roomForIndicator ? m_loadingMore->height() + kBottomPadding : 0);
    m_loadingMore->setVisible(loading);
    if (loading) {
        m_loadingMore->move((width() - m_loadingMore->width()) / 2,
                            height() - kBottomPadding - m_loadingMore->height());
        m_loadingMore->raise();
    }
}

std::optional<qint64> CatalogBookGrid::coverAt(QPoint position) const
{
    const QModelIndex index = m_view->indexAt(position);
    const BookSummary *book = m_model.book(index);
    if (!book || !m_delegate->coverRect(m_view->visualRect(index)).contains(position))
        return std::nullopt;
    return book->id;
}

void CatalogBookGrid::refreshHovered()
{
    setHovered(m_pointer ? coverAt(*m_pointer) : std::nullopt);
}

void CatalogBookGrid::setHovered(std::optional<qint64> bookID)
{
    if (bookID == m_hovered)
        return;
    const qint64 now = m_liftClock.elapsed();
    const auto moveTo = [&](qint64 id, qreal target) {
        m_liftMotions.insert(id, LiftMotion{m_delegate->lift(id), target, now});
    };
    if (m_hovered)
        moveTo(*m_hovered, 0);
    if (bookID)
        moveTo(*bookID, 1);
    m_hovered = bookID;
    if (!m_liftTimer->isActive())
        m_liftTimer->start();
}

void CatalogBookGrid::stepLifts()
{
    static const QEasingCurve easeOut(QEasingCurve::OutCubic);
    const qint64 now = m_liftClock.elapsed();
    for (auto motion = m_liftMotions.begin(); motion != m_liftMotions.end();) {
        const qreal progress = std::clamp(qreal(now - motion->startedAt) / kLiftMilliseconds, 0.0, 1.0);
        const qint64 bookID = motion.key();
        m_delegate->setLift(bookID, motion->from + (motion->to - motion->from) * easeOut.valueForProgress(progress));
        const int row = m_model.row(bookID);
        if (row >= 0)
            m_view->viewport()->update(m_delegate->liftedArea(m_view->visualRect(m_model.index(row, 0))));
        motion = progress >= 1 ? m_liftMotions.erase(motion) : std::next(motion);
    }
    if (m_liftMotions.isEmpty())
        m_liftTimer->stop();
}

void CatalogBookGrid::open(const QModelIndex &index)
{
    const BookSummary *book = m_model.book(index);
    if (!book || !m_store)
        return;
    const BookSummary chosen = *book; // opening may change the list under the pointer
    m_store->openBook(chosen);
    Q_EMIT activated(chosen.id);
}

} // namespace tobrin
