/*
 * Turns the in-memory records of a fake library into the JSON bodies, date strings and download
 * header of its replies. The functions keep no state: callers choose the books, cut the pages and
 * mostly pass in the counts. List rows and details start from the same common keys, and shelves
 * have one shape wherever they appear. An optional value that is unset leaves its key out instead
 * of writing null. Lists of book pointers are dereferenced unchecked, so they must hold no null
 * entries.
 */
#include "FakeVellacorWire.h"

#include <QMap>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tobrin::test::FakeWire {

namespace {

// Works for types from which a QJsonValue can be built, such as bool, int, qint64, double and
// QString.
template<typename T>
void setOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

// Dates need their own version because QJsonValue has no constructor for QDateTime; they are
// written as text by dateTime().
void setOptionalDate(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        object.insert(key, dateTime(*value));
}

// The stored value is a percentage. On the percent scale 42.5 stays 42.5, on the other it becomes
// 0.425. Nothing is clamped, and an unset value stays unset, so its key is left out.
std::optional<double> progress(const std::optional<double> &percent, FakeProgressScale scale)
{
    if (!percent)
        return std::nullopt;
    return scale == FakeProgressScale::percent ? *percent : *percent / 100.0;
}

// The keys both the list row and the detail carry, with the same meaning.
QJsonObject commonBookKeys(const FakeBook &book, FakeProgressScale scale)
{
    // These keys are present for every book; empty lists become empty arrays. The ones set below
    // may be missing.
    QJsonObject object{{u"id"_s, book.id},
                       {u"title"_s, book.title},
                       {u"authors"_s, QJsonArray::fromStringList(book.authors)},
                       {u"libraryId"_s, book.libraryId},
                       {u"addedOn"_s, dateTime(book.addedOn)},
                       {u"categories"_s, QJsonArray::fromStringList(book.categories)},
                       {u"isPhysical"_s, book.isPhysical}};
    setOptional(object, u"readStatus"_s, book.readStatus);
    setOptional(object, u"personalRating"_s, book.personalRating);
    setOptional(object, u"seriesName"_s, book.seriesName);
    setOptional(object, u"seriesNumber"_s, book.seriesNumber);
    setOptionalDate(object, u"lastReadTime"_s, book.lastReadTime);
    setOptional(object, u"readProgress"_s, progress(book.readProgress, scale));
    setOptionalDate(object, u"coverUpdatedOn"_s, book.coverUpdatedOn);
    setOptional(object, u"publisher"_s, book.publisher);
    setOptional(object, u"language"_s, book.language);
    setOptional(object, u"isbn13"_s, book.isbn13);
    setOptional(object, u"publishedDate"_s, book.publishedDate);
    setOptional(object, u"pageCount"_s, book.pageCount);
    // A book without a primary file has no such key.
    if (const FakeBookFile *primary = book.primaryFile())
        object.insert(u"primaryFileType"_s, primary->bookType);
    return object;
}

// Shared by bookDetail() and shelf(), so a change here alters both replies. The count is a
// parameter because the caller works it out.
QJsonObject shelfObject(const FakeShelf &shelf, int bookCount)
{
    QJsonObject object{
        {u"id"_s, shelf.id}, {u"name"_s, shelf.name}, {u"bookCount"_s, bookCount}, {u"publicShelf"_s, shelf.isPublic}};
    setOptional(object, u"icon"_s, shelf.icon);
    setOptional(object, u"iconType"_s, shelf.iconType);
    return object;
}

// Counts equal names and lists them in key order, because QMap iterates sorted, not by count. For
// b, a, b the result is a with 1, then b with 2. An empty list gives an empty array.
QJsonArray counted(const QStringList &names)
{
    QMap<QString, int> counts;
    for (const QString &name : names)
        ++counts[name];
    QJsonArray array;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        array.append(QJsonObject{{u"name"_s, it.key()}, {u"count"_s, it.value()}});
    return array;
}

} // namespace

// Converts to UTC first, so the text ends in Z and not in a local offset. Milliseconds appear only
// when they are not zero: 12:00:00 gives 12:00:00Z, and a quarter second later gives
// 12:00:00.250Z. An invalid date gives an empty string.
QString dateTime(const QDateTime &value)
{
    const QDateTime utc = value.toUTC();
    return utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

QJsonObject bookRow(const FakeBook &book, FakeProgressScale scale)
{
    QJsonObject object = commonBookKeys(book, scale);
    object.insert(u"tags"_s, QJsonArray::fromStringList(book.tags));
    setOptional(object, u"isbn10"_s, book.isbn10);
    // A row describes only the primary file, flattened into the book's own keys, while
    // bookDetail() lists every file.
    if (const FakeBookFile *primary = book.primaryFile()) {
        object.insert(u"primaryFileId"_s, primary->id);
        object.insert(u"primaryFileName"_s, primary->fileName);
        object.insert(u"fileSizeKb"_s, primary->sizeKB());
    }
    for (const FakeRating &rating : book.ratings) {
        // The key is built from the source: goodreads gives goodreadsRating and, if there is a
        // count, goodreadsReviewCount. Should a source occur twice, the later value replaces the
        // earlier one.
        object.insert(rating.source + QStringLiteral("Rating"), rating.value);
        if (rating.reviewCount)
            object.insert(rating.source + QStringLiteral("ReviewCount"), *rating.reviewCount);
    }
    return object;
}

QJsonObject bookDetail(const FakeBook &book, const FakeLibrary &library, FakeProgressScale scale)
{
    QJsonObject object = commonBookKeys(book, scale);
    setOptional(object, u"subtitle"_s, book.subtitle);
    setOptional(object, u"description"_s, book.description);
    // If the library ID is unknown, the name is left out and the rest of the detail is still
    // built.
    if (const FakeLibraryRecord *record = library.library(book.libraryId))
        object.insert(u"libraryName"_s, record->name);
    for (const FakeRating &rating : book.ratings) {
        // Unlike the row, the detail carries the ratings of this one source only.
        if (rating.source != u"goodreads")
            continue;
        object.insert(u"goodreadsRating"_s, rating.value);
        if (rating.reviewCount)
            object.insert(u"goodreadsReviewCount"_s, *rating.reviewCount);
    }
    QJsonArray shelves;
    for (const qint64 shelfId : book.shelfIds) {
        // Shelf IDs that match no shelf are skipped. The array itself is written even when it
        // stays empty.
        if (const FakeShelf *shelf = library.shelf(shelfId))
            shelves.append(shelfObject(*shelf, library.shelfBookCount(shelfId)));
    }
    object.insert(u"shelves"_s, shelves);
    QJsonArray fileTypes;
    QJsonArray files;
    for (const FakeBookFile &file : book.files) {
        // One entry per file in the same order as files, repeats included: two EPUB files give the
        // type twice.
        fileTypes.append(file.bookType);
        QJsonObject entry{{u"id"_s, file.id},
                          {u"fileName"_s, file.fileName},
                          {u"bookType"_s, file.bookType},
                          {u"fileSizeKb"_s, file.sizeKB()},
                          {u"extension"_s, file.extension},
                          {u"primary"_s, file.isPrimary},
                          {u"book"_s, true}};
        setOptional(entry, u"partialMd5"_s, file.digest);
        files.append(entry);
    }
    object.insert(u"fileTypes"_s, fileTypes);
    object.insert(u"files"_s, files);
    return object;
}

// Does no slicing of its own. The content must already be the part that the cut describes, since
// the numbers are copied as they are.
QJsonObject page(const QJsonArray &content, const FakePageCut &cut)
{
    return {{u"content"_s, content},
            {u"page"_s, cut.page},
            {u"size"_s, cut.size},
            {u"totalElements"_s, cut.totalElements},
            {u"totalPages"_s, cut.totalPages},
            {u"hasNext"_s, cut.hasNext},
            {u"hasPrevious"_s, cut.hasPrevious}};
}

// Counts only over the books passed in; the library serves just to look up names. A caller can
// thus get the options of a narrower selection.
QJsonObject filterOptions(const FakeLibrary &library, const QList<const FakeBook *> &books)
{
    QStringList authors, statuses, fileTypes, categories, series, tags, libraries;
    for (const FakeBook *book : books) {
        authors += book->authors;
        // A book without a status counts as UNREAD, so the status counts add up to the number of
        // books.
        statuses += book->readStatus.value_or(QStringLiteral("UNREAD"));
        QStringList types; // each book counts once per type
        for (const FakeBookFile &file : book->files) {
            if (!types.contains(file.bookType))
                types += file.bookType;
        }
        fileTypes += types;
        categories += book->categories;
        if (book->seriesName)
            series += *book->seriesName;
        tags += book->tags;
        // The ID in front keeps two libraries of the same name apart when counted() merges equal
        // strings, as in 3:Fiction and 7:Fiction.
        if (const FakeLibraryRecord *record = library.library(book->libraryId))
            libraries += QStringLiteral("%1:%2").arg(record->id).arg(record->name);
    }
    return {{u"authors"_s, counted(authors)},     {u"readStatuses"_s, counted(statuses)},
            {u"fileTypes"_s, counted(fileTypes)}, {u"categories"_s, counted(categories)},
            {u"series"_s, counted(series)},       {u"tags"_s, counted(tags)},
            {u"libraries"_s, counted(libraries)}};
}

// Returns a bare array with the allowed formats; appLibraries() wraps its list in an object and
// gives book counts instead.
QJsonArray libraries(const FakeLibrary &library)
{
    QJsonArray array;
    for (const FakeLibraryRecord &record : library.libraries) {
        QJsonObject object{{u"id"_s, record.id},
                           {u"name"_s, record.name},
                           {u"allowedFormats"_s, QJsonArray::fromStringList(record.allowedFormats)}};
        setOptional(object, u"icon"_s, record.icon);
        setOptional(object, u"iconType"_s, record.iconType);
        array.append(object);
    }
    return array;
}

QJsonObject appLibraries(const FakeLibrary &library)
{
    QJsonArray content;
    for (const FakeLibraryRecord &record : library.libraries) {
        // Scans all books once per library, and a library without books gets 0.
        const auto count = std::count_if(library.books.begin(), library.books.end(),
                                         [&](const FakeBook &book) { return book.libraryId == record.id; });
        // The cast selects the qint64 constructor of QJsonValue; the difference type of count_if
        // can be ambiguous between the numeric ones.
        QJsonObject object{{u"id"_s, record.id}, {u"name"_s, record.name}, {u"bookCount"_s, qint64(count)}};
        setOptional(object, u"icon"_s, record.icon);
        setOptional(object, u"iconType"_s, record.iconType);
        content.append(object);
    }
    return {{u"content"_s, content}};
}

QJsonObject author(const FakeAuthor &author, int bookCount)
{
    return {
        {u"id"_s, author.id}, {u"name"_s, author.name}, {u"bookCount"_s, bookCount}, {u"hasPhoto"_s, author.hasPhoto}};
}

// Sums up one series from the books given, whose order decides the order of authors and which
// covers are used.
QJsonObject series(const QString &name, const QList<const FakeBook *> &books)
{
    QStringList authors;
    int booksRead = 0;
    std::optional<QDateTime> latest;
    std::optional<double> highest;
    QJsonArray covers;
    for (const FakeBook *book : books) {
        for (const QString &author : book->authors) {
            if (!authors.contains(author))
                authors.append(author);
        }
        // Adds 1 for a read book and 0 otherwise; an unset status never equals READ.
        booksRead += book->readStatus == QStringLiteral("READ");
        if (!latest || book->addedOn > *latest)
            latest = book->addedOn;
        if (book->seriesNumber && (!highest || *book->seriesNumber > *highest))
            highest = book->seriesNumber;
        // Only the first four books supply covers.
        if (covers.size() < 4) {
            QJsonObject cover{{u"bookId"_s, book->id}};
            setOptionalDate(cover, u"coverUpdatedOn"_s, book->coverUpdatedOn);
            setOptional(cover, u"seriesNumber"_s, book->seriesNumber);
            if (const FakeBookFile *primary = book->primaryFile())
                cover.insert(u"primaryFileType"_s, primary->bookType);
            covers.append(cover);
        }
    }
    QJsonObject object{{u"seriesName"_s, name},
                       {u"bookCount"_s, qint64(books.size())},
                       {u"authors"_s, QJsonArray::fromStringList(authors)},
                       {u"booksRead"_s, booksRead},
                       {u"coverBooks"_s, covers}};
    // The total is the highest number found, not the number of books: volumes 1, 2 and 5 give a
    // total of 5 with a bookCount of 3. The fraction is cut off, so 7.5 becomes 7, and without any
    // numbers the key is missing.
    if (highest)
        object.insert(u"seriesTotal"_s, int(*highest));
    setOptionalDate(object, u"latestAddedOn"_s, latest);
    return object;
}

QJsonObject shelf(const FakeShelf &shelf, int bookCount)
{
    return shelfObject(shelf, bookCount);
}

QJsonObject magicShelf(const FakeMagicShelf &shelf)
{
    // Has no bookCount, unlike an ordinary shelf.
    QJsonObject object{{u"id"_s, shelf.id}, {u"name"_s, shelf.name}, {u"publicShelf"_s, shelf.isPublic}};
    setOptional(object, u"icon"_s, shelf.icon);
    setOptional(object, u"iconType"_s, shelf.iconType);
    return object;
}

QByteArray contentDisposition(const QString &fileName)
{
    // Plain means printable ASCII without the quote and backslash, which would need escaping
    // inside the quoted form. An empty name also passes and gives an empty filename.
    const bool plain = std::all_of(fileName.begin(), fileName.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\';
    });
    if (plain)
        return "attachment; filename=\"" + fileName.toLatin1() + '"';
    // Other names use the extended form with percent-encoded UTF-8, so é.epub becomes
    // filename*=UTF-8''%C3%A9.epub.
    return "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName);
}

} // namespace tobrin::test::FakeWire
