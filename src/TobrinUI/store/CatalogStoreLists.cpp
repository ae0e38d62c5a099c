// The navigation lists that come whole from the repository (shelves, magic shelves, facets,
// libraries) and the two sidebar counts. None of them shows a message but the genre and tag
// indexes, which say why they have nothing to list. While the user works
// offline they read the cache only; a result that arrives after a sign-in or sign-out is dropped.

#include "store/CatalogOwedAnswers.h"
#include "store/CatalogStore.h"
#include "support/Logging.h"

#include "model/IsCancellationError.h"
#include "model/UserMessage.h"

#include <QSet>

namespace tobrin {

using Owed = CatalogOwedAnswers::Owed;

namespace {

BookQuery countQuery(CatalogScope scope)
{
    return BookQuery(std::move(scope), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 1);
}

// "12:Science Fiction" is library 12: leading colons are skipped, the label is everything after
// the next colon (further colons kept) and must not be empty. Anything else, or the
// identifier 0, names no library.
std::optional<std::pair<qint64, QString>> libraryFacet(const QString &name)
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == u':')
        ++start;
    const qsizetype colon = name.indexOf(u':', start);
    if (colon < 0)
        return std::nullopt;
    const QString number = name.mid(start, colon - start);
    const QString label = name.mid(colon + 1);
    if (number.isEmpty() || label.isEmpty())
        return std::nullopt;
    // An optional sign, then decimal digits only.
    qsizetype digits = 0;
    if (number.at(0) == u'+' || number.at(0) == u'-')
        digits = 1;
    if (digits == number.size())
        return std::nullopt;
    for (qsizetype i = digits; i < number.size(); ++i) {
        if (number.at(i) < u'0' || number.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 id = number.toLongLong(&ok, 10);
    if (!ok || id == 0)
        return std::nullopt;
    return std::pair{id, label};
}

} // namespace

void CatalogStore::adoptLibraries(std::vector<LibrarySummary> given)
{
    QSet<qint64> known;
    for (const LibrarySummary &library : given)
        known.insert(library.id);
    QHash<qint64, qint64> counts;
    std::vector<LibrarySummary> result = std::move(given);
    for (const FacetOption &facet : filterOptions().libraries) {
        const auto parsed = libraryFacet(facet.name);
        if (!parsed)
            continue;
        const auto &[id, label] = *parsed;
        counts.insert(id, facet.count);
        if (known.contains(id))
            continue;
        known.insert(id);
        LibrarySummary library;
        library.id = id;
        library.name = label;
        library.icon = QStringLiteral("library");
        library.iconType = QStringLiteral("LUCIDE");
        library.bookCount = facet.count;
        result.push_back(std::move(library));
    }
    for (LibrarySummary &library : result) {
        if (library.bookCount == 0)
            library.bookCount = counts.value(library.id, 0);
    }
    setLibraries(std::move(result));
}

QCoro::Task<void> CatalogStore::refreshFilterOptions()
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    if (m_displayPreferences->workOffline()) {
        if (const auto cached = m_repository->cachedFilterOptions(CatalogScope::all()))
            setFilterOptions(*cached);
        syncConnectionState();
        co_return;
    }
    std::optional<FilterOptions> fetched;
    std::exception_ptr failure;
    try {
        auto request = m_repository->filterOptions(CatalogScope::all());
        fetched = co_await std::move(request);
    } catch (...) {
        // What is shown stays; the connection state read below tells the user why.
        failure = std::current_exception();
        qCInfo(lcApp) << "Navigation list refresh failed:" << loggedFailure(failure);
    }
    if (!alive || epoch != m_accountEpoch)
        co_return;
    // The genre and tag indexes list these options: one of them on screen with nothing to list
    // says why in itself, rather than that there is nothing. The index failure is theirs only
    // while one of them is shown; another index owns it otherwise.
    const bool facetIndexShown = section() == CatalogSection::categories || section() == CatalogSection::tags;
    if (fetched) {
        setFilterOptions(std::move(*fetched));
        if (facetIndexShown)
            setIndexFailure(std::nullopt);
    } else if (!isCancellationError(failure)) {
        // The sidebar's libraries are read from these options too.
        m_owedAnswers->owe(Owed::navigation);
        if (facetIndexShown && filterOptions().categories.empty() && filterOptions().tags.empty())
            setIndexFailure(userMessage(failure));
    }
    syncConnectionState();
}

template<typename List>
QCoro::Task<void> CatalogStore::refreshShelfList(bool noneShown,
                                                 std::optional<List> (CatalogRepository::*cached)() const,
                                                 QCoro::Task<List> (CatalogRepository::*fetch)(CancellationToken),
                                                 void (CatalogStoreState::*publish)(List))
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    if (noneShown) {
        if (auto fromCache = ((*m_repository).*cached)())
            (this->*publish)(std::move(*fromCache));
    }
    if (m_displayPreferences->workOffline()) {
        syncConnectionState();
        co_return;
    }
    std::optional<List> fetched;
    std::exception_ptr failure;
    try {
        auto request = ((*m_repository).*fetch)({});
        fetched = co_await std::move(request);
    } catch (...) {
        // What is shown stays; the connection state read below tells the user why, and the
        // list is asked for again once the server answers.
        failure = std::current_exception();
        qCInfo(lcApp) << "Shelf list refresh failed:" << loggedFailure(failure);
    }
    if (!alive || epoch != m_accountEpoch)
        co_return;
    if (fetched)
        (this->*publish)(std::move(*fetched));
    else if (!isCancellationError(failure))
        m_owedAnswers->owe(Owed::navigation);
    syncConnectionState();
}

QCoro::Task<void> CatalogStore::refreshShelves()
{
    return refreshShelfList(shelves().empty(), &CatalogRepository::cachedShelves, &CatalogRepository::shelves,
                            &CatalogStore::setShelves);
}

QCoro::Task<void> CatalogStore::refreshMagicShelves()
{
    return refreshShelfList(magicShelves().empty(), &CatalogRepository::cachedMagicShelves,
                            &CatalogRepository::magicShelves, &CatalogStore::setMagicShelves);
}

QCoro::Task<void> CatalogStore::refreshCatalogBookCount()
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    if (catalogBookCount() == 0) {
        qint64 sum = 0;
        for (const LibrarySummary &library : libraries())
            sum += library.bookCount;
        setCatalogBookCount(sum);
    }
    const BookQuery query = countQuery(CatalogScope::all());
    const auto cached = m_repository->cachedBooks(query, 0);
    if (cached && cached->totalElements >= 1)
        setCatalogBookCount(cached->totalElements);
    if (m_displayPreferences->workOffline())
        co_return;
    std::optional<PagedResult<BookSummary>> fetched;
    try {
        auto request = m_repository->books(query, 0);
        fetched = co_await std::move(request);
    } catch (...) {
        // The count shown stays.
        qCInfo(lcApp) << "Book count refresh failed:" << loggedFailure(std::current_exception());
        fetched.reset();
    }
    if (!alive || epoch != m_accountEpoch)
        co_return;
    // A total of 0 never replaces a count: an empty answer is likelier a server fault.
    if (fetched && fetched->totalElements >= 1)
        setCatalogBookCount(fetched->totalElements);
}

QCoro::Task<void> CatalogStore::refreshUnshelvedCount()
{
    QPointer<CatalogStore> alive(this);
    const quint64 epoch = m_accountEpoch;
    const BookQuery query = countQuery(CatalogScope::unshelved());
    if (const auto cached = m_repository->cachedBooks(query, 0))
        setUnshelvedCount(cached->totalElements);
    if (m_displayPreferences->workOffline())
        co_return;
    std::optional<PagedResult<BookSummary>> fetched;
    try {
        auto request = m_repository->books(query, 0);
        fetched = co_await std::move(request);
    } catch (...) {
        // The count shown stays.
        qCInfo(lcApp) << "Unshelved count refresh failed:" << loggedFailure(std::current_exception());
        fetched.reset();
    }
    if (!alive || epoch != m_accountEpoch)
        co_return;
    if (fetched)
        setUnshelvedCount(fetched->totalElements);
}

} // namespace tobrin
