#include "FakeVellacorWire.h"

#include <QMap>
#include <QUrl>

#include <algorithm>

namespace tobrin::test::FakeWire {

namespace {

template<typename T>
void setOptional(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

void setOptionalDate(QJsonObject &object, const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        object.insert(key, dateTime(*value));
}

std::optional<double> progress(const std::optional<double> &percent, FakeProgressScale scale)
{
    if (!percent)
        return std::nullopt;
    return scale == FakeProgressScale::percent ? *percent : *percent / 100.0;
}

// The keys both the list row and the detail carry, with the same meaning.
QJsonObject commonBookKeys(const FakeBook &book, FakeProgressScale scale)
{
    QJsonObject object{{"id", book.id},
                       {"title", book.title},
                       {"authors", QJsonArray::fromStringList(book.authors)},
                       {"libraryId", book.libraryId},
                       {"addedOn", dateTime(book.addedOn)},
                       {"categories", QJsonArray::fromStringList(book.categories)},
                       {"isPhysical", book.isPhysical}};
    setOptional(object, "readStatus", book.readStatus);
    setOptional(object, "personalRating", book.personalRating);
    setOptional(object, "seriesName", book.seriesName);
    setOptional(object, "seriesNumber", book.seriesNumber);
    setOptionalDate(object, "lastReadTime", book.lastReadTime);
    setOptional(object, "readProgress", progress(book.readProgress, scale));
    setOptionalDate(object, "coverUpdatedOn", book.coverUpdatedOn);
    setOptional(object, "publisher", book.publisher);
    setOptional(object, "language", book.language);
    setOptional(object, "isbn13", book.isbn13);
    setOptional(object, "publishedDate", book.publishedDate);
    setOptional(object, "pageCount", book.pageCount);
    if (const FakeBookFile *primary = book.primaryFile())
        object.insert("primaryFileType", primary->bookType);
    return object;
}

QJsonObject shelfObject(const FakeShelf &shelf, int bookCount)
{
    QJsonObject object{
        {"id", shelf.id}, {"name", shelf.name}, {"bookCount", bookCount}, {"publicShelf", shelf.isPublic}};
    setOptional(object, "icon", shelf.icon);
    setOptional(object, "iconType", shelf.iconType);
    return object;
}

QJsonArray counted(const QStringList &names)
{
    QMap<QString, int> counts;
    for (const QString &name : names)
        ++counts[name];
    QJsonArray array;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        array.append(QJsonObject{{"name", it.key()}, {"count", it.value()}});
    return array;
}

} // namespace

QString dateTime(const QDateTime &value)
{
    const QDateTime utc = value.toUTC();
    return utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
}

QJsonObject bookRow(const FakeBook &book, FakeProgressScale scale)
{
    QJsonObject object = commonBookKeys(book, scale);
    object.insert("tags", QJsonArray::fromStringList(book.tags));
    setOptional(object, "isbn10", book.isbn10);
    if (const FakeBookFile *primary = book.primaryFile()) {
        object.insert("primaryFileId", primary->id);
        object.insert("primaryFileName", primary->fileName);
        object.insert("fileSizeKb", primary->sizeKB());
    }
    for (const FakeRating &rating : book.ratings) {
        object.insert(rating.source + QStringLiteral("Rating"), rating.value);
        if (rating.reviewCount)
            object.insert(rating.source + QStringLiteral("ReviewCount"), *rating.reviewCount);
    }
    return object;
}

QJsonObject bookDetail(const FakeBook &book, const FakeLibrary &library, FakeProgressScale scale)
{
    QJsonObject object = commonBookKeys(book, scale);
    setOptional(object, "subtitle", book.subtitle);
    setOptional(object, "description", book.description);
    if (const FakeLibraryRecord *record = library.library(book.libraryId))
        object.insert("libraryName", record->name);
    for (const FakeRating &rating : book.ratings) {
        if (rating.source != u"goodreads")
            continue;
        object.insert("goodreadsRating", rating.value);
        if (rating.reviewCount)
            object.insert("goodreadsReviewCount", *rating.reviewCount);
    }
    QJsonArray shelves;
    for (const qint64 shelfId : book.shelfIds) {
        if (const FakeShelf *shelf = library.shelf(shelfId))
            shelves.append(shelfObject(*shelf, library.shelfBookCount(shelfId)));
    }
    object.insert("shelves", shelves);
    QJsonArray fileTypes;
    QJsonArray files;
    for (const FakeBookFile &file : book.files) {
        fileTypes.append(file.bookType);
        QJsonObject entry{{"id", file.id},
                          {"fileName", file.fileName},
                          {"bookType", file.bookType},
                          {"fileSizeKb", file.sizeKB()},
                          {"extension", file.extension},
                          {"primary", file.isPrimary},
                          {"book", true}};
        setOptional(entry, "partialMd5", file.digest);
        files.append(entry);
    }
    object.insert("fileTypes", fileTypes);
    object.insert("files", files);
    return object;
}

QJsonObject page(const QJsonArray &content, const FakePageCut &cut)
{
    return {{"content", content},
            {"page", cut.page},
            {"size", cut.size},
            {"totalElements", cut.totalElements},
            {"totalPages", cut.totalPages},
            {"hasNext", cut.hasNext},
            {"hasPrevious", cut.hasPrevious}};
}

QJsonObject filterOptions(const FakeLibrary &library, const QList<const FakeBook *> &books)
{
    QStringList authors, statuses, fileTypes, categories, series, tags, libraries;
    for (const FakeBook *book : books) {
        authors += book->authors;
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
        if (const FakeLibraryRecord *record = library.library(book->libraryId))
            libraries += QStringLiteral("%1:%2").arg(record->id).arg(record->name);
    }
    return {{"authors", counted(authors)},       {"readStatuses", counted(statuses)}, {"fileTypes", counted(fileTypes)},
            {"categories", counted(categories)}, {"series", counted(series)},         {"tags", counted(tags)},
            {"libraries", counted(libraries)}};
}

QJsonArray libraries(const FakeLibrary &library)
{
    QJsonArray array;
    for (const FakeLibraryRecord &record : library.libraries) {
        QJsonObject object{{"id", record.id},
                           {"name", record.name},
                           {"allowedFormats", QJsonArray::fromStringList(record.allowedFormats)}};
        setOptional(object, "icon", record.icon);
        setOptional(object, "iconType", record.iconType);
        array.append(object);
    }
    return array;
}

QJsonObject appLibraries(const FakeLibrary &library)
{
    QJsonArray content;
    for (const FakeLibraryRecord &record : library.libraries) {
        const auto count = std::count_if(library.books.begin(), library.books.end(),
                                         [&](const FakeBook &book) { return book.libraryId == record.id; });
        QJsonObject object{{"id", record.id}, {"name", record.name}, {"bookCount", qint64(count)}};
        setOptional(object, "icon", record.icon);
        setOptional(object, "iconType", record.iconType);
        content.append(object);
    }
    return {{"content", content}};
}

QJsonObject author(const FakeAuthor &author, int bookCount)
{
    return {{"id", author.id}, {"name", author.name}, {"bookCount", bookCount}, {"hasPhoto", author.hasPhoto}};
}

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
        booksRead += book->readStatus == QStringLiteral("READ");
        if (!latest || book->addedOn > *latest)
            latest = book->addedOn;
        if (book->seriesNumber && (!highest || *book->seriesNumber > *highest))
            highest = book->seriesNumber;
        if (covers.size() < 4) {
            QJsonObject cover{{"bookId", book->id}};
            setOptionalDate(cover, "coverUpdatedOn", book->coverUpdatedOn);
            setOptional(cover, "seriesNumber", book->seriesNumber);
            if (const FakeBookFile *primary = book->primaryFile())
                cover.insert("primaryFileType", primary->bookType);
            covers.append(cover);
        }
    }
    QJsonObject object{{"seriesName", name},
                       {"bookCount", qint64(books.size())},
                       {"authors", QJsonArray::fromStringList(authors)},
                       {"booksRead", booksRead},
                       {"coverBooks", covers}};
    if (highest)
        object.insert("seriesTotal", int(*highest));
    setOptionalDate(object, "latestAddedOn", latest);
    return object;
}

QJsonObject shelf(const FakeShelf &shelf, int bookCount)
{
    return shelfObject(shelf, bookCount);
}

QJsonObject magicShelf(const FakeMagicShelf &shelf)
{
    QJsonObject object{{"id", shelf.id}, {"name", shelf.name}, {"publicShelf", shelf.isPublic}};
    setOptional(object, "icon", shelf.icon);
    setOptional(object, "iconType", shelf.iconType);
    return object;
}

QByteArray contentDisposition(const QString &fileName)
{
    const bool plain = std::all_of(fileName.begin(), fileName.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'"' && c != u'\\';
    });
    if (plain)
        return "attachment; filename=\"" + fileName.toLatin1() + '"';
    return "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName);
}

} // namespace tobrin::test::FakeWire
