/*
 * Turns one book's summary into rows of related books and keeps them current. startLoadIfReady()
 * waits until the store knows the summary, then starts load(), which asks the store for one
 * candidate rail after another, drops repeated books and hands the result to setRails(). From
 * there rebuild() makes the widgets out of m_rails, and it does so again without a request when
 * the compact chrome changes. Each load carries a run number, and one that has been overtaken by a
 * newer load stops without touching the view. Failed or empty rails lead back to the start through
 * loadAgain(), which is refused while a load runs.
 */
#include "book/CatalogBookRailsView.h"

#include "book/CatalogBookFacts.h"
#include "browse/CatalogBookCell.h"
#include "kit/CatalogCoverArtwork.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogFailureLine.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/Formats.h"
#include "kit/LayoutItems.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"

#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tobrin {

namespace {

int entryWidth(bool compact)
{
    return compact ? 104 : 124;
}

} // namespace

CatalogBookRailEntry::CatalogBookRailEntry(CatalogStore &store, CatalogCoverImages &images, const BookSummary &book,
                                           const QString &meta, bool compact, QWidget *parent)
    : QAbstractButton(parent)
    , m_store(&store)
    , m_book(book)
    , m_coverRequest(*this, store, book)
{
    setObjectName(QStringLiteral("railEntry%1").arg(book.id));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QString tip = CatalogBookCell::toolTipText(book);
    setToolTip(plainToolTip(tip));
    setAccessibleName(tip);

    auto *cover = new CatalogCoverArtwork(&images, this);
    cover->setBook(book.id, book.coverRevision());
    // The cover lies on top of the button, so it lets the mouse through; otherwise a click on it
    // would not reach the button.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_cover = cover;
    // sizeHint() and meta() rely on this call: the first reads the layout it puts on the entry,
    // the second the label it returns.
    m_meta = CatalogBookCell::layOut(*this, cover, book.title, meta, entryWidth(compact), QStringLiteral("railEntry"));

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_store)
            m_store->openBook(m_book);
    });
}

QString CatalogBookRailEntry::meta() const
{
    return m_meta->text();
}

QSize CatalogBookRailEntry::coverSize() const
{
    return m_cover->size();
}

QSize CatalogBookRailEntry::sizeHint() const
{
    return layout()->sizeHint();
}

// An entry scrolled out of its rail gets no paint event, so its cover is not asked for until it
// comes into view.
void CatalogBookRailEntry::paintEvent(QPaintEvent *)
{
    CatalogBookCell::paintFocus(*this);
    m_coverRequest.painted();
}

QString CatalogBookRail::railMeta(const QString &railID, const BookSummary &book)
{
    // A series book without a finite number falls through to the author line at the end instead of
    // showing a blank.
    if (railID == QLatin1String("series") && book.seriesNumber && std::isfinite(*book.seriesNumber))
        return QStringLiteral("Book ") + Formats::number(*book.seriesNumber);
    // The year is read in UTC because local time could change it: midnight UTC on 1 January 2020
    // is still 31 December 2019 in New York.
    if (railID == QLatin1String("author")) {
        if (!book.publishedDate)
            return QStringLiteral(" ");
        // The publication day is given as its midnight in UTC.
        return QString::number(dateTimeFromTimestamp(*book.publishedDate).toUTC().date().year());
    }
    const QString authors = book.authorLine();
    return authors.isEmpty() ? QStringLiteral(" ") : authors;
}

CatalogBookRail::CatalogBookRail(CatalogStore &store, CatalogCoverImages &images, const CatalogBookRailData &rail,
                                 bool compact, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_rail(rail)
{
    setObjectName(QStringLiteral("bookRail_") + rail.id);
    // A series or an author's name may be longer than the page is wide: shortened, never widening it.
    auto *title = new CatalogElidedLabel(this);
    title->setObjectName(QStringLiteral("railTitle"));
    title->setElideMode(Qt::ElideRight);
    title->setFont(CatalogTheme::displayTitle());
    title->setFullText(rail.title);
    auto *seeAll = new QToolButton(this);
    seeAll->setObjectName(QStringLiteral("railSeeAll"));
    seeAll->setText(QStringLiteral("See All"));
    seeAll->setAccessibleName(QStringLiteral("See All"));
    seeAll->setAccessibleDescription(rail.title);
    seeAll->setAutoRaise(true);
    seeAll->setFocusPolicy(Qt::StrongFocus);
    CatalogTheme::tintText(seeAll, QPalette::ButtonText, &CatalogTheme::accentText);
    // The handler reads the copy in m_rail, since `rail` refers to an element of the view's
    // m_rails, which the next load replaces.
    connect(seeAll, &QToolButton::clicked, this, [this] {
        // The collection opens with the rail's title, series in series order, others by title.
        if (m_store)
            startDetached(m_store->navigateToRelated(m_rail.section, m_rail.title, m_rail.scope));
    });

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(title, 1);
    header->addSpacing(12);
    header->addWidget(seeAll);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("railScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the books along it
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the viewport when the books do not fill it; the stretch added after
    // the last entry takes the spare width, which keeps the entries together at the leading edge.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *row = new QWidget(scroll);
    row->setAutoFillBackground(false);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 4, 0, 4);
    rowLayout->setSpacing(compact ? 12 : 16);
    rowLayout->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    for (const BookSummary &book : rail.books)
        rowLayout->addWidget(new CatalogBookRailEntry(store, images, book, railMeta(rail.id, book), compact, row), 0,
                             Qt::AlignTop);
    rowLayout->addStretch(1);
    scroll->setWidget(row);
    CatalogTheme::showThrough(scroll);
    // This has to follow the loop, as the height comes from the tallest entry plus the 4 px
    // margins above and below. With both scroll bars off, a height taken earlier would cut the
    // entries.
    scroll->setFixedHeight(rowLayout->sizeHint().height());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(header);
    column->addWidget(scroll);
    // The books shown are the ones kept here, not the server's answer: the rail says so.
    m_failureLine = new CatalogFailureLine(QStringLiteral("railFailure"), QStringLiteral("railTryAgain"), this);
    m_failureLine->setFailure(rail.failure);
    connect(m_failureLine, &CatalogFailureLine::tryAgain, this, &CatalogBookRail::tryAgain);
    column->addWidget(m_failureLine);
}

std::vector<CatalogBookRailEntry *> CatalogBookRail::entries() const
{
    std::vector<CatalogBookRailEntry *> found;
    // The entries sit below the scroll area, its viewport and the row, so this needs the recursive
    // search. As siblings they come back in the order they were created, which is the order of
    // rail.books.
    for (CatalogBookRailEntry *entry : findChildren<CatalogBookRailEntry *>())
        found.push_back(entry);
    return found;
}

CatalogBookRailsView::CatalogBookRailsView(CatalogStore &store, CatalogWindowContext &context, qint64 bookID,
                                           QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
    , m_images(new CatalogCoverImages(store, CatalogCoverImages::kDefaultByteLimit, this))
    , m_bookID(bookID)
{
    setObjectName(QStringLiteral("bookRails"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(28);
    // The book may only become known later (its summary comes with its detail).
    connect(&store, &CatalogStoreState::bookDetailChanged, this, &CatalogBookRailsView::startLoadIfReady);
    // Both signals may come many times for one book; startLoadIfReady() returns at once when that
    // book's load has already been started.
    connect(&store, &CatalogStoreState::booksChanged, this, &CatalogBookRailsView::startLoadIfReady);
    connect(&context, &CatalogWindowContext::compactChromeChanged, this, &CatalogBookRailsView::rebuild);
    // Rails the server could not give while it was away are asked for once more when it answers.
    connect(&store, &CatalogStore::serverAnsweredAgain, this, [this] {
        // The flag is set only when a load has ended and cleared when one starts, so m_loading
        // does not refuse the loadAgain() below.
        if (!m_askAgainWithServer)
            return;
        m_askAgainWithServer = false;
        loadAgain();
    });
    // A rail the server did not give is asked for again after its pause too.
    connect(&store, &CatalogStore::railsAskedAgain, this, [this] {
        if (m_failed)
            loadAgain();
    });
    // Hiding comes before the first load: a load that ended without suspending would already have
    // shown the view, and a later hide() would undo that.
    hide();
    startLoadIfReady();
}

CatalogBookRailsView::~CatalogBookRailsView() = default;

void CatalogBookRailsView::setBookID(qint64 bookID)
{
    if (bookID == m_bookID)
        return;
    // m_loadedBookID now differs from m_bookID, so the load starts here if the summary is known,
    // or else at a later change signal of the store.
    m_bookID = bookID;
    startLoadIfReady();
}

std::vector<CatalogBookRail *> CatalogBookRailsView::railWidgets() const
{
    // Goes through the layout and not the child objects, so a rail that rebuild() has taken out is
    // not reported even if it still exists.
    std::vector<CatalogBookRail *> found;
    for (int i = 0; i < m_column->count(); ++i)
        if (auto *rail = qobject_cast<CatalogBookRail *>(m_column->itemAt(i)->widget()))
            found.push_back(rail);
    return found;
}

// The order of the candidates decides who keeps a shared book. With ownID 7, a series of 7, 8, 9,
// an author rail of 8, 10, 10 and a genre rail of 9, 10, the series keeps 8 and 9, the author rail
// keeps 10 and the genre rail is dropped.
std::vector<CatalogBookRailData> CatalogBookRailsView::distinctRails(qint64 ownID,
                                                                     std::vector<CatalogBookRailData> candidates)
{
    QSet<qint64> seen{ownID};
    std::vector<CatalogBookRailData> kept;
    for (CatalogBookRailData &rail : candidates) {
        std::vector<BookSummary> books;
        for (BookSummary &book : rail.books) {
            if (seen.contains(book.id))
                continue;
            seen.insert(book.id);
            books.push_back(std::move(book));
        }
        // A dropped rail takes its failure text with it, so no failure line appears for it. This
        // is why load() notes failures before it calls this method.
        if (books.empty())
            continue;
        rail.books = std::move(books);
        kept.push_back(std::move(rail));
    }
    return kept;
}

void CatalogBookRailsView::loadAgain()
{
    if (m_loading)
        return;
    // Forgetting the loaded book lets startLoadIfReady() pass its check for the same id. If the
    // summary is not known just then, the next change signal of the store starts the load.
    m_loadedBookID.reset();
    startLoadIfReady();
}

void CatalogBookRailsView::startLoadIfReady()
{
    if (!m_store || m_loadedBookID == m_bookID)
        return;
    const std::optional<BookSummary> book = bookPageSummary(*m_store, m_bookID);
    if (!book)
        return;
    // The book is marked when its load starts, not when it ends, so store signals arriving in
    // between do not start a second one. All these fields are set before the call to load(),
    // because a QCoro task runs at once up to its first suspension and might even finish there.
    m_loadedBookID = m_bookID;
    m_askAgainWithServer = false;
    m_loading = true;
    ++m_loadCount;
    startDetached(load(QPointer<CatalogBookRailsView>(this), m_store, *book, ++m_run));
}

// Static, with guarded pointers and the book by value, because the coroutine can outlive the view
// and the store. After each co_await both pointers have to be tested again before use.
QCoro::Task<void> CatalogBookRailsView::load(QPointer<CatalogBookRailsView> self, QPointer<CatalogStore> store,
                                             BookSummary book, quint64 run)
{
    struct Candidate {
        QString id;
        QString title;
        CatalogSection section;
        CatalogScope scope;
        int limit;
    };
    // The series comes first, then the author, then the genre; distinctRails() leaves a shared
    // book in the earliest of them.
    std::vector<Candidate> candidates;
    if (book.seriesName)
        candidates.push_back({QStringLiteral("series"), *book.seriesName, CatalogSection::series,
                              CatalogScope::series(*book.seriesName), kSeriesLimit});
    if (!book.authors.isEmpty())
        candidates.push_back({QStringLiteral("author"), QStringLiteral("More by ") + book.authors.first(),
                              CatalogSection::authors, CatalogScope::author(book.authors.first()), kAuthorLimit});
    if (!book.categories.isEmpty())
        candidates.push_back({QStringLiteral("genre"), QStringLiteral("More in ") + book.categories.first(),
                              CatalogSection::categories, CatalogScope::category(book.categories.first()),
                              kGenreLimit});

    std::vector<CatalogBookRailData> rails;
    // An empty rail while the server is away may be one it could not give (nor the cache).
    bool emptyWhileAway = false;
    // True for a rail with a failure even if it has kept books to show, whereas emptyWhileAway
    // looks only at rails without books. It ends up in m_failed, which decides whether
    // railsAskedAgain starts another load.
    bool failed = false;
    for (const Candidate &candidate : candidates) {
        // One request after another; a load for a book the page has left stops asking.
        if (!self || !store || self->m_run != run)
            co_return;
        auto request = store->previewRail(candidate.scope, candidate.limit);
        CatalogStore::RailBooks rail = co_await std::move(request);
        // Only the store is used in the rest of this pass; the view is tested at the top of the
        // next one or after the loop.
        if (!store)
            co_return;
        emptyWhileAway = emptyWhileAway || (rail.books.empty() && !store->isServerReachable());
        failed = failed || rail.failure.has_value();
        rails.push_back({candidate.id, candidate.title, candidate.section, candidate.scope, std::move(rail.books),
                         std::move(rail.failure)});
    }
    // Only the newest load of a view that still exists sets its rails.
    if (!self || !store || self->m_run != run)
        co_return;
    // An overtaken load has returned above and left the flag alone, so it stays true while the
    // newer load runs.
    self->m_loading = false;
    self->m_failed = failed;
    self->setRails(distinctRails(book.id, std::move(rails)));
    // A rail that came back empty while the server was reachable counts as an answer and is not
    // asked for again here.
    if (!emptyWhileAway)
        co_return;
    if (!store->isServerReachable()) {
        self->m_askAgainWithServer = true;
    } else {
        // The server answered again before the last rail came back: its return has been told
        // already, so the rails it could not give are asked for now.
        self->m_loadedBookID.reset();
        self->startLoadIfReady();
    }
}

void CatalogBookRailsView::setRails(std::vector<CatalogBookRailData> rails)
{
    m_rails = std::move(rails);
    rebuild();
    Q_EMIT railsChanged();
}

void CatalogBookRailsView::rebuild()
{
    // Try Again in one of these rails can lead here within its own signal, if the load ends
    // without suspending, so the old rails must outlive this call.
    removeLayoutItemsLater(*m_column);
    if (!m_store)
        return;
    const bool compact = m_context && m_context->compactChrome();
    for (const CatalogBookRailData &rail : m_rails) {
        auto *widget = new CatalogBookRail(*m_store, *m_images, rail, compact, this);
        connect(widget, &CatalogBookRail::tryAgain, this, &CatalogBookRailsView::loadAgain);
        m_column->addWidget(widget);
    }
    setVisible(!m_rails.empty());
}

} // namespace tobrin
