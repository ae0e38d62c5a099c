// The visible book list, rebuilt from the loaded pages.

#include "store/CatalogStore.h"
#include "store/DeviceStorage.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace tobrin {

namespace {

// Sorts by author line, then title, both by the user's locale ignoring case; `ascending` false
// reverses both keys. Books that compare the same keep their order. Each text is turned into
// a sort key once, so a long list sorts in a few milliseconds.
void sortByAuthor(std::vector<BookSummary> &books, bool ascending)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> authorKeys;
    std::vector<QCollatorSortKey> titleKeys;
    authorKeys.reserve(books.size());
    titleKeys.reserve(books.size());
    for (const BookSummary &book : books) {
        // Folded first: not every collation backend honours the case setting in its sort keys.
        authorKeys.push_back(collator.sortKey(book.authorLine().toCaseFolded()));
        titleKeys.push_back(collator.sortKey(book.title.toCaseFolded()));
    }
    std::vector<std::size_t> order(books.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int result = authorKeys[a].compare(authorKeys[b]);
        if (result == 0)
            result = titleKeys[a].compare(titleKeys[b]);
        return ascending ? result < 0 : result > 0;
    });
    std::vector<BookSummary> sorted;
    sorted.reserve(books.size());
    for (const std::size_t index : order)
        sorted.push_back(std::move(books[index]));
    books = std::move(sorted);
}

} // namespace

void CatalogStore::rebuildBooks()
{
    std::vector<BookSummary> result;
    QSet<qint64> taken;
    for (const auto &[page, content] : m_bookPages) {
        Q_UNUSED(page);
        for (const BookSummary &book : content) {
            if (taken.contains(book.id))
                continue;
            taken.insert(book.id);
            result.push_back(book);
            rememberSummary(book);
        }
    }
    if (sort() == BookSort::author)
        sortByAuthor(result, sortDirection() == SortDirection::ascending);
    if (presence() == CatalogPresence::onThisDevice) {
        const QSet<qint64> &onDevice = onDeviceBookIDs();
        std::erase_if(result, [&](const BookSummary &book) { return !onDevice.contains(book.id); });
        // The whole catalogue (or a library) on this device is every downloaded book of it, also
        // those on pages never loaded (working offline, only the cached first page is there):
        // listed as the "On This Device" collection orders them.
        if (listsEveryDownload()) {
            QSet<qint64> standIns;
            std::vector<BookSummary> more = downloadedBooksBeyond(taken, &standIns);
            oweNames(standIns);
            std::move(more.begin(), more.end(), std::back_inserter(result));
            LocalOrders::sortOnDevice(result, sort(), sortDirection(), lastOpenedByBookID());
        }
    }
    // The list is the pages in order: the next page may be added at its end.
    if (sort() != BookSort::author && presence() != CatalogPresence::onThisDevice) {
        m_pagedBookIDs = std::move(taken);
        m_pagedBooksRevision = booksRevision() + 1;
    }
    setBooks(std::move(result));
}

bool CatalogStore::listsEveryDownload() const
{
    const CatalogScope::Kind scope = m_baseScope.kind();
    return presence() == CatalogPresence::onThisDevice && section() != CatalogSection::onThisDevice &&
        (scope == CatalogScope::Kind::all || scope == CatalogScope::Kind::library);
}

bool CatalogStore::showsDownloadsInPlace() const
{
    return presence() == CatalogPresence::onThisDevice && !isServerReachable();
}

void CatalogStore::appendBookPage(qint64 page)
{
    // Only a list that is still the pages in their order, as last built here, can grow at its
    // end; anything else is built again from all pages.
    const auto found = m_bookPages.find(page);
    if (found == m_bookPages.end() || std::next(found) != m_bookPages.end() ||
        m_pagedBooksRevision != booksRevision() || sort() == BookSort::author ||
        presence() == CatalogPresence::onThisDevice) {
        rebuildBooks();
        return;
    }
    std::vector<BookSummary> more;
    more.reserve(found->second.size());
    const std::size_t needed = m_bookLookup.size() + found->second.size();
    if (std::size_t(m_bookLookup.capacity()) < needed)
        m_bookLookup.reserve(qsizetype(roomForBooks(needed)));
    if (std::size_t(m_pagedBookIDs.capacity()) < needed)
        m_pagedBookIDs.reserve(qsizetype(roomForBooks(needed)));
    for (const BookSummary &book : found->second) {
        if (m_pagedBookIDs.contains(book.id))
            continue;
        m_pagedBookIDs.insert(book.id);
        more.push_back(book);
        rememberSummary(book);
    }
    m_pagedBooksRevision = booksRevision() + 1;
    appendBooks(std::move(more));
}

} // namespace tobrin
