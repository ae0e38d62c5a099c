/*
 * Shows the dashboard page: a rail of books being read and a rail of recent arrivals, or one
 * empty-state page in place of both. The first rail is read from the store at each
 * updateContents(); the second comes from a coroutine, which stores books and failure in the view
 * and then calls updateContents(). Store signals reach updateContents() through scheduleUpdate(),
 * which merges bursts, or start a new load. A run number, raised by each load, decides which
 * result may be written. Everything visible except margins is derived in updateContents() from the
 * store and the load fields.
 */
#include "browse/CatalogDashboardView.h"

#include "browse/CatalogDashboardRail.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tobrin {

CatalogDashboardView::CatalogDashboardView(CatalogStore &store, CatalogWindowContext &context,
                                           std::shared_ptr<Clock> clock, QWidget *parent)
    : QScrollArea(parent)
    , m_store(&store)
    , m_context(&context)
    , m_clock(std::move(clock))
{
    setObjectName(QStringLiteral("catalogDashboard"));
    setWindowTitle(title(CatalogSection::dashboard));
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width and scrolls only up and down; sideways movement
    // belongs to the rails.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CatalogTheme::paintBackground(this);
    // A page, not a control: Tab goes to what it holds (the page still scrolls by keys that
    // its controls leave alone).
    setFocusPolicy(Qt::NoFocus);

    // Shared by both rails, which keep a reference to it, so it has to exist before them.
    m_images = new CatalogCoverImages(store, CatalogCoverImages::kDefaultByteLimit, this);

    m_pages = new QStackedWidget(this);
    m_empty = new CatalogContentUnavailable(m_pages);
    m_content = new QWidget(m_pages);
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_content);

    m_continue = new CatalogDashboardRail(store, *m_images, QStringLiteral("Continue Reading"), m_content);
    m_continue->setObjectName(QStringLiteral("continueReadingRail"));

    m_recentHeader = new QWidget(m_content);
    m_recentTitle = new QLabel(QStringLiteral("Recently Added"), m_recentHeader);
    m_recentTitle->setFont(CatalogTheme::displayTitle());
    m_seeAll = new QPushButton(QStringLiteral("See All"), m_recentHeader);
    m_seeAll->setObjectName(QStringLiteral("seeAllButton"));
    m_seeAll->setAccessibleName(QStringLiteral("See All"));
    m_seeAll->setFlat(true);
    m_seeAll->setCursor(Qt::PointingHandCursor);
    CatalogTheme::tintText(m_seeAll, QPalette::ButtonText, &CatalogTheme::accentText);
    // The lambda holds its own QPointer, so a click after the store is gone does nothing.
    connect(m_seeAll, &QPushButton::clicked, this, [store = m_store] {
        if (store)
            startDetached(store->selectSection(CatalogSection::allBooks));
    });
    auto *headerLayout = new QHBoxLayout(m_recentHeader);
    headerLayout->addWidget(m_recentTitle);
    headerLayout->addSpacing(12);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_seeAll);

    m_recent = new CatalogDashboardRail(store, *m_images, QString(), m_content);
    m_recent->setObjectName(QStringLiteral("recentlyAddedRail"));
    m_nothingNew = new QLabel(QStringLiteral("Nothing new yet"), m_content);
    m_nothingNew->setObjectName(QStringLiteral("nothingNewYet"));
    m_nothingNew->setForegroundRole(QPalette::PlaceholderText);
    m_nothingNew->setTextFormat(Qt::PlainText);
    // A rail the server failed to give says why, with Try Again: beside the books read here
    // rather than that nothing is new, and below the rows this computer kept, which are not the
    // server's answer.
    m_recentFailureLine = new CatalogFailureLine(QStringLiteral("recentlyAddedFailure"),
                                                 QStringLiteral("recentlyAddedTryAgain"), m_content);
    connect(m_recentFailureLine, &CatalogFailureLine::tryAgain, this, &CatalogDashboardView::loadRecentlyAdded);
    m_recentSpinner = new CatalogBusyIndicator(QStringLiteral("Loading recently added books"), m_content);
    m_recentSpinner->setMaximumWidth(120);

    auto *recentSection = new QVBoxLayout;
    recentSection->setSpacing(12);
    recentSection->addWidget(m_recentHeader);
    recentSection->addWidget(m_recent);
    recentSection->addWidget(m_nothingNew);
    recentSection->addWidget(m_recentFailureLine);
    recentSection->addWidget(m_recentSpinner, 0, Qt::AlignHCenter);

    auto *column = new QVBoxLayout(m_content);
    column->setSpacing(28);
    column->addWidget(m_continue);
    column->addLayout(recentSection);
    column->addStretch(1);

    setWidget(m_pages);
    // Comes after setWidget(), which switches autoFillBackground on for the pages.
    CatalogTheme::showThrough(this);

    for (auto signal : {&CatalogStoreState::lastOpenedByBookIDChanged, &CatalogStoreState::onDeviceBookIDsChanged,
                        &CatalogStoreState::booksChanged, &CatalogStoreState::connectionStateChanged,
                        &CatalogStoreState::accountChanged})
        connect(&store, signal, this, &CatalogDashboardView::scheduleUpdate);
    connect(&store.displayPreferences(), &DisplayPreferences::coverWidthChanged, this,
            &CatalogDashboardView::scheduleUpdate);
    connect(&store, &CatalogStoreState::coverLoadGenerationChanged, this, &CatalogDashboardView::loadRecentlyAdded);
    // What the server could not give is asked for again after its pause, once the server
    // answers again, and at the user's word.
    connect(&store, &CatalogStore::railsAskedAgain, this, [this] {
        // Only a failed rail is asked for again. While a load is running, another would raise the
        // run number and throw the running one's answer away.
        if (m_recentFailure && !m_loadingRecent)
            loadRecentlyAdded();
    });
    connect(m_empty, &CatalogContentUnavailable::actionTriggered, this, &CatalogDashboardView::loadRecentlyAdded);
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogDashboardView::applyCompactChrome);

    // These calls need every widget and layout made above. The load comes last; until its first
    // answer the content page shows, not the empty one.
    applyCompactChrome();
    updateContents();
    loadRecentlyAdded();
}

CatalogDashboardView::~CatalogDashboardView() = default;

QString CatalogDashboardView::authorsMeta(const BookSummary &book)
{
    const QString authors = book.authorLine();
    // A space instead of an empty text, so the meta line has text even for a book without authors.
    return authors.isEmpty() ? QStringLiteral(" ") : authors;
}

QString CatalogDashboardView::recentMeta(const BookSummary &book, Timestamp now)
{
    // A book without a date shows its authors instead of an age. The time is a parameter, so that
    // all books of one update are measured against the same moment.
    if (!book.addedOn)
        return authorsMeta(book);
    return QStringLiteral("Added ") + CatalogStore::compactAgeText(*book.addedOn, now) + QStringLiteral(" ago");
}

bool CatalogDashboardView::showsEmptyState() const
{
    return m_pages->currentWidget() == m_empty;
}

void CatalogDashboardView::loadRecentlyAdded()
{
    if (!m_store)
        return;
    // A new load does not wait for or stop an older one; it only makes its number stale. If run 5
    // starts while run 4 is waiting, run 4 finds 5 in m_loadRun and writes nothing, whichever
    // finishes first. The books already shown are kept meanwhile.
    const quint64 run = ++m_loadRun;
    m_loadingRecent = true;
    updateContents();
    startDetached(runLoad(QPointer<CatalogDashboardView>(this), m_store, run));
}

// Reaches the view and store only through its parameters, which are copied into the coroutine's
// frame. The view can be destroyed during the wait, so its pointer must be tested again after
// co_await before anything is written.
QCoro::Task<void> CatalogDashboardView::runLoad(QPointer<CatalogDashboardView> view, QPointer<CatalogStore> store,
                                                quint64 run)
{
    if (!store)
        co_return;
    auto load = store->recentlyAddedRail(kRailLimit);
    CatalogStore::RailBooks rail = co_await std::move(load);
    // An older run, or a screen already gone, writes nothing.
    if (!view || run != view->m_loadRun)
        co_return;
    // Books and failure are taken together, as a failed load may still bring kept rows. All four
    // fields are set before updateContents(), which reads them as one state. A stale run never
    // gets here, so it cannot clear m_loadingRecent while the newest is still waiting.
    view->m_recentlyAdded = std::move(rail.books);
    view->m_recentFailure = std::move(rail.failure);
    view->m_loadingRecent = false;
    view->m_didLoadRecent = true;
    view->updateContents();
}

void CatalogDashboardView::scheduleUpdate()
{
    // Several signals in one pass of the event loop, say books, account and connection, lead to a
    // single updateContents().
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so that a signal arriving during it queues another one. With
        // the view as the timer's context, nothing runs after the view is gone.
        m_updateQueued = false;
        updateContents();
    });
}

void CatalogDashboardView::applyCompactChrome()
{
    const bool compact = m_context && m_context->compactChrome();
    // The same 16 or 32 that CatalogDashboardRail::setCompact() uses, so headers, messages and
    // covers line up. Without a context the wide margins apply.
    const int margin = compact ? 16 : 32;
    m_continue->setCompact(compact);
    m_recent->setCompact(compact);
    m_recentHeader->layout()->setContentsMargins(margin, 0, margin, 0);
    m_nothingNew->setContentsMargins(margin, 12, margin, 12);
    m_recentFailureLine->setContentsMargins(margin, 12, margin, 12);
    m_recentSpinner->setContentsMargins(0, 32, 0, 32);
    // No side margins on the page itself: each part brings its own, and covers can scroll right to
    // the page's edges.
    m_content->layout()->setContentsMargins(0, compact ? 12 : 24, 0, 48);
}

void CatalogDashboardView::updateContents()
{
    if (!m_store)
        return;
    const std::vector<BookSummary> continueBooks = m_store->continueReadingBooks(kRailLimit);
    // All three are needed. Before the first load ends, empty lists prove nothing, so the spinner
    // shows on the content page. One book in either list is enough for the content page, where a
    // failure appears as a line. m_didLoadRecent stays set after a failed load too.
    if (continueBooks.empty() && m_recentlyAdded.empty() && m_didLoadRecent) {
        const QString notCached = QStringLiteral("Recently added books have not been cached on this device.");
        // An empty library is only one the server said was empty: a load that failed says so,
        // with its reason and a way to try again.
        // Signed out, nothing could load: that is said as the way in, not as a failure.
        const std::optional<QString> failure = m_store->isSignedIn() ? m_recentFailure : std::nullopt;
        // The case with both a failure and no connection comes first, so that neither text is
        // lost. Signed out, failure is empty: offline gives the "not cached" text, otherwise the
        // invitation to sign in.
        if (failure && m_store->connectionState().isOffline())
            m_empty->show(QStringLiteral("Not available offline"), QStringLiteral("wifi.slash"),
                          notCached + QLatin1Char('\n') + *failure);
        else if (failure)
            m_empty->show(QStringLiteral("Could not load books"), QStringLiteral("xmark.circle"), *failure);
        else if (m_store->connectionState().isOffline())
            m_empty->show(QStringLiteral("Not available offline"), QStringLiteral("wifi.slash"), notCached);
        else
            m_empty->show(QStringLiteral("Your library is empty"), QStringLiteral("house"),
                          m_store->isSignedIn() ? QStringLiteral("Books you open and new arrivals will show up here.")
                                                : QStringLiteral("Sign in to your Vellacor server to see your books."));
        // During a repeated load the old failure stays on the page, but without the button text;
        // it returns if that load fails as well.
        m_empty->setAction(failure && !m_loadingRecent ? QStringLiteral("Try Again") : QString());
        m_pages->setCurrentWidget(m_empty);
        return;
    }
    m_pages->setCurrentWidget(m_content);
    const int coverWidth = qRound(m_store->displayPreferences().coverWidth());
    // Width before books, so that cells made by setBooks() have the new width at once. Both
    // setters return early when nothing changed, which keeps frequent updates cheap.
    m_continue->setCoverWidth(coverWidth);
    m_recent->setCoverWidth(coverWidth);
    m_continue->setVisible(!continueBooks.empty());
    m_continue->setBooks(continueBooks, &CatalogDashboardView::authorsMeta);
    // Ages move on only when an update runs; a changed text makes setBooks() rebuild the rail.
    const Timestamp now = m_clock->now();
    m_recent->setBooks(m_recentlyAdded, [now](const BookSummary &book) { return recentMeta(book, now); });
    m_recent->setVisible(!m_recentlyAdded.empty());
    const bool settled = m_recentlyAdded.empty() && !m_loadingRecent;
    m_nothingNew->setVisible(settled && !m_recentFailure);
    m_recentFailureLine->setFailure(m_loadingRecent ? std::nullopt : m_recentFailure);
    m_recentSpinner->setVisible(m_recentlyAdded.empty() && m_loadingRecent);
}

} // namespace tobrin
