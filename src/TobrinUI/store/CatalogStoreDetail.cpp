// The book page's detail and the cover thumbnails every list shows.

#include "model/IsCancellationError.h"
#include "model/TobrinTrace.h"
#include "model/UserMessage.h"
#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"
#include "store/CoverPalette.h"
#include "support/OffThread.h"

#include <algorithm>

namespace tobrin {

using Owed = CatalogOwedAnswers::Owed;

namespace {

// Covers prefetched per list: about what a window shows at once.
constexpr std::size_t kPrefetchedCovers = 24;

} // namespace

QString CatalogStore::coverKey(qint64 bookID, const QString &revision)
{
    return QString::number(bookID) + QLatin1Char(':') + revision;
}

QCoro::Task<void> CatalogStore::loadDetail(qint64 bookID, bool forceNetwork)
{
    // Working offline, a book page (and its Refresh) shows what the cache holds.
    auto load = fetchDetail(bookID, forceNetwork, !m_displayPreferences->workOffline());
    // Another running copy of the program over the same data folder may have pinned or unpinned
    // the book since this one last read the pin list.
    auto pins = refreshPins();
    co_await std::move(load);
    co_await std::move(pins);
}

QCoro::Task<void> CatalogStore::fetchDetail(qint64 bookID, bool forceNetwork, bool serverAllowed)
{
    QPointer<CatalogStore> self(this);
    const quint64 epoch = m_accountEpoch;
    clearDetail(bookID);
    const qint64 token = ++m_detailLoadToken;
    // What an earlier load of this book failed for no longer holds while it is asked for again.
    setDetailLoadError(std::nullopt);
    setLoadingDetail(true);

    if (!forceNetwork || !serverAllowed) {
        const std::optional<BookDetail> cached = m_repository->cachedBookDetail(bookID);
        // Only under this load's token: a newer load of another book owns the page.
        if (cached && cached->summary.id == bookID && token == m_detailLoadToken)
            setBookDetail(CatalogRepository::mergedDetail(*cached, summary(bookID)));
    }
    if (!serverAllowed) {
        setLoadingDetail(false);
        co_return;
    }

    std::exception_ptr failure;
    try {
        auto request = m_repository->bookDetail(bookID, summary(bookID));
        const BookDetail detail = co_await std::move(request);
        if (!self)
            co_return;
        // An answer for an account signed out meanwhile is not shown to the next one.
        if (epoch == m_accountEpoch) {
            rememberSummary(detail.summary);
            m_ownPositions.listed(detail.summary, m_clock->now());
            if (token == m_detailLoadToken) {
                setBookDetail(detail);
                m_lastNetworkDetailLoad = NetworkDetailLoad{bookID, m_clock->now()};
            }
            followConnection();
        }
        if (token == m_detailLoadToken)
            setLoadingDetail(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCancellationError(failure) || epoch != m_accountEpoch) {
        if (token == m_detailLoadToken)
            setLoadingDetail(false);
        co_return;
    }
    syncConnectionState();
    // A superseded load says nothing; the current one speaks unless this book's detail is shown,
    // or the server is away and the page shows the book from its list (the connection button
    // and the offline banner say that). It speaks on the book page, never in an alert: the page
    // was opened, nothing was asked of the server by the user.
    const std::optional<BookDetail> &shown = bookDetail();
    const bool pageShowsBook = summary(bookID).has_value() && !isServerReachable();
    if (token == m_detailLoadToken && (!shown || shown->summary.id != bookID) && !pageShowsBook) {
        if (const std::optional<QString> message = userMessage(failure))
            setDetailLoadError(DetailLoadError{bookID, *message});
    }
    setLoadingDetail(false);
}

QCoro::Task<void> CatalogStore::loadCover(qint64 bookID, QString revision)
{
    QPointer<CatalogStore> self(this);
    const QString key = coverKey(bookID, revision);
    const auto knownRevision = m_coverRevisions.constFind(bookID);
    const bool sameRevision = knownRevision != m_coverRevisions.constEnd() && *knownRevision == revision;
    if (sameRevision && covers().contains(bookID)) {
        if (m_untintedCovers.contains(key)) {
            // Held without its tint (a refresh overtook the decoding): the tint comes from the
            // bytes held, without a request.
            m_untintedCovers.remove(key);
            const qint64 generation = coverLoadGeneration();
            auto decode = offThread([image = covers().value(bookID)] { return CoverPalette::tint(image); });
            const std::optional<QColor> tint = co_await std::move(decode);
            if (!self)
                co_return;
            if (coverLoadGeneration() == generation && m_coverRevisions.value(bookID) == revision &&
                covers().contains(bookID))
                setCoverTint(key, tint);
            else
                m_untintedCovers.insert(key); // overtaken again: the next request tries once more
        }
        co_return;
    }
    if (m_failedCovers.contains(key))
        co_return;
    // Working offline, only covers stored on this device are shown; a missing one is no failure.
    const bool mayDownload = !m_displayPreferences->workOffline();

    const qint64 generation = coverLoadGeneration();
    if (knownRevision != m_coverRevisions.constEnd() && !sameRevision &&
        coverTints().contains(coverKey(bookID, *knownRevision))) {
        setCoverTint(coverKey(bookID, *knownRevision), std::nullopt);
    }
    m_coverRevisions.insert(bookID, revision);

    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        auto fetch = TobrinTrace::interval("Cover.load", [repository = m_repository, bookID, revision, mayDownload] {
            return repository->thumbnail(bookID, revision, {}, mayDownload);
        });
        bytes = co_await std::move(fetch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (isCancellationError(failure))
            co_return;
        // Not asked for again at once while it stays in view, but once the server answers
        // (again, or after the pause when only covers failed).
        m_failedCovers.insert(key);
        m_owedAnswers->covers.insert(key);
        // A cover is no test of the server: a proxy may close image requests while the lists
        // come. When covers start failing, the smallest list question says whether it answers.
        const bool firstOfRound = !m_owedAnswers->isOwed(Owed::covers);
        m_owedAnswers->owe(Owed::covers);
        if (firstOfRound && answers(connectionState())) {
            auto check = checkServerAgain(self);
            Q_UNUSED(check);
        }
        co_return;
    }
    if (!bytes) {
        // The server has no cover for it: that is its answer.
        if (mayDownload)
            m_failedCovers.insert(key);
        co_return;
    }
    if (mayDownload) {
        followConnection();
        // A cover came: the pause before failed ones are asked again starts afresh, unless
        // others failed since they were last asked.
        if (CatalogOwedAnswers &owed = *m_owedAnswers; !owed.isOwed(Owed::covers))
            owed.settle(Owed::covers);
    }

    const auto stillRequested = [&] {
        const auto current = m_coverRevisions.constFind(bookID);
        return current != m_coverRevisions.constEnd() && *current == revision;
    };
    if (coverLoadGeneration() == generation && stillRequested()) {
        setCover(bookID, *bytes);
        // Decoding a cover takes longer than a frame; the tint follows once it is known, while
        // this cover is still the one requested. Until then the cover counts as held without
        // its tint, so that a request meanwhile (after a refresh) computes it.
        m_untintedCovers.insert(key);
        auto decode = offThread([image = *bytes] { return CoverPalette::tint(image); });
        const std::optional<QColor> tint = co_await std::move(decode);
        if (!self || coverLoadGeneration() != generation || !stillRequested())
            co_return;
        m_untintedCovers.remove(key);
        setCoverTint(key, tint);
        co_return;
    }
    if (stillRequested()) {
        // The covers were invalidated while this request ran: ask once more for the same cover.
        m_coverRevisions.remove(bookID);
        auto again = loadCover(bookID, revision);
        co_await std::move(again);
    }
}

void CatalogStore::coversLeftView(const QList<qint64> &bookIDs)
{
    for (const qint64 bookID : bookIDs) {
        const auto revision = m_coverRevisions.constFind(bookID);
        if (revision != m_coverRevisions.cend() && !covers().contains(bookID))
            m_repository->putCoverBehind(bookID, *revision);
    }
}

QCoro::Task<void> CatalogStore::prefetchVisibleCovers()
{
    QPointer<CatalogStore> self(this);
    if (!m_displayPreferences->prefetchCovers())
        co_return;
    const std::vector<BookSummary> &listed = books();
    std::vector<std::pair<qint64, QString>> wanted;
    for (std::size_t i = 0; i < std::min(listed.size(), kPrefetchedCovers); ++i)
        wanted.emplace_back(listed[i].id, listed[i].coverRevision());
    for (const auto &[bookID, revision] : wanted) {
        if (!self)
            co_return;
        auto load = loadCover(bookID, revision);
        co_await std::move(load);
    }
}

} // namespace tobrin
