#include "library/CatalogRepository.h"

#include "model/BookLibraryError.h"
#include "model/IsCancellationError.h"
#include "model/ReaderFormat.h"
#include "model/VellacorError.h"
#include "support/LocaleCompare.h"
#include "support/OffThread.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>

namespace tobrin {

namespace {

// The row's list without repeats, first occurrence kept.
QStringList withoutRepeats(QStringList values)
{
    values.removeDuplicates();
    return values;
}

// The library id at the front of a library facet's name ("12:Main", ":12:Main", "12"): an
// optional sign and decimal digits up to the next ":" or the end, within range.
std::optional<qint64> libraryIdOfFacet(const QString &name)
{
    qsizetype position = 0;
    while (position < name.size() && name.at(position) == QLatin1Char(':'))
        ++position;
    qsizetype end = name.indexOf(QLatin1Char(':'), position);
    if (end < 0)
        end = name.size();
    const QStringView text = QStringView(name).mid(position, end - position);
    qsizetype digits = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        digits = 1;
    }
    if (digits >= text.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches the most negative value as well.
    qint64 value = 0;
    for (qsizetype i = digits; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

} // namespace

CatalogRepository::CatalogRepository(std::shared_ptr<VellacorServing> service, std::shared_ptr<VellacorSession> session,
                                     std::shared_ptr<CatalogCache> cache, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<BookCache> books)
    : m_service(std::move(service))
    , m_session(std::move(session))
    , m_cache(std::move(cache))
    , m_clock(std::move(clock))
    , m_books(books ? std::move(books) : BookCache::standard())
{
}

std::optional<VellacorAccount> CatalogRepository::account() const
{
    return m_session->currentAccount();
}

ConnectionState CatalogRepository::connectionState() const
{
    return m_session->connectionState();
}

QCoro::Task<void> CatalogRepository::restoreSession(CancellationToken cancel)
{
    auto restoring = m_session->restore(std::move(cancel));
    co_await std::move(restoring);
}

QCoro::Task<VellacorAccount> CatalogRepository::login(QString host, QString username, QString password,
                                                      CancellationToken cancel)
{
    auto signingIn = m_session->login(std::move(host), std::move(username), std::move(password), std::move(cancel));
    VellacorAccount signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

// --- Book pages ---------------------------------------------------------------------------

std::optional<CatalogRepository::BookPage> CatalogRepository::cachedBooks(const BookQuery &query, int page) const
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current || !m_cache)
        return std::nullopt;
    if (std::optional<BookPage> stored =
            m_cache->value<BookPage>(CatalogResourceKey::readableBooks(query, page), *current))
        return stored;

    // Pages of the older layout, stored under the query as it was asked: gather their rows,
    // learn the type of rows that name none from their stored detail, keep the readable ones
    // and cut the requested page from them.
    std::vector<BookSummary> kept;
    QSet<qint64> seen;
    bool tookAny = false;
    for (int n = 0; n < std::numeric_limits<int>::max(); ++n) {
        const std::optional<BookPage> legacy =
            m_cache->value<BookPage>(CatalogResourceKey::legacyBooks(query, n), *current);
        if (!legacy || legacy->content.empty())
            break;
        bool added = false;
        for (BookSummary row : legacy->content) {
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            added = true;
            tookAny = true;
            if (!row.preferredReadableFileType()) {
                const std::optional<BookDetail> detail =
                    m_cache->value<BookDetail>(CatalogResourceKey::bookDetail(row.id), *current);
                if (detail)
                    row.availableFileTypes = readableTypes(*detail);
            }
            if (row.preferredReadableFileType())
                kept.push_back(std::move(row));
        }
        if (!legacy->hasNext || !added)
            break;
    }
    if (!tookAny)
        return std::nullopt;
    return paged(kept, page, query.pageSize);
}

QCoro::Task<CatalogRepository::BookPage> CatalogRepository::books(BookQuery query, int page, CancellationToken cancel)
{
    auto fetching = fetchPage(std::move(query), page, std::nullopt, std::move(cancel));
    Performed<BookPage> fetched = co_await std::move(fetching);
    BookPage result = std::move(fetched.value);
    co_return result;
}

QCoro::Task<Performed<CatalogRepository::BookPage>>
CatalogRepository::requestPage(std::shared_ptr<VellacorSession> session, std::shared_ptr<VellacorServing> service,
                               BookQuery query, int page, VellacorAccount account, CancellationToken cancel)
{
    auto operation = [service, query, page, cancel](VellacorAccount performedFor, QString token) {
        return service->books(performedFor.origin, std::move(token), query, page, cancel);
    };
    auto performing = session->perform(std::optional<VellacorAccount>(std::move(account)), operation, cancel);
    Performed<BookPage> fetched = co_await std::move(performing);
    co_return fetched;
}

QCoro::Task<Performed<CatalogRepository::BookPage>> CatalogRepository::fetchPage(BookQuery query, int page,
                                                                                 std::optional<VellacorAccount> account,
                                                                                 CancellationToken cancel,
                                                                                 PageWrite write)
{
    if (!account)
        account = m_session->currentAccount();
    const BookQuery readable = query.readableOnly();
    const QString resourceKey = CatalogResourceKey::readableBooks(readable, page);
    if (!account) {
        // Nobody is signed in: the session says so (and shows it in its state).
        auto performing = m_session->perform(
            [service = m_service, readable, page, cancel](VellacorAccount performedFor, QString token) {
                return service->books(performedFor.origin, std::move(token), readable, page, cancel);
            },
            cancel);
        Performed<BookPage> never = co_await std::move(performing);
        co_return never;
    }

    const QString key = flightKey(*account, resourceKey);
    if (m_pageTasks.contains(key)) {
        // Someone's request for this page is on its way: share it and its page as the server
        // sends it. Completing and storing the page is left to them.
        const Flight<BookPage> joined = m_pageTasks.value(key);
        auto waiting = joined.result(cancel);
        Performed<BookPage> shared = co_await std::move(waiting);
        requireCurrent(shared.account);
        co_return shared;
    }

    const Flight<BookPage> flight = Flight<BookPage>::start(
        [session = m_session, service = m_service, readable, page, owner = *account](CancellationToken token) {
            return endingAsCancelled(requestPage(session, service, readable, page, owner, token), token);
        });
    m_pageTasks.insert(key, flight);
    const auto release = [this, key, flight] {
        if (m_pageTasks.value(key) == flight)
            m_pageTasks.remove(key);
    };

    // Once the page is in, the request is no longer shared: later identical calls make their
    // own, and the page goes to this call without a copy when no one else waited for it.
    std::optional<Performed<BookPage>> fetched;
    try {
        auto waiting = flight.takeResult(cancel);
        fetched.emplace(co_await std::move(waiting));
    } catch (...) {
        release();
        throw;
    }
    release();

    // Rows that name no readable type learn it from their detail, one request at a time. The
    // detail is asked for the account the page came from, never for whoever signed in since.
    BookPage result = std::move(fetched->value);
    const VellacorAccount owner = fetched->account;
    std::exception_ptr cancelled;
    for (BookSummary &row : result.content) {
        if (row.preferredReadableFileType())
            continue;
        try {
            auto completing = fetchDetail(row.id, std::optional<BookSummary>(row), owner, cancel);
            const Performed<BookDetail> detail = co_await std::move(completing);
            row.availableFileTypes = readableTypes(detail.value);
        } catch (...) {
            // The row stays as the server sent it; only the caller's cancellation stops the page.
            if (isCancellationError(std::current_exception()))
                cancelled = std::current_exception();
        }
        if (cancelled)
            break;
    }
    if (cancelled)
        std::rethrow_exception(cancelled);

    auto storing = storePage(std::move(result), resourceKey, owner, write);
    BookPage stored = co_await std::move(storing);
    co_return Performed<BookPage>{std::move(stored), owner};
}

QCoro::Task<CatalogRepository::BookPage> CatalogRepository::storePage(BookPage page, QString resourceKey,
                                                                      VellacorAccount owner, PageWrite write)
{
    requireCurrent(owner);
    if (!m_cache)
        co_return page;
    if (write == PageWrite::atOnce) {
        store(page, resourceKey, owner);
        co_return page;
    }
    // Only the row is written here. While the text is made, the account may be signed out, or
    // purged and signed in again: then the page is not stored.
    const quint64 generation = m_inFlightGeneration;
    auto encoding = offThread([page = std::move(page)]() mutable {
        QByteArray text = catalogcache::Coding<BookPage>::encode(page);
        return std::pair(std::move(page), std::move(text));
    });
    std::pair<BookPage, QByteArray> encoded = co_await std::move(encoding);
    requireNotPurgedSince(generation);
    requireCurrent(owner);
    try {
        m_cache->savePayload(encoded.second, resourceKey, owner);
    } catch (const std::exception &) {
        // The answer stands without its offline copy.
    }
    co_return std::move(encoded.first);
}

// --- Book detail --------------------------------------------------------------------------

std::optional<BookDetail> CatalogRepository::cachedBookDetail(qint64 bookID) const
{
    std::optional<BookDetail> detail = cached<BookDetail>(CatalogResourceKey::bookDetail(bookID));
    if (detail)
        detail->summary.availableFileTypes = readableTypes(*detail);
    return detail;
}

QCoro::Task<BookDetail> CatalogRepository::bookDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                                      CancellationToken cancel)
{
    auto fetching = fetchDetail(bookID, std::move(fallback), std::nullopt, std::move(cancel));
    Performed<BookDetail> fetched = co_await std::move(fetching);
    requireCurrent(fetched.account);
    BookDetail result = std::move(fetched.value);
    co_return result;
}

QCoro::Task<Performed<BookDetail>> CatalogRepository::fetchDetail(qint64 bookID, std::optional<BookSummary> fallback,
                                                                  std::optional<VellacorAccount> account,
                                                                  CancellationToken cancel)
{
    auto operation = [service = m_service, bookID, cancel](VellacorAccount performedFor, QString token) {
        return service->bookDetail(performedFor.origin, std::move(token), bookID, cancel);
    };
    auto performing = m_session->perform(std::move(account), operation, cancel);
    Performed<BookDetail> fetched = co_await std::move(performing);

    BookDetail detail = mergedDetail(fetched.value, fallback);
    // Keep the edition this computer last chose for reading, while the book still has it as a
    // readable file. The choice is the account's own: read under the account the detail is for.
    if (m_cache && isCurrent(fetched.account)) {
        const std::optional<BookDetail> stored =
            m_cache->value<BookDetail>(CatalogResourceKey::bookDetail(bookID), fetched.account);
        if (stored && stored->selectedReaderFileID) {
            const std::vector<BookFile> readable = detail.readableFiles();
            const bool stillReadable = std::any_of(readable.begin(), readable.end(), [&](const BookFile &file) {
                return file.id == *stored->selectedReaderFileID;
            });
            if (stillReadable)
                detail.selectedReaderFileID = stored->selectedReaderFileID;
        }
    }
    detail.summary.availableFileTypes = readableTypes(detail);
    store(detail, CatalogResourceKey::bookDetail(bookID), fetched.account);
    co_return Performed<BookDetail>{detail, fetched.account};
}

std::optional<Timestamp> CatalogRepository::lastCatalogUpdate(const BookQuery &query) const
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current || !m_cache)
        return std::nullopt;
    return m_cache->updatedAt(CatalogResourceKey::readableBooks(query, 0), *current);
}

// --- Readable index -----------------------------------------------------------------------

QCoro::Task<CatalogRepository::ReadableRows> CatalogRepository::readableIndex(CatalogScope scope,
                                                                              CancellationToken cancel)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        throw VellacorError::authenticationRequired();
    const BookQuery query = listingQuery(scope, kReadableIndexPageSize);
    const QString key = flightKey(*current, query.cacheKey());

    const auto fresh = m_readableIndexes.constFind(key);
    if (fresh != m_readableIndexes.cend() && m_clock->now() - fresh->builtAt < kReadableIndexLifetime) {
        ReadableRows rows = fresh->rows;
        co_return rows;
    }

    if (m_readableIndexTasks.contains(key)) {
        const SharedTask<ReadableRows> joined = m_readableIndexTasks.value(key);
        auto waiting = joined.result(cancel);
        ReadableRows rows = co_await std::move(waiting);
        requireCurrent(*current);
        co_return rows;
    }

    const VellacorAccount owner = *current;
    const auto build = SharedTask<ReadableRows>::start([this, query, owner](CancellationToken token) {
        return endingAsCancelled(buildIndex(query, owner, token), token);
    });
    m_readableIndexTasks.insert(key, build);

    ReadableRows rows;
    try {
        auto waiting = build.result(cancel);
        rows = co_await std::move(waiting);
    } catch (...) {
        if (m_readableIndexTasks.value(key) == build)
            m_readableIndexTasks.remove(key);
        throw;
    }
    if (m_readableIndexTasks.value(key) == build)
        m_readableIndexTasks.remove(key);
    requireCurrent(owner);
    // The index it replaces can hold thousands of rows: they are freed off the GUI thread.
    ReadableIndex &kept = m_readableIndexes[key];
    if (ReadableRows replaced = std::exchange(kept.rows, rows))
        dropOffThread(std::move(replaced));
    kept.builtAt = m_clock->now();
    co_return rows;
}

namespace {

// A page of an index walk asked for before the walk reaches it.
struct PageAhead {
    int page = 0;
    CancellationSource source;
    QCoro::Task<Performed<CatalogRepository::BookPage>> fetching;
};

// Cancels pages asked for ahead and waits until each has ended, whatever its outcome: nothing
// of a walk is left running after it.
QCoro::Task<void> abandon(std::deque<PageAhead> pages)
{
    for (const PageAhead &ahead : pages)
        ahead.source.cancel();
    for (PageAhead &ahead : pages) {
        try {
            co_await std::move(ahead.fetching);
        } catch (...) {
            // Its page is not needed, nor its failure.
        }
    }
}

} // namespace

QCoro::Task<CatalogRepository::ReadableRows> CatalogRepository::buildIndex(BookQuery query, VellacorAccount account,
                                                                           CancellationToken cancel)
{
    // Once a page has said how many there are, the next ones (up to kIndexPagesAhead) are
    // asked for before this one is taken in: the server prepares them while this computer maps
    // and stores the ones it has, and a distant server's round trips overlap. Pages asked for ahead that the walk does
    // not go on to (the server answered another page number than the one asked for, or said it had no more) are
    // cancelled.
    std::deque<PageAhead> ahead;
    std::vector<BookSummary> rows;
    QSet<qint64> seen;
    std::exception_ptr failure;
    try {
        QCoro::Task<Performed<BookPage>> fetching = fetchPage(query, 0, account, cancel, PageWrite::offGuiThread);
        for (;;) {
            Performed<BookPage> fetched = co_await std::move(fetching);
            if (rows.empty())
                rows.reserve(std::size_t(std::clamp<qint64>(fetched.value.totalElements, 0, kIndexReserveLimit)));
            bool added = false;
            for (BookSummary &row : fetched.value.content) {
                if (seen.contains(row.id))
                    continue;
                seen.insert(row.id);
                rows.push_back(std::move(row));
                added = true;
            }
            if (!fetched.value.hasNext)
                break;
            if (!added || fetched.value.page < 0 || fetched.value.page == std::numeric_limits<int>::max())
                throw VellacorError::invalidResponse(QStringLiteral("Vellacor repeated a catalogue page."));
            const int page = fetched.value.page + 1;
            // Pages asked for ahead that the walk skips are dropped: all of them when it goes
            // on elsewhere.
            const auto reached =
                std::find_if(ahead.begin(), ahead.end(), [page](const PageAhead &asked) { return asked.page == page; });
            std::deque<PageAhead> skipped;
            std::move(ahead.begin(), reached, std::back_inserter(skipped));
            ahead.erase(ahead.begin(), reached);
            if (!skipped.empty()) {
                auto abandoning = abandon(std::move(skipped));
                co_await std::move(abandoning);
            }
            if (!ahead.empty()) {
                fetching = std::move(ahead.front().fetching);
                ahead.pop_front();
            } else {
                fetching = fetchPage(query, page, account, cancel, PageWrite::offGuiThread);
            }
            for (qint64 next = qint64(ahead.empty() ? page : ahead.back().page) + 1;
                 ahead.size() < kIndexPagesAhead && next < fetched.value.totalPages; ++next) {
                CancellationSource source = CancellationSource::linkedTo(cancel);
                auto fetchingAhead = fetchPage(query, int(next), account, source.token(), PageWrite::offGuiThread);
                ahead.push_back(PageAhead{int(next), std::move(source), std::move(fetchingAhead)});
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto abandoning = abandon(std::move(ahead));
    co_await std::move(abandoning);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::make_shared<const std::vector<BookSummary>>(std::move(rows));
}

// --- Cache-only walks ---------------------------------------------------------------------

std::vector<BookSummary> CatalogRepository::cachedReadableRows(const CatalogScope &scope) const
{
    const BookQuery query = listingQuery(scope, 50);
    std::vector<BookSummary> rows;
    QSet<qint64> seen;
    int page = 0;
    for (;;) {
        const std::optional<BookPage> stored = cachedBooks(query, page);
        if (!stored)
            return rows;
        bool added = false;
        for (const BookSummary &row : stored->content) {
            if (seen.contains(row.id))
                continue;
            seen.insert(row.id);
            rows.push_back(row);
            added = true;
        }
        if (!stored->hasNext || !added || stored->page < 0 || stored->page == std::numeric_limits<int>::max())
            return rows;
        page = stored->page + 1;
    }
}

// --- Pure helpers -------------------------------------------------------------------------

std::vector<FacetOption> CatalogRepository::counted(const QStringList &values)
{
    std::vector<FacetOption> options;
    QHash<QString, std::size_t> positions;
    for (const QString &value : values) {
        if (value.isEmpty())
            continue;
        const auto found = positions.constFind(value);
        if (found != positions.cend()) {
            ++options[*found].count;
            continue;
        }
        positions.insert(value, options.size());
        options.push_back(FacetOption{value, 1});
    }
    stableSortByLocale(options, [](const FacetOption &option) { return option.name; });
    return options;
}

FilterOptions CatalogRepository::metadataOptions(const FilterOptions &options, const std::vector<BookSummary> &rows)
{
    QStringList authors;
    QStringList statuses;
    QStringList categories;
    QStringList series;
    QStringList tags;
    QHash<qint64, qint64> perLibrary;
    for (const BookSummary &row : rows) {
        authors += withoutRepeats(row.authors);
        statuses.append(row.readStatus.value_or(QStringLiteral("UNREAD")));
        categories += withoutRepeats(row.categories);
        if (row.seriesName)
            series.append(*row.seriesName);
        tags += withoutRepeats(row.tags);
        if (row.libraryID)
            ++perLibrary[*row.libraryID];
    }

    FilterOptions result;
    result.authors = counted(authors);
    result.readStatuses = counted(statuses);
    result.fileTypes = options.fileTypes;
    result.categories = counted(categories);
    result.series = counted(series);
    result.tags = counted(tags);
    for (const FacetOption &library : options.libraries) {
        const std::optional<qint64> id = libraryIdOfFacet(library.name);
        if (!id || !perLibrary.contains(*id))
            continue;
        result.libraries.push_back(FacetOption{library.name, perLibrary.value(*id)});
    }
    return result;
}

BookDetail CatalogRepository::mergedDetail(const BookDetail &detail, const std::optional<BookSummary> &fallback)
{
    if (!fallback || fallback->id != detail.summary.id)
        return detail;
    const BookSummary &row = *fallback;
    BookDetail merged = detail;
    BookSummary &summary = merged.summary;

    const QString detailTitle = summary.title.trimmed();
    const QString rowTitle = row.title.trimmed();
    if ((detailTitle.isEmpty() || summary.title == QLatin1String("Untitled")) && !rowTitle.isEmpty())
        summary.title = rowTitle;
    if (summary.authors.isEmpty())
        summary.authors = row.authors;

    const auto fill = [](auto &field, const auto &from) {
        if (!field)
            field = from;
    };
    fill(summary.readStatus, row.readStatus);
    fill(summary.personalRating, row.personalRating);
    fill(summary.seriesName, row.seriesName);
    fill(summary.seriesNumber, row.seriesNumber);
    fill(summary.libraryID, row.libraryID);
    fill(summary.addedOn, row.addedOn);
    fill(summary.lastReadTime, row.lastReadTime);
    fill(summary.readProgress, row.readProgress);
    fill(summary.primaryFileID, row.primaryFileID);
    if (!summary.primaryFileType || summary.primaryFileType->isEmpty())
        summary.primaryFileType = row.primaryFileType;
    fill(summary.primaryFileName, row.primaryFileName);
    summary.isPhysical = summary.isPhysical || row.isPhysical;
    fill(summary.publisher, row.publisher);
    if (summary.categories.isEmpty())
        summary.categories = row.categories;
    if (summary.tags.isEmpty())
        summary.tags = row.tags;
    fill(summary.language, row.language);
    fill(summary.isbn13, row.isbn13);
    fill(summary.isbn10, row.isbn10);
    fill(summary.publishedDate, row.publishedDate);
    fill(summary.pageCount, row.pageCount);
    fill(summary.fileSizeKB, row.fileSizeKB);

    QSet<QString> sources;
    for (const BookRating &rating : detail.summary.ratings)
        sources.insert(rating.source);
    for (const BookRating &rating : row.ratings) {
        if (!sources.contains(rating.source))
            summary.ratings.push_back(rating);
    }
    return merged;
}

QStringList CatalogRepository::readableTypes(const BookDetail &detail)
{
    QStringList types;
    for (const BookFile &file : detail.readableFiles())
        types.append(title(readerFormat(file)));
    return types;
}

BookQuery CatalogRepository::listingQuery(const CatalogScope &scope, int pageSize)
{
    return BookQuery(scope, BookFilters(), QString(), BookSort::title, SortDirection::ascending, pageSize);
}

// --- Accounts -----------------------------------------------------------------------------

QString CatalogRepository::flightKey(const VellacorAccount &account, const QString &key)
{
    return account.id() + QLatin1Char(':') + key;
}

bool CatalogRepository::isCurrent(const VellacorAccount &account) const
{
    return m_session->currentAccount() == account;
}

void CatalogRepository::requireCurrent(const VellacorAccount &account) const
{
    if (!isCurrent(account))
        throw VellacorError::authenticationRequired();
}

// --- Books on this device -----------------------------------------------------------------

QCoro::Task<CachedBook> CatalogRepository::downloadBook(BookDetail detail, DownloadProgress progress,
                                                        CancellationToken cancel)
{
    const qint64 bookID = detail.summary.id;
    const std::optional<BookFile> preferred = detail.preferredReadableFile();
    if (!preferred) {
        if (!detail.files.empty())
            throw BookLibraryError::unsupported(detail.files.front().formatLabel());
        throw BookLibraryError::missingFile();
    }

    // A stored edition needs no server: the preferred one first, then the other readable ones.
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (current) {
        std::vector<BookFile> candidates{*preferred};
        for (const BookFile &file : detail.readableFiles()) {
            if (file.id != preferred->id)
                candidates.push_back(file);
        }
        for (const BookFile &candidate : candidates) {
            auto looking = m_books->stored(*current, bookID, candidate);
            const std::optional<CachedBook> found = co_await std::move(looking);
            if (!found || !canOpen(found->format))
                continue;
            rememberReaderFile(candidate.id, detail, *current);
            if (progress)
                progress(1.0);
            CachedBook result = *found;
            co_return result;
        }
    }

    auto operation = [service = m_service, bookID, file = *preferred, progress, cancel](VellacorAccount performedFor,
                                                                                        QString token) {
        return service->bookContent(performedFor.origin, std::move(token), bookID, file, progress, cancel);
    };
    auto performing = m_session->perform(operation, cancel);
    Performed<DownloadedBookFile> downloaded = co_await std::move(performing);

    // A name that says another reader format means the server sent something other than the
    // edition asked for; storing it would put the wrong book behind this edition.
    if (downloaded.value.fileName) {
        const QString extension = QFileInfo(*downloaded.value.fileName).suffix();
        if (!extension.isEmpty()) {
            BookFile probe;
            probe.id = preferred->id;
            probe.fileName = downloaded.value.fileName;
            if (readerFormat(probe) != readerFormat(*preferred))
                throw VellacorError::invalidResponse(
                    QStringLiteral("Vellacor returned a different format from the selected edition."));
        }
    }

    // The file belongs to the account it was downloaded for, and only while that account is
    // still signed in: a book id of one server means another book on the next.
    requireCurrent(downloaded.account);
    auto storing = m_books->store(downloaded.account, bookID, *preferred, std::move(downloaded.value));
    CachedBook stored = co_await std::move(storing);
    rememberReaderFile(preferred->id, detail, downloaded.account);
    co_return stored;
}

void CatalogRepository::rememberReaderFile(qint64 fileID, const BookDetail &detail, const VellacorAccount &account)
{
    BookDetail remembered = detail;
    remembered.selectedReaderFileID = fileID;
    store(remembered, CatalogResourceKey::bookDetail(detail.summary.id), account);
}

QCoro::Task<std::optional<CachedBook>> CatalogRepository::cachedBook(qint64 bookID, BookFile file)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return std::nullopt;
    auto looking = m_books->stored(*current, bookID, std::move(file));
    std::optional<CachedBook> found = co_await std::move(looking);
    co_return found;
}

QCoro::Task<QSet<qint64>> CatalogRepository::onDeviceBookIDs()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return QSet<qint64>();
    auto reading = m_books->onDeviceIDs(*current);
    QSet<qint64> ids = co_await std::move(reading);
    co_return ids;
}

QCoro::Task<QSet<qint64>> CatalogRepository::pinnedBookIDs()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return QSet<qint64>();
    auto reading = m_books->pinnedBookIDs(*current);
    QSet<qint64> ids = co_await std::move(reading);
    co_return ids;
}

QCoro::Task<bool> CatalogRepository::isPinned(qint64 bookID)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return false;
    auto reading = m_books->isPinned(*current, bookID);
    const bool pinned = co_await std::move(reading);
    co_return pinned;
}

QCoro::Task<void> CatalogRepository::setPinned(qint64 bookID, bool pinned)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return;
    auto writing = m_books->setPinned(*current, bookID, pinned);
    co_await std::move(writing);
}

QCoro::Task<bool> CatalogRepository::removeBook(qint64 bookID)
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return false;
    auto removing = m_books->remove(*current, bookID);
    const bool removed = co_await std::move(removing);
    if (removed) {
        auto unpinning = m_books->setPinned(*current, bookID, false);
        co_await std::move(unpinning);
    }
    co_return removed;
}

QCoro::Task<QList<BookCacheEntry>> CatalogRepository::bookEntries()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return QList<BookCacheEntry>();
    auto reading = m_books->entries(*current);
    QList<BookCacheEntry> entries = co_await std::move(reading);
    co_return entries;
}

QCoro::Task<qint64> CatalogRepository::bookUsageBytes()
{
    const std::optional<VellacorAccount> current = m_session->currentAccount();
    if (!current)
        co_return 0;
    auto reading = m_books->usageBytes(*current);
    const qint64 bytes = co_await std::move(reading);
    co_return bytes;
}

} // namespace tobrin
