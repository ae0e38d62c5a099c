/*
 * Turns a raw query string into filters, a sort key and a page, then runs them over an in-memory
 * library. The string is decoded into name and value pairs once, and the typed getters and parse
 * read from those pairs, throwing FakeBadRequest on input they refuse. apply tests each book with
 * matches and orders the survivors with sortBooks. Paging is a separate step: FakePageCut::of
 * turns the size of that whole result into the row range for one page.
 */
#include "FakeBookQuery.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tobrin::test {

namespace {

QString decodeComponent(QByteArray text)
{
    // The plus signs must go before percent-decoding, or an encoded plus would become a space too:
    // "a+b%2Bc" gives "a b+c".
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

qint64 toInteger(const QString &name, const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        throw FakeBadRequest(QStringLiteral("\"%1\" is not a number").arg(name).toStdString());
    return value;
}

bool containsText(const QStringList &texts, const QString &needle)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString &text) { return text.contains(needle, Qt::CaseInsensitive); });
}

// Negative, zero or positive for the sort key alone; nullopt when a book has no value.
template<typename T>
int compareOptional(const std::optional<T> &a, const std::optional<T> &b, bool descending, bool &decided)
{
    // Comes back false when the two tie on this key, both missing or both equal, and the caller
    // then has to order them by something else.
    decided = true;
    if (!a && !b) {
        decided = false;
        return 0;
    }
    if (!a || !b)
        return a ? -1 : 1; // a missing value goes last in both directions
    if (*a == *b) {
        decided = false;
        return 0;
    }
    // Only the order of two present values is reversed: 2 against 5 gives -1, and 1 when
    // descending.
    const int order = *a < *b ? -1 : 1;
    return descending ? -order : order;
}

} // namespace

FakeQueryItems::FakeQueryItems(const QByteArray &rawQuery)
{
    for (const QByteArray &piece : rawQuery.split('&')) {
        if (piece.isEmpty())
            continue;
        // Names and values are split while still encoded, so "%26" and "%3D" stay part of the
        // text. "tag=a=b" gives the value "a=b", and an item with no "=" keeps its name with an
        // empty value.
        const qsizetype equals = piece.indexOf('=');
        m_items.append({decodeComponent(equals < 0 ? piece : piece.first(equals)),
                        equals < 0 ? QString() : decodeComponent(piece.mid(equals + 1))});
    }
}

QStringList FakeQueryItems::values(const QString &name) const
{
    QStringList found;
    for (const auto &[key, value] : m_items) {
        if (key == name)
            found.append(value);
    }
    return found;
}

std::optional<QString> FakeQueryItems::value(const QString &name) const
{
    const QStringList found = values(name);
    if (found.size() > 1)
        throw FakeBadRequest(QStringLiteral("\"%1\" given more than once").arg(name).toStdString());
    return found.isEmpty() ? std::nullopt : std::optional<QString>(found.first());
}

// Nullopt means the item is absent. An item that is there but holds no number throws, so a
// caller's default never hides a bad value.
std::optional<qint64> FakeQueryItems::integer(const QString &name) const
{
    const std::optional<QString> text = value(name);
    return text ? std::optional<qint64>(toInteger(name, *text)) : std::nullopt;
}

void FakeQueryItems::requireOnly(const QStringList &known) const
{
    for (const auto &[key, value] : m_items) {
        if (!known.contains(key))
            throw FakeBadRequest(QStringLiteral("unknown query item \"%1\"").arg(key).toStdString());
    }
}

FakePageCut FakePageCut::of(qsizetype total, int page, int size)
{
    FakePageCut cut;
    cut.page = page;
    cut.size = size;
    cut.totalElements = total;
    // Rounds up: 45 rows in pages of 20 give (45 + 19) / 20 = 3 pages, and no rows give 0. The
    // size must be at least 1, which pageAndSize checks.
    cut.totalPages = int((total + size - 1) / size);
    // A page past the end gives an empty range at the total instead of running over. Page 2 of
    // those 45 rows is [40, 45), page 3 is [45, 45).
    cut.from = std::min<qsizetype>(qsizetype(page) * size, total);
    cut.to = std::min<qsizetype>(cut.from + size, total);
    cut.hasNext = page + 1 < cut.totalPages;
    cut.hasPrevious = page > 0;
    return cut;
}

std::pair<int, int> pageAndSize(const FakeQueryItems &items, int defaultSize)
{
    const qint64 page = items.integer(QStringLiteral("page")).value_or(0);
    const qint64 size = items.integer(QStringLiteral("size")).value_or(defaultSize);
    if (page < 0)
        throw FakeBadRequest("\"page\" is negative");
    if (size < 1 || size > 1000)
        throw FakeBadRequest("\"size\" is outside 1 to 1000");
    return {int(page), int(size)};
}

// The list must not be empty, since its first key is the default.
std::pair<QString, bool> sortAndDirection(const FakeQueryItems &items, const QStringList &sorts)
{
    const QString sort = items.value(QStringLiteral("sort")).value_or(sorts.first());
    if (!sorts.contains(sort))
        throw FakeBadRequest("unknown \"sort\"");
    const QString dir = items.value(QStringLiteral("dir")).value_or(QStringLiteral("asc"));
    if (dir != u"asc" && dir != u"desc")
        throw FakeBadRequest("\"dir\" is neither asc nor desc");
    return {sort, dir == u"desc"};
}

FakeBookQuery FakeBookQuery::parse(const FakeQueryItems &items, bool strict)
{
    if (strict)
        items.requireOnly({u"page"_s, u"size"_s, u"sort"_s, u"dir"_s, u"libraryId"_s, u"shelfId"_s, u"magicShelfId"_s,
                           u"facet"_s, u"category"_s, u"tag"_s, u"authors"_s, u"series"_s, u"search"_s, u"status"_s,
                           u"fileType"_s});
    FakeBookQuery query;
    std::tie(query.page, query.size) = pageAndSize(items);
    // These keys must match the ones sortBooks tests for, because its last branch treats any other
    // key as the series number.
    std::tie(query.sort, query.descending) =
        sortAndDirection(items, {u"title"_s, u"addedOn"_s, u"lastReadTime"_s, u"seriesNumber"_s});
    query.libraryId = items.integer(QStringLiteral("libraryId"));
    query.shelfId = items.integer(QStringLiteral("shelfId"));
    query.magicShelfId = items.integer(QStringLiteral("magicShelfId"));
    if (const auto facet = items.value(QStringLiteral("facet"))) {
        if (*facet != u"unshelved:1")
            throw FakeBadRequest("unknown \"facet\"");
        query.unshelved = true;
    }
    query.categories = items.values(QStringLiteral("category"));
    query.tags = items.values(QStringLiteral("tag"));
    query.authors = items.values(QStringLiteral("authors"));
    query.series = items.value(QStringLiteral("series"));
    // A search of spaces alone trims to nothing and then filters nothing.
    query.search = items.value(QStringLiteral("search")).value_or(QString()).trimmed();
    query.statuses = items.values(QStringLiteral("status"));
    query.fileTypes = items.values(QStringLiteral("fileType"));
    return query;
}

// Each filter can only reject the book, and one that is not set lets it through, so a query
// without filters matches every book.
bool FakeBookQuery::matches(const FakeBook &book, const FakeLibrary &library) const
{
    if (libraryId && book.libraryId != *libraryId)
        return false;
    if (shelfId && !book.shelfIds.contains(*shelfId))
        return false;
    // An id the library does not know matches no book, rather than being ignored.
    if (magicShelfId) {
        const FakeMagicShelf *shelf = library.magicShelf(*magicShelfId);
        if (!shelf || !library.isOnMagicShelf(book, *shelf))
            return false;
    }
    if (unshelved && !book.shelfIds.isEmpty())
        return false;
    // Values compare exactly, case included, unlike the search below. An empty wanted list passes.
    auto carriesAll = [](const QStringList &have, const QStringList &wanted) {
        return std::all_of(wanted.begin(), wanted.end(), [&](const QString &value) { return have.contains(value); });
    };
    if (!carriesAll(book.categories, categories) || !carriesAll(book.tags, tags) || !carriesAll(book.authors, authors))
        return false;
    if (series && book.seriesName != *series)
        return false;
    if (!statuses.isEmpty() && !statuses.contains(book.readStatus.value_or(QStringLiteral("UNREAD"))))
        return false;
    if (!fileTypes.isEmpty() &&
        std::none_of(fileTypes.begin(), fileTypes.end(), [&](const QString &type) { return book.hasFileType(type); }))
        return false;
    if (!search.isEmpty()) {
        const bool found = book.title.contains(search, Qt::CaseInsensitive) || containsText(book.authors, search) ||
            containsText(book.categories, search) || containsText(book.tags, search) ||
            (book.seriesName && book.seriesName->contains(search, Qt::CaseInsensitive));
        if (!found)
            return false;
    }
    return true;
}

// The pointers lead into library.books, so they hold only while the library lives and that list is
// not changed.
QList<const FakeBook *> FakeBookQuery::apply(const FakeLibrary &library) const
{
    QList<const FakeBook *> found;
    for (const FakeBook &book : library.books) {
        if (matches(book, library))
            found.append(&book);
    }
    sortBooks(found, sort, descending);
    return found;
}

void sortBooks(QList<const FakeBook *> &books, const QString &sort, bool descending)
{
    std::stable_sort(books.begin(), books.end(), [&](const FakeBook *a, const FakeBook *b) {
        bool decided = false;
        int order = 0;
        if (sort == u"title") {
            // Titles that differ only in case tie here, which leaves decided false and hands the
            // choice to the id.
            order = a->title.compare(b->title, Qt::CaseInsensitive);
            decided = order != 0;
            order = descending ? -order : order;
        } else if (sort == u"addedOn") {
            order = compareOptional(std::optional(a->addedOn), std::optional(b->addedOn), descending, decided);
        } else if (sort == u"lastReadTime") {
            order = compareOptional(a->lastReadTime, b->lastReadTime, descending, decided);
        } else {
            order = compareOptional(a->seriesNumber, b->seriesNumber, descending, decided);
        }
        return decided ? order < 0 : a->id < b->id;
    });
}

} // namespace tobrin::test
