/*
 * Shows the store's series in two views over one model: a wrapping grid of cards and a tree whose
 * series rows expand to their books. Paging runs in a circle: a row watcher reports a last row
 * coming on screen, rowShown asks the store for more, and the rows that arrive raise model
 * signals, which refresh the item count and the spinners. A click and Return share one handler in
 * each view, but the grid opens a series where the tree expands it. Card size depends on the
 * grid's width and the preferred cover width, so refitGrid runs when either changes.
 */
#include "browse/CatalogSeriesIndexView.h"

#include "browse/CatalogIndexCoverRequests.h"
#include "browse/CatalogIndexRowWatcher.h"
#include "browse/CatalogSeriesCard.h"
#include "browse/CatalogSeriesIndexModel.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QKeyEvent>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tobrin {

namespace {

// The grid's padding minus the half spacing each cell keeps around its card.
constexpr int kGridPadding = 24;
// 24 - 20 / 2 = 14 at the sides and 24 - 22 / 2 = 13 above and below. The missing 10 and 11 come
// from the cells, which are one whole spacing larger than their cards.
constexpr int kHorizontalMargin = kGridPadding - CatalogSeriesIndexView::kGridSpacing / 2;
constexpr int kVerticalMargin = kGridPadding - CatalogSeriesIndexView::kRowSpacing / 2;

// A view that reports Return on its current row and its own resizes.
template<typename View>
class ActivatingView : public View {
public:
    // Callbacks in place of signals, as moc does not support Q_OBJECT in a class template. Either
    // may stay unset: Return then goes to the base view, and a resize does the base view's work
    // alone.
    std::function<void(const QModelIndex &)> onReturn;
    std::function<void()> onResize;

    // setViewportMargins is protected in QAbstractScrollArea, so a subclass has to offer it. The
    // margins are taken off the viewport's size, which is why refitGrid adds them back.
    void setMargins(int horizontal, int vertical)
    {
        this->setViewportMargins(horizontal, vertical, horizontal, vertical);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return with a current row ends here, so the base view does not act on the same key as
        // well. Without a current row it goes on to the base view like other keys.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && this->currentIndex().isValid() &&
            onReturn) {
            event->accept();
            onReturn(this->currentIndex());
            return;
        }
        View::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        View::resizeEvent(event);
        if (onResize)
            onResize();
    }
};

} // namespace

// The order counts: the images and the model come before the delegates and views that take them,
// and the first refit comes last, when the grid and its card delegate exist.
CatalogSeriesIndexView::CatalogSeriesIndexView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent)
    : CatalogIndexFrame(store, context, QStringLiteral("Series"), parent)
{
    setLoadingLabel(QStringLiteral("Loading series…"));
    setEmptyState(QStringLiteral("No series"), QStringLiteral("rectangle.stack.fill"));
    setFailureTitle(QStringLiteral("Could not load series"));
    m_images = new CatalogCoverImages(store, CatalogCoverImages::kDefaultByteLimit, this);
    m_model = new CatalogSeriesIndexModel(store, this);

    // The grid of cards.
    auto *grid = new ActivatingView<QListView>;
    m_grid = grid;
    m_grid->setObjectName(QStringLiteral("seriesGrid"));
    m_grid->setAccessibleName(QStringLiteral("Series"));
    m_card = new CatalogSeriesCard(m_images, m_grid);
    m_grid->setItemDelegate(m_card);
    m_grid->setModel(m_model);
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setMovement(QListView::Static);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setUniformItemSizes(true);
    m_grid->setSpacing(0);
    m_grid->setFrameShape(QFrame::NoFrame);
    CatalogTheme::showRowsOnBackground(m_grid, m_grid->viewport());
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // With the bar always present, rows growing past the view's height do not change the
    // viewport's width, so loading a page cannot set off a refit by itself.
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->verticalScrollBar()->setSingleStep(24);
    grid->setMargins(kHorizontalMargin, kVerticalMargin);
    grid->onReturn = [this](const QModelIndex &index) { openSeries(index); };
    grid->onResize = [this] { refitGrid(); };
    connect(m_grid, &QAbstractItemView::clicked, this, &CatalogSeriesIndexView::openSeries);

    m_gridSpinner = new QProgressBar;
    m_gridSpinner->setObjectName(QStringLiteral("indexGridSpinner"));
    // An empty range turns the bar into a busy indicator.
    m_gridSpinner->setRange(0, 0);
    m_gridSpinner->setTextVisible(false);
    m_gridSpinner->setMaximumWidth(120);
    m_gridSpinner->hide();
    auto *gridPage = new QWidget;
    auto *gridLayout = new QVBoxLayout(gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(m_grid, 1);
    gridLayout->addWidget(m_gridSpinner, 0, Qt::AlignHCenter);
    gridPage->setFocusProxy(m_grid);

    // The list of expandable rows.
    auto *tree = new ActivatingView<QTreeView>;
    m_tree = tree;
    m_tree->setObjectName(QStringLiteral("seriesList"));
    m_tree->setAccessibleName(QStringLiteral("Series"));
    m_tree->setItemDelegate(new CatalogSeriesRowDelegate(m_images, m_tree));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(false);
    // A click already toggles the row through activateRow; the view's own double-click toggle
    // would work against it.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setAnimated(false);
    m_tree->setFrameShape(QFrame::NoFrame);
    CatalogTheme::showRowsOnBackground(m_tree, m_tree->viewport());
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setMargins(12, 8);
    tree->onReturn = [this](const QModelIndex &index) { activateRow(index); };
    connect(m_tree, &QAbstractItemView::clicked, this, &CatalogSeriesIndexView::activateRow);
    // Expanding asks for the series' first books; collapsing asks nothing.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        // Null for a row that is not a series, which then asks for nothing.
        if (const SeriesSummary *series = m_model->series(index))
            startDetached(this->store().loadSeriesBooksIfNeeded(series->seriesName));
    });

    setContent(gridPage, m_tree);

    // Paging: the last series in either view; in the list also each expanded series' last book.
    auto *gridPaging = new CatalogIndexRowWatcher(
        *m_grid,
        [model = m_model] {
            // Asked anew for the current last row, as inserted pages move it. An empty model gives
            // nothing to watch.
            const int rows = model->rowCount();
            return rows > 0 ? QModelIndexList{model->index(rows - 1, 0)} : QModelIndexList{};
        },
        CatalogSeriesIndexModel::KeyRole);
    connect(gridPaging, &CatalogIndexRowWatcher::shown, this, &CatalogSeriesIndexView::rowShown);
    auto *listPaging = new CatalogIndexRowWatcher(
        *m_tree,
        [model = m_model, tree = m_tree] {
            QModelIndexList watched;
            const int rows = model->rowCount();
            if (rows > 0)
                watched << model->index(rows - 1, 0);
            // Several series can be open at once, and each pages on its own, so each adds its own
            // last book. A closed series adds none, which keeps its books from loading further.
            for (int row = 0; row < rows; ++row) {
                const QModelIndex series = model->index(row, 0);
                if (!tree->isExpanded(series))
                    continue;
                // The last book row, before a trailing progress row.
                for (int child = model->rowCount(series) - 1; child >= 0; --child) {
                    // With 12 books and a progress row, child 12 is the progress row and gives no
                    // book, so child 11 is watched. While the first books load there is only the
                    // progress row, and nothing is added for the series.
                    const QModelIndex book = model->index(child, 0, series);
                    if (model->book(book)) {
                        watched << book;
                        break;
                    }
                }
            }
            return watched;
        },
        CatalogSeriesIndexModel::KeyRole);
    connect(listPaging, &CatalogIndexRowWatcher::shown, this, &CatalogSeriesIndexView::rowShown);
    // Opening or closing a row moves the rows below it and changes the watched set without any
    // model signal, so the watcher has to be told here.
    connect(m_tree, &QTreeView::expanded, listPaging, &CatalogIndexRowWatcher::schedule);
    connect(m_tree, &QTreeView::collapsed, listPaging, &CatalogIndexRowWatcher::schedule);

    // Covers of the cards and book rows on screen.
    new CatalogIndexCoverRequests(*m_grid, store, CatalogSeriesIndexModel::BookIDRole,
                                  CatalogSeriesIndexModel::CoverRevisionRole);
    new CatalogIndexCoverRequests(*m_tree, store, CatalogSeriesIndexModel::BookIDRole,
                                  CatalogSeriesIndexModel::CoverRevisionRole);
    // Both views draw from the same images. Updating the one that is hidden costs nothing, as Qt
    // ignores update() on a widget that is not visible.
    const auto repaint = [this] {
        m_grid->viewport()->update();
        m_tree->viewport()->update();
    };
    connect(m_images, &CatalogCoverImages::imageReady, this, repaint);
    connect(m_images, &CatalogCoverImages::fadeFrame, this, repaint);

    // Progress rows turn while they are shown.
    m_spinnerFrames = new QTimer(this);
    // 50 ms gives 20 repaints a second. The timer only repaints the tree's viewport;
    // updateSpinners starts and stops it.
    m_spinnerFrames->setInterval(50);
    connect(m_spinnerFrames, &QTimer::timeout, m_tree->viewport(), qOverload<>(&QWidget::update));

    // Counts top-level rows only, so the total is of series. Books inserted under a series also
    // run this, with the same result as before.
    const auto recount = [this] { setItemCount(m_model->rowCount()); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, recount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, recount);
    connect(m_model, &QAbstractItemModel::modelReset, this, recount);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CatalogSeriesIndexView::updateSpinners);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &CatalogSeriesIndexView::updateSpinners);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CatalogSeriesIndexView::updateSpinners);
    connect(&store, &CatalogStoreState::loadingIndexChanged, this, &CatalogSeriesIndexView::updateSpinners);
    connect(&store.displayPreferences(), &DisplayPreferences::coverWidthChanged, this,
            &CatalogSeriesIndexView::refitGrid);
    // The signals tell of later changes only, so the state at construction is taken in once by
    // hand.
    recount();
    updateSpinners();
    refitGrid();
}

CatalogSeriesIndexView::~CatalogSeriesIndexView() = default;

// Fits whole columns of cards to the grid's width. The layout works with the width between the
// outer paddings, while the grid view places cells that each carry one spacing of their own; n
// cards with n - 1 gaps fill the first just when n cells fill the viewport.
void CatalogSeriesIndexView::refitGrid()
{
    // The width offered to the grid: the viewport and the margins around it.
    const int offered = m_grid->viewport()->width() + 2 * kHorizontalMargin;
    const double preferred = std::max(store().displayPreferences().coverWidth(), kMinimumCardWidth);
    const CatalogCoverGridLayout layout(offered - 2 * kGridPadding, kGridSpacing, preferred);
    // Rounded down so that the last column does not wrap. With a viewport of 972, 972 + 28 - 48 =
    // 952 is shared out; five cards get (952 - 80) / 5 = 174.4, so 174. Five cells of 194 take 970
    // and fit, while cells of 195 would need 975.
    const int width = std::max(1, int(std::floor(layout.coverWidth)));
    const QSize cell(width + kGridSpacing, m_card->cardHeight(m_grid->font()) + kRowSpacing);
    // Setting the grid size makes the view lay out its items again, so an unchanged fit stops
    // here. The cell is compared too, as its height comes from the font and not from the layout.
    if (layout == m_layout && m_grid->gridSize() == cell)
        return;
    m_layout = layout;
    m_card->setCardWidth(width);
    m_grid->setGridSize(cell);
}

// Opens the series as a collection of its own, sorted by series number from the lowest. An index
// without a series is ignored.
void CatalogSeriesIndexView::openSeries(const QModelIndex &index)
{
    const SeriesSummary *series = m_model->series(index);
    if (!series)
        return;
    startDetached(store().openCollection(series->seriesName, CatalogScope::series(series->seriesName),
                                         BookSort::seriesNumber, SortDirection::ascending));
}

// A series row toggles and a book row opens its book. A progress row is neither, so clicking it
// does nothing.
void CatalogSeriesIndexView::activateRow(const QModelIndex &index)
{
    if (m_model->series(index)) {
        m_tree->setExpanded(index, !m_tree->isExpanded(index));
        return;
    }
    if (const BookSummary *book = m_model->book(index)) {
        // Copies: opening the book replaces this screen's rows.
        const BookSummary chosen = *book;
        // Read before the call for the same reason as the copy: the index may not outlive the
        // rows.
        const QString seriesName = index.data(CatalogSeriesIndexModel::SeriesNameRole).toString();
        store().openSeriesBook(chosen, seriesName);
    }
}

// Both watchers end here. The kind of row decides which list grows: a series asks for more series,
// a book for more books of its own series, named by the row since the book's id alone does not say
// which list it stands in.
void CatalogSeriesIndexView::rowShown(const QModelIndex &index)
{
    if (const SeriesSummary *series = m_model->series(index)) {
        startDetached(store().loadMoreSeriesIfNeeded(series->seriesName));
    } else if (const BookSummary *book = m_model->book(index)) {
        startDetached(store().loadMoreSeriesBooksIfNeeded(
            index.data(CatalogSeriesIndexModel::SeriesNameRole).toString(), book->id));
    }
}

// The grid's bar stands for a further page only, so it stays hidden while there are no rows. The
// timer runs just while the model has progress rows, so an idle list is not repainted 20 times a
// second.
void CatalogSeriesIndexView::updateSpinners()
{
    m_gridSpinner->setVisible(store().loadingIndex() && m_model->rowCount() > 0);
    if (m_model->hasProgressRows())
        m_spinnerFrames->start();
    else
        m_spinnerFrames->stop();
}

} // namespace tobrin
