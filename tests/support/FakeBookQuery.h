#pragma once

#include "FakeLibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tobrin::test {

// A request the fake server refuses with 400; the message says why.
class FakeBadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Query items decoded the way the server's web framework decodes them: split at "&" and at
// the first "=", "+" read as a space, then percent-decoded as UTF-8.
class FakeQueryItems {
public:
    explicit FakeQueryItems(const QByteArray &rawQuery);

    QStringList values(const QString &name) const;
    std::optional<QString> value(const QString &name) const; // refuses a repeated item
    std::optional<qint64> integer(const QString &name) const;
    // Refuses names outside `known`, so that a misspelt item is not silently ignored.
    void requireOnly(const QStringList &known) const;

private:
    QList<std::pair<QString, QString>> m_items;
};

// One page cut from a whole, ordered result.
struct FakePageCut {
    int page = 0;
    int size = 20;
    qint64 totalElements = 0;
    int totalPages = 0;
    bool hasNext = false;
    bool hasPrevious = false;
    qsizetype from = 0; // the rows [from, to) of the whole result
    qsizetype to = 0;

    static FakePageCut of(qsizetype total, int page, int size);
};

// The page items shared by the paged endpoints: "page" (from 0) and "size" (1 to 1000).
std::pair<int, int> pageAndSize(const FakeQueryItems &items, int defaultSize = 20);
// "sort", one of `sorts` (the first when absent), and whether "dir" is "desc".
std::pair<QString, bool> sortAndDirection(const FakeQueryItems &items, const QStringList &sorts);

// The book list's query items, read as the server reads them.
//
// Scope and filters narrow together: every "category", "tag" and "authors" value must be on
// the book; a book matches "status" when its status (none counts as "UNREAD") is one of them,
// and "fileType" when one of its files has one of the types. The search looks for the trimmed
// text, ignoring case, in the title, authors, series name, categories and tags. Sorting is by
// the named key, books without a value last in either direction, ties by ascending id.
struct FakeBookQuery {
    int page = 0;
    int size = 20;
    QString sort = QStringLiteral("title"); // "title", "addedOn", "lastReadTime", "seriesNumber"
    bool descending = false;
    std::optional<qint64> libraryId;
    std::optional<qint64> shelfId;
    std::optional<qint64> magicShelfId;
    bool unshelved = false;
    QStringList categories;
    QStringList tags;
    QStringList authors;
    std::optional<QString> series;
    QString search;
    QStringList statuses;
    QStringList fileTypes;

    // Throws FakeBadRequest for an unknown sort, direction or facet, a number that is not one,
    // or (with `strict`) an item the book list does not know.
    static FakeBookQuery parse(const FakeQueryItems &items, bool strict);

    bool matches(const FakeBook &book, const FakeLibrary &library) const;
    // Every matching book of `library`, ordered, before paging.
    QList<const FakeBook *> apply(const FakeLibrary &library) const;
};

// Orders books by `sort` ("title", "addedOn", "lastReadTime", "seriesNumber").
void sortBooks(QList<const FakeBook *> &books, const QString &sort, bool descending);

} // namespace tobrin::test
