/*
 * Holds the values behind the catalogue window and tells observers when they are set. A setter
 * stores the new value before it emits, so a directly connected slot that reads the getter finds
 * the new value. The covers, on-device books, pinned books and download progress are first
 * compared with what they replace, so that a signal per differing book can go out ahead of the
 * general one. The book list also carries a revision count and has a cheaper path for adding a
 * page at its end. Nothing here loads data or corrects one field to suit another, except that a
 * change of reader session can clear the reader notice.
 */
#include "store/CatalogStoreState.h"

#include <algorithm>

namespace tobrin {

namespace {

bool sameEntry(const QByteArray &a, const QByteArray &b)
{
    // Bytes handed on from one map to the next share their data; comparing those is free.
    return a.isSharedWith(b) || a == b;
}

// Exact comparison, so a step from 0.50 to 0.51 counts as a change. Both overloads must stand
// before changedKeys: neither value type brings this namespace into the template's later lookup,
// so one declared below would not be found.
bool sameEntry(double a, double b)
{
    return a == b;
}

// The keys whose entry was added, removed or replaced by another value.
template<typename Value>
QList<qint64> changedKeys(const QHash<qint64, Value> &before, const QHash<qint64, Value> &after)
{
    // With before {1: a, 2: b} and after {2: c, 3: d}, the first loop appends 1 (gone) and 2
    // (replaced), the second appends 3 (new). The order within each loop is that of the hash and
    // must not be relied on.
    QList<qint64> changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        // The end test must come first, since an end iterator must not be dereferenced.
        if (now == after.cend() || !sameEntry(*now, it.value()))
            changed.append(it.key());
    }
    // Looks only for keys that were absent before; the others were settled by the first loop, so
    // no key is listed twice.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            changed.append(it.key());
    }
    return changed;
}

// The ids that are in exactly one of the two sets: {1, 2} against {2, 3} gives 1 and 3. Equal sets
// give an empty list, and then no per-book signal follows.
QList<qint64> changedMembers(const QSet<qint64> &before, const QSet<qint64> &after)
{
    QList<qint64> changed;
    for (const qint64 id : before) {
        if (!after.contains(id))
            changed.append(id);
    }
    for (const qint64 id : after) {
        if (!before.contains(id))
            changed.append(id);
    }
    return changed;
}

} // namespace

CatalogStoreState::CatalogStoreState(QObject *parent)
    : QObject(parent)
{
}

CatalogStoreState::~CatalogStoreState() = default;

void CatalogStoreState::setAccount(std::optional<VellacorAccount> value)
{
    m_account = std::move(value);
    Q_EMIT accountChanged();
}

void CatalogStoreState::setConnectionState(ConnectionState value)
{
    m_connectionState = std::move(value);
    Q_EMIT connectionStateChanged();
}

void CatalogStoreState::setSection(CatalogSection value)
{
    m_section = value;
    Q_EMIT sectionChanged();
}

void CatalogStoreState::setPath(std::vector<CatalogRoute> value)
{
    m_path = std::move(value);
    Q_EMIT pathChanged();
}

// Replaces the whole list without booksAppended, so a view must take it in afresh. The revision
// rises even when the new list equals the old one, and it rises before the signal, so that a slot
// comparing counts sees the change.
void CatalogStoreState::setBooks(std::vector<BookSummary> value)
{
    m_books = std::move(value);
    ++m_booksRevision;
    Q_EMIT booksChanged();
}

std::size_t CatalogStoreState::roomForBooks(std::size_t needed) const
{
    // Pages not yet filled are never touched, so they take address space only; the server's
    // total is capped all the same, so that no figure it sends can ask for an allocation that
    // fails.
    constexpr qint64 kReservedBooksLimit = 100'000;
    // With a total of 4,200 and 150 needed, the answer is 4,200; with a total of 0 it is 150. A
    // total of 2,000,000 is cut to 100,000, yet a list that needs 120,000 still gets 120,000,
    // because the cap applies to the total alone. Clamping at 0 also keeps a negative total from
    // becoming a huge unsigned number.
    return std::max(needed, std::size_t(std::clamp<qint64>(m_totalBooks, 0, kReservedBooksLimit)));
}

void CatalogStoreState::appendBooks(std::vector<BookSummary> more)
{
    // Taken before the insert, while the size is still the index of the first new row: 50 books
    // held means firstRow is 50. An empty page gives a firstRow equal to the size, and both
    // signals still go out.
    const auto firstRow = qsizetype(m_books.size());
    const std::size_t needed = m_books.size() + more.size();
    // Once room for the whole total is reserved, later pages fit without moving the books already
    // held. This works only if setTotalBooks ran before; with a total of 0 just the needed size is
    // asked for. A reallocation invalidates references and iterators taken from books().
    if (m_books.capacity() < needed)
        m_books.reserve(roomForBooks(needed));
    m_books.insert(m_books.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    ++m_booksRevision;
    Q_EMIT booksAppended(firstRow);
    Q_EMIT booksChanged();
}

// Stored as given, even if negative or very large; roomForBooks does the limiting. Setting it
// reserves nothing until the next append that runs out of capacity.
void CatalogStoreState::setTotalBooks(qint64 value)
{
    m_totalBooks = value;
    Q_EMIT totalBooksChanged();
}

void CatalogStoreState::setCatalogBookCount(qint64 value)
{
    m_catalogBookCount = value;
    Q_EMIT catalogBookCountChanged();
}

void CatalogStoreState::setHasNextPage(bool value)
{
    m_hasNextPage = value;
    Q_EMIT hasNextPageChanged();
}

void CatalogStoreState::setLoadingInitial(bool value)
{
    m_loadingInitial = value;
    Q_EMIT loadingInitialChanged();
}

void CatalogStoreState::setLoadingMore(bool value)
{
    m_loadingMore = value;
    Q_EMIT loadingMoreChanged();
}

void CatalogStoreState::setShowingCachedData(bool value)
{
    m_showingCachedData = value;
    Q_EMIT showingCachedDataChanged();
}

void CatalogStoreState::setFilterOptions(FilterOptions value)
{
    m_filterOptions = std::move(value);
    Q_EMIT filterOptionsChanged();
}

void CatalogStoreState::setLibraries(std::vector<LibrarySummary> value)
{
    m_libraries = std::move(value);
    Q_EMIT librariesChanged();
}

void CatalogStoreState::setAuthors(std::vector<AuthorSummary> value)
{
    m_authors = std::move(value);
    Q_EMIT authorsChanged();
}

void CatalogStoreState::setSeries(std::vector<SeriesSummary> value)
{
    m_series = std::move(value);
    Q_EMIT seriesChanged();
}

void CatalogStoreState::setShelves(std::vector<ShelfSummary> value)
{
    m_shelves = std::move(value);
    Q_EMIT shelvesChanged();
}

void CatalogStoreState::setMagicShelves(std::vector<MagicShelfSummary> value)
{
    m_magicShelves = std::move(value);
    Q_EMIT magicShelvesChanged();
}

void CatalogStoreState::setUnshelvedCount(qint64 value)
{
    m_unshelvedCount = value;
    Q_EMIT unshelvedCountChanged();
}

void CatalogStoreState::setAuthorsHaveNext(bool value)
{
    m_authorsHaveNext = value;
    Q_EMIT authorsHaveNextChanged();
}

void CatalogStoreState::setSeriesHaveNext(bool value)
{
    m_seriesHaveNext = value;
    Q_EMIT seriesHaveNextChanged();
}

void CatalogStoreState::setLoadingIndex(bool value)
{
    m_loadingIndex = value;
    Q_EMIT loadingIndexChanged();
}

void CatalogStoreState::setCovers(QHash<qint64, QByteArray> value)
{
    // The comparison needs both maps, so it must run before the old one is overwritten.
    const QList<qint64> changed = changedKeys(m_covers, value);
    m_covers = std::move(value);
    // The list is a local copy of the ids, so a slot that sets covers again does not disturb this
    // loop. Slots already see the complete new map at the first id.
    for (const qint64 bookID : changed)
        Q_EMIT bookCoverChanged(bookID);
    Q_EMIT coversChanged();
}

void CatalogStoreState::setCoverTints(QHash<QString, QColor> value)
{
    m_coverTints = std::move(value);
    Q_EMIT coverTintsChanged();
}

void CatalogStoreState::setCover(qint64 bookID, QByteArray bytes)
{
    // constFind does not detach the map. The iterator is used up in the next line because the
    // insert below may invalidate it, and the bytes must be compared before they are moved away.
    const auto known = m_covers.constFind(bookID);
    const bool changed = known == m_covers.cend() || !sameEntry(*known, bytes);
    m_covers.insert(bookID, std::move(bytes));
    if (changed)
        Q_EMIT bookCoverChanged(bookID);
    Q_EMIT coversChanged();
}

// No tint means the entry is removed. Removing a key that is not there does nothing, but the
// signal is still emitted.
void CatalogStoreState::setCoverTint(const QString &key, std::optional<QColor> tint)
{
    if (tint)
        m_coverTints.insert(key, *tint);
    else
        m_coverTints.remove(key);
    Q_EMIT coverTintsChanged();
}

void CatalogStoreState::setBookDetail(std::optional<BookDetail> value)
{
    m_bookDetail = std::move(value);
    Q_EMIT bookDetailChanged();
}

void CatalogStoreState::setLoadingDetail(bool value)
{
    m_loadingDetail = value;
    Q_EMIT loadingDetailChanged();
}

void CatalogStoreState::setDetailLoadError(std::optional<DetailLoadError> value)
{
    // Both the book and the message are compared, so the same message for another book still
    // counts as a change.
    if (m_detailLoadError == value)
        return;
    m_detailLoadError = std::move(value);
    Q_EMIT detailLoadErrorChanged();
}

void CatalogStoreState::setCacheDiskUsage(qint64 value)
{
    m_cacheDiskUsage = value;
    Q_EMIT cacheDiskUsageChanged();
}

void CatalogStoreState::setSearchText(QString value)
{
    m_searchText = std::move(value);
    Q_EMIT searchTextChanged();
}

void CatalogStoreState::assignSearchKind(CatalogSearchKind value)
{
    m_searchKind = value;
    Q_EMIT searchKindChanged();
}

// Independent of the typed text: neither this setter nor setSearchText touches the other's field.
void CatalogStoreState::setAppliedSearch(QString value)
{
    m_appliedSearch = std::move(value);
    Q_EMIT appliedSearchChanged();
}

void CatalogStoreState::setFilters(BookFilters value)
{
    m_filters = std::move(value);
    Q_EMIT filtersChanged();
}

// Editing the draft leaves the applied filters alone; they change only when setFilters is called.
void CatalogStoreState::setDraftFilters(BookFilters value)
{
    m_draftFilters = std::move(value);
    Q_EMIT draftFiltersChanged();
}

void CatalogStoreState::setSort(BookSort value)
{
    m_sort = value;
    Q_EMIT sortChanged();
}

void CatalogStoreState::setSortDirection(SortDirection value)
{
    m_sortDirection = value;
    Q_EMIT sortDirectionChanged();
}

void CatalogStoreState::setShowingFilters(bool value)
{
    m_showingFilters = value;
    Q_EMIT showingFiltersChanged();
}

void CatalogStoreState::setShowingArrange(bool value)
{
    m_showingArrange = value;
    Q_EMIT showingArrangeChanged();
}

void CatalogStoreState::setLastError(std::optional<QString> value)
{
    m_lastError = std::move(value);
    Q_EMIT lastErrorChanged();
}

void CatalogStoreState::setListFailure(std::optional<QString> value)
{
    m_listFailure = std::move(value);
    Q_EMIT listFailureChanged();
}

void CatalogStoreState::setNextPageFailure(std::optional<QString> value)
{
    m_nextPageFailure = std::move(value);
    Q_EMIT nextPageFailureChanged();
}

void CatalogStoreState::setIndexFailure(std::optional<QString> value)
{
    if (m_indexFailure == value)
        return;
    m_indexFailure = std::move(value);
    Q_EMIT indexFailureChanged();
}

// The caller passes the new count, for example 4 when the current one is 3; nothing is added here.
// The sign-in focus and cover load counters below work the same way.
void CatalogStoreState::setSearchFocusRequest(qint64 value)
{
    m_searchFocusRequest = value;
    Q_EMIT searchFocusRequestChanged();
}

void CatalogStoreState::setLoginFocusRequest(qint64 value)
{
    m_loginFocusRequest = value;
    Q_EMIT loginFocusRequestChanged();
}

void CatalogStoreState::setCoverLoadGeneration(qint64 value)
{
    m_coverLoadGeneration = value;
    Q_EMIT coverLoadGenerationChanged();
}

void CatalogStoreState::setLastCatalogUpdate(std::optional<Timestamp> value)
{
    m_lastCatalogUpdate = std::move(value);
    Q_EMIT lastCatalogUpdateChanged();
}

void CatalogStoreState::assignPresence(CatalogPresence value)
{
    m_presence = value;
    Q_EMIT presenceChanged();
}

void CatalogStoreState::assignProgressSyncEnabled(bool value)
{
    m_progressSyncEnabled = value;
    Q_EMIT progressSyncEnabledChanged();
}

void CatalogStoreState::setProgressStatusLabel(QString value)
{
    m_progressStatusLabel = std::move(value);
    Q_EMIT progressStatusLabelChanged();
}

void CatalogStoreState::setLastProgressSync(std::optional<Timestamp> value)
{
    m_lastProgressSync = std::move(value);
    Q_EMIT lastProgressSyncChanged();
}

void CatalogStoreState::setCheckingProgress(bool value)
{
    m_checkingProgress = value;
    Q_EMIT checkingProgressChanged();
}

void CatalogStoreState::setProgressResult(std::optional<ProgressCheckResult> value)
{
    m_progressResult = std::move(value);
    Q_EMIT progressResultChanged();
}

void CatalogStoreState::setOnDeviceBookIDs(QSet<qint64> value)
{
    // Compared before the move for the same reason as the covers. A download added or deleted
    // yields one id, and the books present in both sets stay silent.
    const QList<qint64> changed = changedMembers(m_onDeviceBookIDs, value);
    m_onDeviceBookIDs = std::move(value);
    for (const qint64 bookID : changed)
        Q_EMIT bookDeviceStateChanged(bookID);
    Q_EMIT onDeviceBookIDsChanged();
}

// Shares its per-book signal with the on-device set and the download progress, so a book that
// changes in two of them is signalled once by each setter.
void CatalogStoreState::setPinnedBookIDs(QSet<qint64> value)
{
    const QList<qint64> changed = changedMembers(m_pinnedBookIDs, value);
    m_pinnedBookIDs = std::move(value);
    for (const qint64 bookID : changed)
        Q_EMIT bookDeviceStateChanged(bookID);
    Q_EMIT pinnedBookIDsChanged();
}

void CatalogStoreState::setLastOpenedByBookID(QHash<qint64, Timestamp> value)
{
    m_lastOpenedByBookID = std::move(value);
    Q_EMIT lastOpenedByBookIDChanged();
}

void CatalogStoreState::setDownloadProgressByBookID(QHash<qint64, double> value)
{
    // {7: 0.4} to {7: 0.5} signals book 7, and so does {7: 0.5} to an empty map, so a row also
    // learns that its download has left the map.
    const QList<qint64> changed = changedKeys(m_downloadProgressByBookID, value);
    m_downloadProgressByBookID = std::move(value);
    for (const qint64 bookID : changed)
        Q_EMIT bookDeviceStateChanged(bookID);
    Q_EMIT downloadProgressByBookIDChanged();
}

// The notice survives only when the old and the new session are both present and show the same
// book. A notice for a newly opened book must therefore be set after its session, or it is cleared
// here.
void CatalogStoreState::setReaderSession(std::optional<ReaderSession> value)
{
    // A notice is about the book it was said for.
    if (!value || !m_readerSession || value->bookID != m_readerSession->bookID)
        setReaderNotice(std::nullopt);
    // Must follow the check above, which reads the old session's book. A slot on
    // readerNoticeChanged that runs from that check still sees the old session.
    m_readerSession = std::move(value);
    Q_EMIT readerSessionChanged();
}

void CatalogStoreState::setOpeningReader(bool value)
{
    m_openingReader = value;
    Q_EMIT openingReaderChanged();
}

void CatalogStoreState::setReaderJump(std::optional<ReaderJump> value)
{
    m_readerJump = std::move(value);
    Q_EMIT readerJumpChanged();
}

void CatalogStoreState::setReaderNotice(std::optional<QString> value)
{
    // Clearing a notice that is already absent stays silent, so setReaderSession can clear without
    // checking first.
    if (m_readerNotice == value)
        return;
    m_readerNotice = std::move(value);
    Q_EMIT readerNoticeChanged();
}

// The books, loading marks and next-page flags of a series are three separate fields under the
// same kind of key. Each setter replaces its whole container and leaves the other two alone, so
// the caller must keep them in step.
void CatalogStoreState::setSeriesBooks(QHash<QString, std::vector<BookSummary>> value)
{
    m_seriesBooks = std::move(value);
    Q_EMIT seriesBooksChanged();
}

void CatalogStoreState::setSeriesBooksLoading(QSet<QString> value)
{
    m_seriesBooksLoading = std::move(value);
    Q_EMIT seriesBooksLoadingChanged();
}

void CatalogStoreState::setSeriesBooksHaveNext(QHash<QString, bool> value)
{
    m_seriesBooksHaveNext = std::move(value);
    Q_EMIT seriesBooksHaveNextChanged();
}

// Unlike the on-device and pinned sets, this one has no per-book signal; observers have to read
// the whole set again.
void CatalogStoreState::setOpenReaderBookIDs(QSet<qint64> value)
{
    m_openReaderBookIDs = std::move(value);
    Q_EMIT openReaderBookIDsChanged();
}

} // namespace tobrin
