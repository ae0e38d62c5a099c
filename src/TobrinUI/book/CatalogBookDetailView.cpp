/*
 * Builds the scrolling page of one book from three stacked views, loading, unavailable and the
 * book itself, of which one is shown at a time. Store signals lead to updateContent, which reads
 * the store afresh, picks the view and hands the book to the hero. startLoad starts the coroutine
 * runLoad, which asks the store for the detail, the series and the progress check in turn. Each
 * start takes a new run number, and runLoad compares it and the book id with the page's between
 * its steps, so an outdated run stops early. Scrolling drives the window title, and the hero
 * block's height drives the wash behind it.
 */
#include "book/CatalogBookDetailView.h"

#include "book/CatalogBookFactsView.h"
#include "book/CatalogBookHero.h"
#include "book/CatalogBookHeroWash.h"
#include "book/CatalogBookProgressPrompt.h"
#include "book/CatalogBookRailsView.h"
#include "book/CatalogBookSynopsisView.h"
#include "book/CatalogBookTexts.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

// The book page's canvas: the column, at most 1080 px wide and centred, over the wash, which
// is as wide as the canvas and as tall as the hero block.
class BookPageCanvas : public QWidget {
public:
    BookPageCanvas(QWidget *wash, QWidget *column, QWidget *parent)
        : QWidget(parent)
        , m_wash(wash)
        , m_column(column)
    {
        wash->setParent(this);
        column->setParent(this);
        wash->lower();
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setWashHeight(int height)
    {
        m_washHeight = height;
        m_wash->setGeometry(0, 0, width(), m_washHeight);
    }

    bool hasHeightForWidth() const override { return true; }
    // The offered width is cut to the column's before the column is asked: at 1400 px the answer
    // is the height of a 1080 px column.
    int heightForWidth(int width) const override { return columnHeight(columnWidth(width)); }
    QSize sizeHint() const override
    {
        const int width = std::min(m_column->sizeHint().width(), CatalogBookDetailView::kMaximumWidth);
        return QSize(width, columnHeight(width));
    }
    QSize minimumSizeHint() const override { return QSize(m_column->minimumSizeHint().width(), 0); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int columnW = columnWidth(width());
        // A 1400 px canvas puts a 1080 px column at x = 160; an 800 px canvas gives the column its
        // full width at x = 0. The column is at least as tall as the canvas, so it fills a page
        // with little in it.
        m_column->setGeometry((width() - columnW) / 2, 0, columnW, std::max(height(), columnHeight(columnW)));
        m_wash->setGeometry(0, 0, width(), m_washHeight);
    }

    bool event(QEvent *event) override
    {
        // The canvas has no layout of its own, so it has to answer a changed size hint of the
        // column itself: updateGeometry() passes the change to the enclosing layout, and the
        // column is placed again for the current width even if the canvas does not resize.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            const int columnW = columnWidth(width());
            m_column->setGeometry((width() - columnW) / 2, 0, columnW, std::max(height(), columnHeight(columnW)));
        }
        return QWidget::event(event);
    }

private:
    static int columnWidth(int width) { return std::clamp(width, 0, CatalogBookDetailView::kMaximumWidth); }
    int columnHeight(int width) const
    {
        return m_column->hasHeightForWidth() ? m_column->heightForWidth(width) : m_column->sizeHint().height();
    }

    QWidget *m_wash;
    QWidget *m_column;
    int m_washHeight = 0;
};

} // namespace

CatalogBookDetailView::CatalogBookDetailView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID,
                                             QWidget *parent)
    : QScrollArea(parent)
    , m_store(&store)
    , m_context(&context)
    , m_bookID(bookID)
{
    setObjectName(QStringLiteral("bookDetail"));
    setWindowTitle(CatalogBookTexts::hiddenChromeTitle());
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    CatalogTheme::paintBackground(this);
    // A page, not a control: Tab goes to what it holds (the page still scrolls by keys that
    // its controls leave alone).
    setFocusPolicy(Qt::NoFocus);

    // Made before the hero, which takes it by reference.
    m_images = new CatalogCoverImages(store, CatalogCoverImages::kDefaultByteLimit, this);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("bookDetailContent"));
    content->setAutoFillBackground(false);

    m_loading = new QWidget(content);
    m_loading->setObjectName(QStringLiteral("loadingBook"));
    auto *spinner = new CatalogBusyIndicator(QStringLiteral("Loading book…"), m_loading);
    auto *loadingLabel = new QLabel(QStringLiteral("Loading book…"), m_loading);
    loadingLabel->setObjectName(QStringLiteral("loadingBookLabel"));
    loadingLabel->setForegroundRole(QPalette::PlaceholderText);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(loadingLabel, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);

    m_unavailable = new CatalogContentUnavailable(content);
    m_unavailable->setObjectName(QStringLiteral("bookUnavailable"));
    m_unavailable->show(QStringLiteral("Book unavailable"), QStringLiteral("book.closed"), QString());
    connect(m_unavailable, &CatalogContentUnavailable::actionTriggered, this, &CatalogBookDetailView::startLoad);

    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("bookColumn"));
    m_heroBlock = new QWidget(m_column);
    m_heroBlock->setObjectName(QStringLiteral("heroBlock"));
    m_hero = new CatalogBookHero(store, context, *m_images, m_heroBlock);
    auto *heroLayout = new QVBoxLayout(m_heroBlock);
    heroLayout->addWidget(m_hero);
    // The layout decides the block's height, so its resize events are what tell eventFilter how
    // tall the wash has to be.
    m_heroBlock->installEventFilter(this);

    // A failed detail load is said under the actions; the synopsis and chips close the hero's
    // copy; the details and the related books follow under the hero. Each hides itself while it
    // has nothing to show.
    m_loadFailure =
        new CatalogFailureLine(QStringLiteral("bookLoadFailure"), QStringLiteral("bookLoadTryAgain"), m_column);
    m_hero->addCopyBlock(m_loadFailure, 4);
    connect(m_loadFailure, &CatalogFailureLine::tryAgain, this, &CatalogBookDetailView::startLoad);
    m_synopsis = new CatalogBookSynopsisView(store, context, bookID, m_column);
    m_hero->addCopyBlock(m_synopsis, 4);

    m_lower = new QWidget(m_column);
    m_lower->setObjectName(QStringLiteral("bookLowerBlock"));
    m_lowerLayout = new QVBoxLayout(m_lower);
    m_lowerLayout->setSpacing(28);
    m_facts = new CatalogBookFactsView(store, context, bookID, m_lower);
    m_rails = new CatalogBookRailsView(store, context, bookID, m_lower);
    m_lowerLayout->addWidget(m_facts);
    m_lowerLayout->addWidget(m_rails);

    auto *columnLayout = new QVBoxLayout(m_column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(m_heroBlock);
    columnLayout->addWidget(m_lower);
    // Takes up the spare height when the canvas makes the column taller than its contents, keeping
    // both blocks at the top.
    columnLayout->addStretch(1);

    m_wash = new CatalogBookHeroWash;
    // The wash and the column are created without a parent; the canvas adopts both in its
    // constructor and owns them from here on.
    m_page = new BookPageCanvas(m_wash, m_column, content);
    m_page->setObjectName(QStringLiteral("bookPage"));

    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(m_loading, 1);
    contentLayout->addWidget(m_unavailable, 1);
    contentLayout->addWidget(m_page, 1);
    setWidget(content);
    CatalogTheme::showThrough(this);

    m_prompt = new CatalogBookProgressPrompt(store, context, this, bookID);

    // updateContent rereads everything it shows, so it does not matter which of these signals
    // fires or in what order they arrive.
    for (auto signal : {&CatalogStoreState::bookDetailChanged, &CatalogStoreState::loadingDetailChanged,
                        &CatalogStoreState::detailLoadErrorChanged, &CatalogStoreState::booksChanged,
                        &CatalogStoreState::seriesBooksChanged})
        connect(&store, signal, this, &CatalogBookDetailView::updateContent);
    connect(&store, &CatalogStore::progressQueueChanged, this, &CatalogBookDetailView::updateContent);
    connect(&store, &CatalogStoreState::shownProgressChanged, this, [this](qint64 bookID) {
        if (bookID == m_bookID)
            updateContent();
    });
    connect(&store, &CatalogStoreState::coverTintsChanged, this, &CatalogBookDetailView::updateWash);
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogBookDetailView::applyCompactChrome);
    // The scroll value is turned into the position of the hero's top: scrolled down by 100, the
    // top stands at y = -100.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { heroTopMoved(-value); });

    applyCompactChrome();
    // Runs before the load so that a summary the store already has is on the page at once, without
    // waiting for the detail.
    updateContent();
    startLoad();
}

CatalogBookDetailView::~CatalogBookDetailView() = default;

// The store holds one detail at a time, and it may belong to another book, so the id is compared
// before it is handed out as a copy.
std::optional<BookDetail> CatalogBookDetailView::detail() const
{
    if (!m_store)
        return std::nullopt;
    const std::optional<BookDetail> &held = m_store->bookDetail();
    if (held && held->summary.id == m_bookID)
        return held;
    return std::nullopt;
}

std::optional<QString> CatalogBookDetailView::detailFailure() const
{
    if (!m_store)
        return std::nullopt;
    const std::optional<DetailLoadError> &failed = m_store->detailLoadError();
    if (failed && failed->bookID == m_bookID)
        return failed->message;
    return std::nullopt;
}

std::optional<BookSummary> CatalogBookDetailView::summary() const
{
    if (std::optional<BookDetail> own = detail())
        return own->summary;
    return m_store ? m_store->summary(m_bookID) : std::nullopt;
}

// The facts view has no explicit state until the first startLoad gives it one. Until then the
// answer follows the chrome: closed when compact, open otherwise, and open too when the context is
// gone.
bool CatalogBookDetailView::detailsExpanded() const
{
    return m_facts->detailsExpanded().value_or(!(m_context && m_context->compactChrome()));
}

// The id changes first because updateContent and startLoad read it, and the child views get it
// before the content is refreshed. Passing the id already shown does nothing, not even a reload;
// uncovered() is the way to load the same book again.
void CatalogBookDetailView::setBookID(qint64 bookID)
{
    if (bookID == m_bookID)
        return;
    m_bookID = bookID;
    m_hero->bookChanged();
    setShowChromeTitle(false);
    m_prompt->setBookID(bookID);
    m_synopsis->setBookID(bookID);
    m_facts->setBookID(bookID);
    m_rails->setBookID(bookID);
    updateContent();
    startLoad();
}

void CatalogBookDetailView::startLoad()
{
    if (!m_store)
        return;
    // The number tells apart two loads of the same book. Going from book 7 (run 1) to book 8 (run
    // 2) and back to 7 (run 3) leaves run 1 with a matching id but an old number, so it stops as
    // well.
    const quint64 run = ++m_loadRun;
    setShowChromeTitle(false);
    // From the first load on the details keep an explicit state: the user's choice, or the
    // state they first opened in; later width changes no longer close or open them.
    if (!m_facts->detailsExpanded())
        m_facts->setDetailsExpanded(!(m_context && m_context->compactChrome()));
    // A question left over from another book does not follow the user here; this book's stays.
    const auto &result = m_store->progressResult();
    if (result && result->bookID != m_bookID)
        m_store->setProgressResult(std::nullopt);
    startDetached(runLoad(QPointer<CatalogBookDetailView>(this), m_store, m_bookID, run));
}

// Static, with guarded pointers and values as parameters, because the page or the store can be
// destroyed while the coroutine is suspended. Both pointers are tested again after an await before
// anything is used through them.
QCoro::Task<void> CatalogBookDetailView::runLoad(QPointer<CatalogBookDetailView> view, QPointer<CatalogStore> store,
                                                 qint64 bookID, quint64 run)
{
    if (!store)
        co_return;
    auto detailLoad = store->loadDetail(bookID, false);
    co_await std::move(detailLoad);
    if (!view || !store)
        co_return;
    // Recorded even when the page has moved on, so that a later visit to this book does not count
    // as its first load. The refresh is needed because the set sends no signal: for a book the
    // store does not know, this is what turns "loading" into "unavailable".
    view->m_settledDetailIDs.insert(bookID);
    view->updateContent();
    // A page that has moved on asks nothing more for the book it left.
    if (!view->current(bookID, run))
        co_return;

    std::optional<QString> seriesName;
    // Looked up only after the await, since the store may by now hold another book's detail; the
    // listed summary then supplies the series. The name is copied out, so the next await cannot
    // leave it dangling.
    const std::optional<BookDetail> &held = store->bookDetail();
    if (held && held->summary.id == bookID)
        seriesName = held->summary.seriesName;
    else if (const std::optional<BookSummary> listed = store->summary(bookID))
        seriesName = listed->seriesName;
    if (seriesName) {
        auto seriesLoad = store->loadSeriesBooksIfNeeded(*seriesName);
        co_await std::move(seriesLoad);
        // The page may have changed books during the series load too; the progress check is then
        // left out.
        if (!view || !store || !view->current(bookID, run))
            co_return;
    }
    // The last step, which touches nothing of the page afterwards and so needs no further test of
    // the view.
    if (store->displayPreferences().progressSyncMode() != ProgressSyncMode::off) {
        auto check = store->checkProgress(bookID);
        co_await std::move(check);
    }
}

void CatalogBookDetailView::updateContent()
{
    if (!m_store)
        return;
    // A known summary wins over everything else: the book stays on the page while its detail loads
    // or after that has failed. An unlisted book 7 shows as loading until its id is settled or a
    // failure is told for it, then as unavailable, and as loading again whenever loadingDetail()
    // is true.
    const std::optional<BookSummary> book = summary();
    const std::optional<QString> failure = detailFailure();
    // A failure the store tells for this book settles the page as its load does: the load itself
    // ends only after it (it also reads the pins), and the page would say it is loading meanwhile.
    if (book)
        m_content = Content::book;
    else if (m_store->loadingDetail() || (!m_settledDetailIDs.contains(m_bookID) && !failure))
        m_content = Content::loading;
    else
        m_content = Content::unavailable;
    // A failed load is said with its own text and a way to ask again; the placeholder is drawn
    // anew only when that changes (it renders its symbol).
    if (m_unavailable->description() != failure.value_or(QString())) {
        m_unavailable->show(QStringLiteral("Book unavailable"), QStringLiteral("book.closed"),
                            failure.value_or(QString()));
        m_unavailable->setAction(failure ? QStringLiteral("Try Again") : QString());
    }
    // With a book on the page the failure is said in this line; in the other states the line gets
    // none, since the unavailable view carries the text.
    m_loadFailure->setFailure(m_content == Content::book ? failure : std::nullopt);
    m_loading->setVisible(m_content == Content::loading);
    m_unavailable->setVisible(m_content == Content::unavailable);
    m_page->setVisible(m_content == Content::book);
    if (book) {
        // The hero takes a single note. A sync block comes first, and the note of the progress
        // check is used only when there is no block.
        std::optional<QString> note = m_store->progressSyncBlock(book->id);
        if (!note)
            note = m_store->progressCheckNote(book->id);
        // detail() is empty while only the summary is known, so the hero has to cope without one.
        m_hero->setBook(*book, m_store->shownProgress(*book), detail(), note);
    }
    // The wash and the title both depend on the summary, which may have just appeared or changed.
    updateWash();
    applyChromeTitle();
}

void CatalogBookDetailView::updateWash()
{
    if (!m_store)
        return;
    const std::optional<BookSummary> book = summary();
    std::optional<QColor> tint;
    if (book) {
        // Tints are keyed by book and cover revision, so a tint found for an earlier cover is not
        // used for a new one. Until the right one arrives the wash is given none, and
        // coverTintsChanged brings us back here.
        const auto found = m_store->coverTints().constFind(CatalogStore::coverKey(book->id, book->coverRevision()));
        if (found != m_store->coverTints().cend())
            tint = *found;
    }
    m_wash->setTint(tint);
}

void CatalogBookDetailView::heroTopMoved(double y)
{
    // The present state goes in with the position because the distances for showing and hiding
    // differ. By those in the class comment, a hero 70 px out of view leaves the title as it is,
    // shown or hidden.
    setShowChromeTitle(CatalogBookTexts::chromeTitleShown(m_showChromeTitle, y));
}

void CatalogBookDetailView::setShowChromeTitle(bool shown)
{
    if (shown == m_showChromeTitle)
        return;
    m_showChromeTitle = shown;
    applyChromeTitle();
}

// Called on a change of visibility and from updateContent, as the book's title can change while it
// is shown. A shown title without a known book is empty, which differs from the hidden one.
void CatalogBookDetailView::applyChromeTitle()
{
    QString title = CatalogBookTexts::hiddenChromeTitle();
    if (m_showChromeTitle) {
        const std::optional<BookSummary> book = summary();
        title = book ? book->title : QString();
    }
    // Written only on change: the window redraws its title for every write.
    if (windowTitle() != title)
        setWindowTitle(title);
}

void CatalogBookDetailView::applyCompactChrome()
{
    // A context that is gone counts as not compact.
    const bool compact = m_context && m_context->compactChrome();
    const int side = compact ? 16 : 32;
    // Both blocks get the same side margin so that their edges line up. New margins can change the
    // hero block's height, which reaches the wash through eventFilter.
    m_heroBlock->layout()->setContentsMargins(side, compact ? 20 : 32, side, 20);
    m_lowerLayout->setContentsMargins(side, 0, side, 48);
}

bool CatalogBookDetailView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_heroBlock && event->type() == QEvent::Resize) {
        const int height = m_heroBlock->height();
        // A resize in width alone leaves the wash as it is; the canvas adjusts the wash's width in
        // its own resizeEvent.
        if (height != m_heroBlockHeight) {
            m_heroBlockHeight = height;
            // m_page is held as a plain QWidget because the canvas type is local to this source;
            // the constructor assigns nothing but a BookPageCanvas to it, which the cast relies
            // on.
            static_cast<BookPageCanvas *>(m_page)->setWashHeight(height);
        }
    }
    // Passed on in every case: QScrollArea filters the events of its content widget itself to keep
    // the scroll bars right.
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tobrin
