// The "On This Device" collection, put together on this computer from what the store and the
// catalogue cache know about the downloaded books, and the local library state restored at start.

#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include <QList>

#include <algorithm>

namespace tobrin {

namespace {

// Catalogue pages read to find the summaries of downloaded books: large, most recently read first.
BookQuery topUpQuery()
{
    return BookQuery(CatalogScope::all(), BookFilters(), QString(), BookSort::lastReadTime, SortDirection::descending,
                     100);
}

// The set's members in ascending order: the list's order before sorting, and the tie order.
QList<qint64> ascending(const QSet<qint64> &ids)
{
    QList<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool sharesValue(const QStringList &values, const QStringList &wanted)
{
    return std::any_of(values.begin(), values.end(), [&](const QString &value) { return wanted.contains(value); });
}

} // namespace

QCoro::Task<void> CatalogStore::loadOnDeviceCollection()
{
    QPointer<CatalogStore> self(this);
    assignPresence(CatalogPresence::onThisDevice);
    m_displayPreferences->setPresence(CatalogPresence::onThisDevice);
    if (account() && m_readingHistory)
        setLastOpenedByBookID(m_readingHistory->lastOpened(*account()));

    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (!self)
        co_return;

    setCollectionTitle(title(CatalogSection::onThisDevice));
    setBaseScope(CatalogScope::all());
    // This list asks the server nothing it could fail to give.
    if (listFailure())
        setListFailure(std::nullopt);
    // Re-published so that the views learn the collection changed.
    setSort(sort());
    setSortDirection(sortDirection());
    setLoadingInitial(true);

    QHash<qint64, BookSummary> summaries;
    for (const qint64 bookID : ascending(onDeviceBookIDs())) {
        if (const auto known = m_bookLookup.constFind(bookID); known != m_bookLookup.constEnd())
            summaries.insert(bookID, *known);
        else if (const std::optional<BookDetail> cached = m_repository->cachedBookDetail(bookID))
            summaries.insert(bookID, cached->summary);
    }

    // Catalogue pages top up the books still unknown. The source is chosen once; a failed server
    // page sends this page and every later one to the cache, without a message.
    if (summaries.size() < onDeviceBookIDs().size()) {
        bool fromServer = isServerReachable();
        const BookQuery query = topUpQuery();
        QSet<qint64> seen;
        int page = 0;
        while (true) {
            std::optional<CatalogRepository::BookPage> read;
            if (fromServer) {
                try {
                    auto request = m_repository->books(query, page);
                    read = co_await std::move(request);
                } catch (...) {
                    // The rest of the walk reads the cache; the list still fills.
                    qCInfo(lcApp) << "On-device walk moves to the cache:" << loggedFailure(std::current_exception());
                    fromServer = false;
                }
                if (!self)
                    co_return;
            }
            if (read) {
                for (const BookSummary &book : read->content)
                    m_ownPositions.listed(book, m_clock->now());
            }
            if (!read) {
                if (const auto cached = m_repository->cachedBooks(query, page))
                    read = *cached;
            }
            if (!read)
                break;
            bool broughtNew = false;
            for (const BookSummary &book : read->content) {
                if (onDeviceBookIDs().contains(book.id))
                    summaries.insert(book.id, book);
                if (!seen.contains(book.id)) {
                    seen.insert(book.id);
                    broughtNew = true;
                }
            }
            if (!read->hasNext || !broughtNew)
                break;
            page = int(read->page) + 1;
            if (summaries.size() >= onDeviceBookIDs().size())
                break;
        }
    }

    QSet<qint64> standIns;
    for (const qint64 bookID : ascending(onDeviceBookIDs())) {
        if (summaries.contains(bookID))
            continue;
        if (const std::optional<BookDetail> cached = m_repository->cachedBookDetail(bookID)) {
            summaries.insert(bookID, cached->summary);
        } else {
            summaries.insert(bookID, standInSummary(bookID));
            standIns.insert(bookID);
        }
    }

    std::vector<BookSummary> rows;
    for (const qint64 bookID : ascending(onDeviceBookIDs())) {
        if (const auto found = summaries.constFind(bookID); found != summaries.constEnd())
            rows.push_back(*found);
    }
    LocalOrders::sortOnDevice(rows, sort(), sortDirection(), lastOpenedByBookID());

    if (!filters().fileTypes.isEmpty()) {
        std::vector<BookSummary> kept;
        for (const BookSummary &row : rows) {
            const std::optional<BookDetail> cached = m_repository->cachedBookDetail(row.id);
            if (!cached) {
                const std::optional<QString> type = row.preferredReadableFileType();
                if (type && filters().fileTypes.contains(*type))
                    kept.push_back(row);
                continue;
            }
            QStringList downloadedTypes;
            const std::optional<VellacorAccount> owner = downloadsAccount();
            for (const BookFile &file : cached->readableFiles()) {
                if (!owner)
                    break;
                auto lookUp = m_bookCache->stored(*owner, row.id, file);
                const std::optional<CachedBook> stored = co_await std::move(lookUp);
                if (!self)
                    co_return;
                if (stored)
                    downloadedTypes.append(title(readerFormat(file)));
            }
            if (sharesValue(downloadedTypes, filters().fileTypes))
                kept.push_back(row);
        }
        rows = std::move(kept);
    }
    std::erase_if(rows, [this](const BookSummary &row) { return !passesLocalFilters(row); });

    QSet<qint64> standInsShown;
    for (const BookSummary &row : rows) {
        if (standIns.contains(row.id))
            standInsShown.insert(row.id);
    }
    oweNames(standInsShown);
    for (const BookSummary &row : rows)
        rememberSummary(row);

    m_bookPages.clear();
    m_bookPages[0] = rows;
    const qint64 count = qint64(rows.size());
    const bool replaced = m_activeBookQuery != currentQuery();
    setBooks(std::move(rows));
    setTotalBooks(count);
    setHasNextPage(false);
    m_nextBookPage = 0;
    m_activeBookQuery = currentQuery();
    setLoadingMore(false);
    setShowingCachedData(true);
    setLastCatalogUpdate(m_clock->now());
    setLoadingInitial(false);
    if (replaced)
        Q_EMIT bookListReplaced();
}

BookSummary CatalogStore::standInSummary(qint64 bookID)
{
    BookSummary summary;
    summary.id = bookID;
    summary.title = QStringLiteral("Book ") + QString::number(bookID);
    return summary;
}

void CatalogStore::oweNames(const QSet<qint64> &bookIDs)
{
    bool added = false;
    for (const qint64 bookID : bookIDs) {
        m_standInIDs.insert(bookID);
        if (m_unnamedOnServer.contains(bookID) || m_standIns.contains(bookID))
            continue;
        m_standIns.insert(bookID);
        added = true;
    }
    if (added && !m_owedAnswers->isOwed(CatalogOwedAnswers::Owed::names))
        m_owedAnswers->owe(CatalogOwedAnswers::Owed::names);
}

QCoro::Task<void> CatalogStore::nameStandIns(QPointer<CatalogStore> store)
{
    if (!store || store->m_standIns.isEmpty())
        co_return;
    // Without an account nothing can be asked: the names stay owed until one answers.
    if (!store->account()) {
        store->m_owedAnswers->owe(CatalogOwedAnswers::Owed::names);
        co_return;
    }
    const quint64 epoch = store->m_accountEpoch;
    const std::shared_ptr<CatalogRepository> repository = store->m_repository;
    // The books still unnamed stay in m_standIns until the server answers for them, so that a
    // list rebuilt meanwhile does not owe them twice.
    const QList<qint64> asked = ascending(store->m_standIns);
    bool named = false;
    for (const qint64 bookID : asked) {
        std::exception_ptr failure;
        try {
            auto fetching = repository->bookDetail(bookID, std::nullopt);
            const BookDetail detail = co_await std::move(fetching);
            if (!store || epoch != store->m_accountEpoch)
                co_return;
            store->m_standIns.remove(bookID);
            store->rememberSummary(detail.summary);
            named = true;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!store || epoch != store->m_accountEpoch)
            co_return;
        // The server's word that it has no such book (or none for this account) is its answer;
        // anything else is asked again, with the books not asked yet.
        bool answered = false;
        try {
            std::rethrow_exception(failure);
        } catch (const VellacorError &error) {
            answered = error.kind() == VellacorError::Kind::notFound || error.kind() == VellacorError::Kind::forbidden;
        } catch (...) {
        }
        if (!answered)
            break;
        store->m_standIns.remove(bookID);
        store->m_unnamedOnServer.insert(bookID);
    }
    if (!store->m_standIns.isEmpty()) {
        store->syncConnectionState();
        store->m_owedAnswers->owe(CatalogOwedAnswers::Owed::names);
    } else {
        store->m_owedAnswers->settle(CatalogOwedAnswers::Owed::names);
    }
    if (!named)
        co_return;
    // The list shown takes the names in place of the stand-ins.
    if (store->section() == CatalogSection::onThisDevice && store->presence() == CatalogPresence::onThisDevice) {
        auto reload = store->loadOnDeviceCollection();
        co_await std::move(reload);
    } else if (store->listsEveryDownload()) {
        store->rebuildBooks();
    }
}

bool CatalogStore::passesLocalFilters(const BookSummary &row) const
{
    const BookFilters &chosen = filters();
    if (!chosen.readStatuses.isEmpty() &&
        !chosen.readStatuses.contains(row.readStatus.value_or(QStringLiteral("UNREAD"))))
        return false;
    if (chosen.libraryID && row.libraryID != chosen.libraryID)
        return false;
    // A library's list holds its own books only; a book whose library is not known is none's.
    if (m_baseScope.kind() == CatalogScope::Kind::library && row.libraryID != m_baseScope.id())
        return false;
    if (!chosen.categories.isEmpty() && !sharesValue(row.categories, chosen.categories))
        return false;
    if (!chosen.tags.isEmpty() && !sharesValue(row.tags, chosen.tags))
        return false;
    return appliedSearch().isEmpty() || row.searchMatchLabel(appliedSearch()).has_value();
}

std::vector<BookSummary> CatalogStore::downloadedBooksBeyond(const QSet<qint64> &listed, QSet<qint64> *standIns) const
{
    std::vector<BookSummary> rows;
    for (const qint64 bookID : ascending(onDeviceBookIDs())) {
        if (listed.contains(bookID))
            continue;
        BookSummary row;
        bool standIn = false;
        if (const auto known = m_bookLookup.constFind(bookID); known != m_bookLookup.constEnd()) {
            row = *known;
        } else if (const std::optional<BookDetail> cached = m_repository->cachedBookDetail(bookID)) {
            row = cached->summary;
        } else {
            row = standInSummary(bookID);
            standIn = true;
        }
        // Without the book cache's answer (it is asked asynchronously), a file type is judged
        // by the type the book would be read in.
        if (!filters().fileTypes.isEmpty()) {
            const std::optional<QString> type = row.preferredReadableFileType();
            if (!type || !filters().fileTypes.contains(*type))
                continue;
        }
        if (!passesLocalFilters(row))
            continue;
        if (standIn && standIns)
            standIns->insert(bookID);
        rows.push_back(std::move(row));
    }
    return rows;
}

QCoro::Task<void> CatalogStore::syncLocalLibraryState()
{
    QPointer<CatalogStore> self(this);
    auto refresh = refreshDownloadState();
    co_await std::move(refresh);
    if (!self)
        co_return;
    if (account() && m_readingHistory)
        setLastOpenedByBookID(m_readingHistory->lastOpened(*account()));
    // The positions this computer holds of the books it opened, from earlier runs as well: the
    // lists show them in place of older figures, also before (or without) the server.
    if (m_progressSync && account()) {
        const quint64 epoch = m_accountEpoch;
        auto reading = m_progressSync->snapshots(lastOpenedByBookID().keys());
        const QHash<qint64, ProgressSnapshot> positions = co_await std::move(reading);
        if (!self)
            co_return;
        if (epoch == m_accountEpoch) {
            for (auto it = positions.cbegin(); it != positions.cend(); ++it)
                m_ownPositions.recordKept(it.key(), it->percentage, it->checkedAt);
            auto following = followWaitingPositions(self);
            co_await std::move(following);
            if (!self)
                co_return;
        }
    }
    for (const qint64 bookID : lastOpenedByBookID().keys()) {
        if (m_bookLookup.contains(bookID))
            continue;
        const std::optional<BookDetail> cached = m_repository->cachedBookDetail(bookID);
        if (!cached || !cached->preferredReadableFile())
            continue;
        BookSummary summary = cached->summary;
        QStringList types;
        for (const BookFile &file : cached->readableFiles())
            types.append(title(readerFormat(file)));
        summary.availableFileTypes = types;
        rememberSummary(summary);
    }
}

} // namespace tobrin
