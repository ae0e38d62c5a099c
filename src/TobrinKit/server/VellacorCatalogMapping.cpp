#include "server/VellacorCatalogMapping.h"

#include "model/ModelJson.h"
#include "model/VellacorError.h"
#include "support/LocaleCompare.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tobrin::VellacorCatalogMapping {

namespace {

using VellacorOrigin::QueryItem;
using VellacorOrigin::QueryItems;

QString decimal(qint64 number)
{
    return QString::number(number);
}

int clampedToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Plain string order by Unicode code point (not by UTF-16 unit, which puts characters beyond
// U+FFFF before U+E000…U+FFFF).
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

void appendSorted(QStringList values, const QString &name, QueryItems &items)
{
    std::stable_sort(values.begin(), values.end(), codePointLess);
    for (const QString &value : values) {
        if (!value.isEmpty())
            items.push_back(QueryItem{name, value});
    }
}

// A member name of the server's JSON as a string that points at the literal, made without
// copying: a page has thousands of members to look up.
template<qsizetype N>
QString memberName(const char16_t (&name)[N])
{
    return QString::fromRawData(reinterpret_cast<const QChar *>(name), N - 1);
}

template<qsizetype N>
std::optional<QStringList> optionalStrings(const JsonReader &reader, const char16_t (&key)[N])
{
    return modeljson::readOptionalStrings(reader[memberName(key)]);
}

// A number the server sent that is not finite counts as not sent.
template<qsizetype N>
std::optional<double> optionalFinite(const JsonReader &reader, const char16_t (&key)[N])
{
    return modeljson::finiteOrNone(reader.optionalNumber(memberName(key)));
}

template<qsizetype N>
std::optional<QString> optionalString(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalString(memberName(key));
}

template<qsizetype N>
std::optional<qint64> optionalInt64(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalInt64(memberName(key));
}

template<qsizetype N>
std::optional<bool> optionalBool(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalBool(memberName(key));
}

template<typename DTO, qsizetype N>
std::optional<std::vector<DTO>> optionalRecords(const JsonReader &reader, const char16_t (&key)[N])
{
    return reader.optionalMap(memberName(key), [](const JsonReader &element) { return DTO::read(element); });
}

QString trimmedOr(const std::optional<QString> &text, const QString &fallback)
{
    return nilIfBlank(text).value_or(fallback);
}

// Seconds from 1970-01-01 to the start of `date` (UTC).
qint64 unixSecondsOfDay(const QDate &date)
{
    static const qint64 unixEpochJulianDay = QDate(1970, 1, 1).toJulianDay();
    return (date.toJulianDay() - unixEpochJulianDay) * 86400;
}

// Supplies no resources to the HTML parser. A description is server text, and its markup may
// name files on this computer (a style sheet, an image); by default Qt would read them while
// parsing. Nothing is ever loaded for a description.
class ResourcelessDocument final : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

QString authorLine(const BookSummary &book)
{
    return book.authorLine();
}

} // namespace

// --- Shared rules --------------------------------------------------------------------------

std::optional<QString> nilIfBlank(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> nilIfBlank(const std::optional<QString> &text)
{
    return text ? nilIfBlank(*text) : std::nullopt;
}

namespace {

// Reads the text as it goes: digits, fixed characters, and whether the end was reached. Every
// row of a book page carries several dates, so they are read without a regular expression and
// without making a string per part.
class DateText {
public:
    explicit DateText(QStringView text)
        : m_text(text)
    {
    }

    // `count` ASCII digits as a number.
    std::optional<int> digits(int count)
    {
        if (m_position + count > m_text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = m_text[m_position + i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        m_position += count;
        return value;
    }

    // One or more ASCII digits, as text.
    QStringView digitRun()
    {
        const qsizetype start = m_position;
        while (m_position < m_text.size() && m_text[m_position] >= u'0' && m_text[m_position] <= u'9')
            ++m_position;
        return m_text.mid(start, m_position - start);
    }

    bool skip(char16_t c)
    {
        if (m_position >= m_text.size() || m_text[m_position] != c)
            return false;
        ++m_position;
        return true;
    }

    std::optional<char16_t> next() const
    {
        if (m_position >= m_text.size())
            return std::nullopt;
        return m_text[m_position].unicode();
    }

    bool atEnd() const { return m_position == m_text.size(); }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

// The value of "0." followed by the digits, rounded to the nearest double. Up to 15 digits the
// digits as a whole number and the power of ten are both exact doubles, so their quotient is
// the correctly rounded value; longer fractions go through the general conversion.
double decimalFraction(QStringView digits)
{
    if (digits.size() > 15) {
        QString number = QStringLiteral("0.");
        number += digits;
        return number.toDouble();
    }
    qint64 whole = 0;
    double scale = 1;
    for (const QChar digit : digits) {
        whole = whole * 10 + (digit.unicode() - u'0');
        scale *= 10;
    }
    return double(whole) / scale;
}

// "yyyy-MM-dd" at the reader's position, a real calendar day.
std::optional<QDate> readDay(DateText &reader)
{
    const auto year = reader.digits(4);
    if (!year || !reader.skip(u'-'))
        return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.skip(u'-'))
        return std::nullopt;
    const auto day = reader.digits(2);
    if (!day)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

std::optional<Timestamp> DateParser::parse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    DateText reader(*text);
    const std::optional<QDate> date = readDay(reader);
    if (!date || !reader.skip(u'T'))
        return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.skip(u':'))
        return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute || !reader.skip(u':'))
        return std::nullopt;
    const auto second = reader.digits(2);
    if (!second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    double fraction = 0;
    if (reader.skip(u'.')) {
        const QStringView fractionDigits = reader.digitRun();
        if (fractionDigits.isEmpty())
            return std::nullopt;
        fraction = decimalFraction(fractionDigits);
    }
    qint64 offsetSeconds = 0;
    if (!reader.skip(u'Z')) {
        const std::optional<char16_t> sign = reader.next();
        if (sign != u'+' && sign != u'-')
            return std::nullopt;
        reader.skip(*sign);
        const auto offsetHours = reader.digits(2);
        if (!offsetHours || !reader.skip(u':'))
            return std::nullopt;
        const auto offsetMinutes = reader.digits(2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (*sign == u'-' ? -1 : 1);
    }
    if (!reader.atEnd())
        return std::nullopt;
    const qint64 unixSeconds = unixSecondsOfDay(*date) + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
    return double(unixSeconds) - kReferenceDateUnixSeconds + fraction;
}

std::optional<Timestamp> DateParser::parseDay(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    DateText reader(*text);
    const std::optional<QDate> date = readDay(reader);
    if (!date || !reader.atEnd())
        return std::nullopt;
    return double(unixSecondsOfDay(*date)) - kReferenceDateUnixSeconds;
}

std::optional<double> readingProgress(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const double percent = *value <= 1 ? *value * 100 : *value;
    return std::clamp(percent, 0.0, 100.0);
}

std::optional<QString> normalizedDescription(const std::optional<QString> &text)
{
    const std::optional<QString> trimmed = nilIfBlank(text);
    if (!trimmed)
        return std::nullopt;
    if (!trimmed->contains(QLatin1Char('<')) && !trimmed->contains(QLatin1Char('&')))
        return trimmed;
    // Qt's HTML import resolves fonts (a <pre> or <code> asks for a fixed-pitch one), which
    // crashes a process without a GUI application; there the parser counts as unavailable and
    // the text stays as sent.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return trimmed;
    // The parser is lenient (a stray "&" or an unclosed tag is no error). An image or other
    // embedded object leaves U+FFFC in the text, which is no text at all; simplified() turns
    // every run of white space, the breaks between blocks included, into one space.
    const ResourcelessDocument resources;
    QString plain = QTextDocumentFragment::fromHtml(*trimmed, &resources).toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);
    plain = plain.simplified();
    if (plain.isEmpty())
        return trimmed;
    return plain;
}

QueryItems bookQueryItems(const BookQuery &query, int page)
{
    QueryItems items;
    items.push_back({QStringLiteral("page"), decimal(std::max(page, 0))});
    items.push_back({QStringLiteral("size"), decimal(BookQuery::clampedPageSize(query.pageSize))});
    if (const QString sort = apiValue(query.sort); !sort.isEmpty())
        items.push_back({QStringLiteral("sort"), sort});
    items.push_back({QStringLiteral("dir"),
                     query.direction == SortDirection::descending ? QStringLiteral("desc") : QStringLiteral("asc")});

    const CatalogScope &scope = query.scope;
    switch (scope.kind()) {
    case CatalogScope::Kind::all:
        break;
    case CatalogScope::Kind::library:
        items.push_back({QStringLiteral("libraryId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::shelf:
        items.push_back({QStringLiteral("shelfId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::magicShelf:
        items.push_back({QStringLiteral("magicShelfId"), decimal(scope.id())});
        break;
    case CatalogScope::Kind::unshelved:
        items.push_back({QStringLiteral("facet"), QStringLiteral("unshelved:1")});
        break;
    case CatalogScope::Kind::category:
        items.push_back({QStringLiteral("category"), scope.text()});
        break;
    case CatalogScope::Kind::tag:
        items.push_back({QStringLiteral("tag"), scope.text()});
        break;
    case CatalogScope::Kind::author:
        items.push_back({QStringLiteral("authors"), scope.text()});
        break;
    case CatalogScope::Kind::series:
        items.push_back({QStringLiteral("series"), scope.text()});
        break;
    }

    if (const QString search = query.search.trimmed(); !search.isEmpty())
        items.push_back({QStringLiteral("search"), search});

    // A library filter wins over a library scope: the server gets one "libraryId".
    if (const auto libraryID = query.filters.libraryID) {
        std::erase_if(items, [](const QueryItem &item) { return item.name == QLatin1String("libraryId"); });
        items.push_back({QStringLiteral("libraryId"), decimal(*libraryID)});
    }

    appendSorted(query.filters.readStatuses, QStringLiteral("status"), items);
    appendSorted(query.readableOnly().filters.fileTypes, QStringLiteral("fileType"), items);
    appendSorted(query.filters.categories, QStringLiteral("category"), items);
    appendSorted(query.filters.tags, QStringLiteral("tag"), items);
    return items;
}

QueryItems pageQueryItems(int page, int size)
{
    return {
        {QStringLiteral("page"), decimal(std::max(page, 0))},
        {QStringLiteral("size"), decimal(BookQuery::clampedPageSize(size))},
    };
}

QueryItems indexQueryItems(int page, int size, const std::optional<QString> &search)
{
    QueryItems items = pageQueryItems(page, size);
    items.push_back({QStringLiteral("sort"), QStringLiteral("name")});
    items.push_back({QStringLiteral("dir"), QStringLiteral("asc")});
    if (search && !search->isEmpty())
        items.push_back({QStringLiteral("search"), *search});
    return items;
}

QueryItems filterOptionsQueryItems(const CatalogScope &scope)
{
    switch (scope.kind()) {
    case CatalogScope::Kind::library:
        return {{QStringLiteral("libraryId"), decimal(scope.id())}};
    case CatalogScope::Kind::shelf:
        return {{QStringLiteral("shelfId"), decimal(scope.id())}};
    case CatalogScope::Kind::magicShelf:
        return {{QStringLiteral("magicShelfId"), decimal(scope.id())}};
    default:
        return {};
    }
}

BookQuery seriesBooksQuery(const QString &seriesName, int size)
{
    return BookQuery::seriesBooks(seriesName, size);
}

void sortByAuthor(std::vector<BookSummary> &books, SortDirection direction)
{
    const bool ascending = direction == SortDirection::ascending;
    std::stable_sort(books.begin(), books.end(), [ascending](const BookSummary &a, const BookSummary &b) {
        const int byAuthor = localeCaseInsensitiveCompare(authorLine(a), authorLine(b));
        if (byAuthor != 0)
            return ascending ? byAuthor < 0 : byAuthor > 0;
        return localeCaseInsensitiveCompare(a.title, b.title) < 0;
    });
}

// --- Page envelope -------------------------------------------------------------------------

PageShape pageShape(std::optional<qint64> page, std::optional<qint64> size, std::optional<qint64> totalElements,
                    std::optional<qint64> totalPages, std::optional<bool> hasNext, std::optional<bool> hasPrevious,
                    qsizetype rowCount)
{
    PageShape shape;
    shape.page = clampedToInt(page.value_or(0));
    shape.size = clampedToInt(size.value_or(std::max<qint64>(rowCount, 1)));
    shape.totalElements = totalElements.value_or(rowCount);
    if (totalPages) {
        shape.totalPages = clampedToInt(*totalPages);
    } else if (shape.size >= 1) {
        // The ceiling of totalElements / size, without overflowing near the limits.
        const qint64 whole = shape.totalElements / shape.size;
        const bool remainder = shape.totalElements % shape.size != 0;
        shape.totalPages = clampedToInt(whole + (remainder && shape.totalElements > 0 ? 1 : 0));
    } else {
        shape.totalPages = 0;
    }
    shape.hasNext = hasNext.value_or(qint64(shape.page) < qint64(shape.totalPages) - 1);
    shape.hasPrevious = hasPrevious.value_or(shape.page > 0);
    return shape;
}

void throwMissingContent()
{
    throw VellacorError::invalidResponse(QStringLiteral("Paged response did not include content"));
}

// --- Books -------------------------------------------------------------------------------

BookSummaryDTO BookSummaryDTO::read(const JsonReader &reader)
{
    BookSummaryDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.title = optionalString(reader, u"title");
    dto.authors = optionalStrings(reader, u"authors");
    dto.readStatus = optionalString(reader, u"readStatus");
    dto.personalRating = optionalInt64(reader, u"personalRating");
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.addedOn = optionalString(reader, u"addedOn");
    dto.lastReadTime = optionalString(reader, u"lastReadTime");
    dto.readProgress = optionalFinite(reader, u"readProgress");
    dto.primaryFileId = optionalInt64(reader, u"primaryFileId");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    dto.primaryFileName = optionalString(reader, u"primaryFileName");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.isPhysical = optionalBool(reader, u"isPhysical");
    dto.publisher = optionalString(reader, u"publisher");
    dto.categories = optionalStrings(reader, u"categories");
    dto.tags = optionalStrings(reader, u"tags");
    dto.language = optionalString(reader, u"language");
    dto.isbn13 = optionalString(reader, u"isbn13");
    dto.isbn10 = optionalString(reader, u"isbn10");
    dto.publishedDate = optionalString(reader, u"publishedDate");
    dto.pageCount = optionalInt64(reader, u"pageCount");
    dto.fileSizeKb = optionalInt64(reader, u"fileSizeKb");
    dto.amazonRating = optionalFinite(reader, u"amazonRating");
    dto.amazonReviewCount = optionalInt64(reader, u"amazonReviewCount");
    dto.goodreadsRating = optionalFinite(reader, u"goodreadsRating");
    dto.goodreadsReviewCount = optionalInt64(reader, u"goodreadsReviewCount");
    dto.hardcoverRating = optionalFinite(reader, u"hardcoverRating");
    dto.hardcoverReviewCount = optionalInt64(reader, u"hardcoverReviewCount");
    dto.ranobedbRating = optionalFinite(reader, u"ranobedbRating");
    dto.lubimyczytacRating = optionalFinite(reader, u"lubimyczytacRating");
    dto.audibleRating = optionalFinite(reader, u"audibleRating");
    dto.audibleReviewCount = optionalInt64(reader, u"audibleReviewCount");
    return dto;
}

std::vector<BookRating> BookSummaryDTO::ratings() const
{
    std::vector<BookRating> ratings;
    auto add = [&ratings](const char *source, std::optional<double> value, std::optional<qint64> reviewCount) {
        if (value)
            ratings.push_back(BookRating{QString::fromUtf8(source), *value, reviewCount});
    };
    add("Amazon", amazonRating, amazonReviewCount);
    add("Goodreads", goodreadsRating, goodreadsReviewCount);
    add("Hardcover", hardcoverRating, hardcoverReviewCount);
    add("RanobeDB", ranobedbRating, std::nullopt);
    add("LubimyCzytać", lubimyczytacRating, std::nullopt);
    add("Audible", audibleRating, audibleReviewCount);
    return ratings;
}

BookSummary BookSummaryDTO::domain() const
{
    BookSummary book;
    book.id = id.value_or(0);
    book.title = trimmedOr(title, QStringLiteral("Untitled"));
    book.authors = authors.value_or(QStringList());
    book.readStatus = readStatus;
    book.personalRating = personalRating;
    book.seriesName = seriesName;
    book.seriesNumber = seriesNumber;
    book.libraryID = libraryId;
    book.addedOn = DateParser::parse(addedOn);
    book.lastReadTime = DateParser::parse(lastReadTime);
    book.readProgress = readingProgress(readProgress);
    book.primaryFileID = primaryFileId;
    book.primaryFileType = primaryFileType;
    book.primaryFileName = primaryFileName;
    book.availableFileTypes = std::nullopt;
    book.coverUpdatedOn = DateParser::parse(coverUpdatedOn);
    book.isPhysical = isPhysical.value_or(false);
    book.publisher = publisher;
    book.categories = categories.value_or(QStringList());
    book.tags = tags.value_or(QStringList());
    book.language = language;
    book.isbn13 = isbn13;
    book.isbn10 = isbn10;
    book.publishedDate = DateParser::parseDay(publishedDate);
    book.pageCount = pageCount;
    book.fileSizeKB = fileSizeKb;
    book.ratings = ratings();
    return book;
}

BookFileDTO BookFileDTO::read(const JsonReader &reader)
{
    BookFileDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.fileName = optionalString(reader, u"fileName");
    dto.bookType = optionalString(reader, u"bookType");
    dto.fileSizeKb = optionalInt64(reader, u"fileSizeKb");
    dto.extension = optionalString(reader, u"extension");
    dto.primary = optionalBool(reader, u"primary");
    dto.isPrimary = optionalBool(reader, u"isPrimary");
    dto.isBookFormat = optionalBool(reader, u"isBookFormat");
    dto.book = optionalBool(reader, u"book");
    dto.partialMd5 = optionalString(reader, u"partialMd5");
    dto.md5 = optionalString(reader, u"md5");
    dto.hash = optionalString(reader, u"hash");
    return dto;
}

BookFile BookFileDTO::domain(qint64 fileID) const
{
    BookFile file;
    file.id = fileID;
    file.fileName = fileName;
    file.bookType = bookType;
    file.fileSizeKB = fileSizeKb;
    file.fileExtension = extension;
    file.isPrimary = primary ? *primary : isPrimary.value_or(false);
    file.isBookFormat = isBookFormat ? isBookFormat : book;
    for (const auto *digest : {&partialMd5, &md5, &hash}) {
        if (auto trimmed = nilIfBlank(*digest)) {
            file.documentDigest = std::move(trimmed);
            break;
        }
    }
    return file;
}

ShelfDTO ShelfDTO::read(const JsonReader &reader)
{
    ShelfDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.publicShelf = optionalBool(reader, u"publicShelf");
    return dto;
}

ShelfSummary ShelfDTO::domain() const
{
    ShelfSummary shelf;
    shelf.id = id.value_or(0);
    shelf.name = trimmedOr(name, QStringLiteral("Shelf"));
    shelf.icon = icon;
    shelf.iconType = iconType;
    shelf.bookCount = bookCount.value_or(0);
    shelf.isPublic = publicShelf.value_or(false);
    return shelf;
}

BookDetailDTO BookDetailDTO::read(const JsonReader &reader)
{
    BookDetailDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.title = optionalString(reader, u"title");
    dto.authors = optionalStrings(reader, u"authors");
    dto.readStatus = optionalString(reader, u"readStatus");
    dto.personalRating = optionalInt64(reader, u"personalRating");
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.addedOn = optionalString(reader, u"addedOn");
    dto.lastReadTime = optionalString(reader, u"lastReadTime");
    dto.subtitle = optionalString(reader, u"subtitle");
    dto.description = optionalString(reader, u"description");
    dto.categories = optionalStrings(reader, u"categories");
    dto.publisher = optionalString(reader, u"publisher");
    dto.publishedDate = optionalString(reader, u"publishedDate");
    dto.pageCount = optionalInt64(reader, u"pageCount");
    dto.isbn13 = optionalString(reader, u"isbn13");
    dto.language = optionalString(reader, u"language");
    dto.goodreadsRating = optionalFinite(reader, u"goodreadsRating");
    dto.goodreadsReviewCount = optionalInt64(reader, u"goodreadsReviewCount");
    dto.libraryName = optionalString(reader, u"libraryName");
    dto.shelves = optionalRecords<ShelfDTO>(reader, u"shelves");
    dto.readProgress = optionalFinite(reader, u"readProgress");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    dto.fileTypes = optionalStrings(reader, u"fileTypes");
    dto.files = optionalRecords<BookFileDTO>(reader, u"files");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.isPhysical = optionalBool(reader, u"isPhysical");
    return dto;
}

BookDetail BookDetailDTO::domain() const
{
    BookDetail detail;
    for (const BookFileDTO &entry : files.value_or(std::vector<BookFileDTO>())) {
        if (entry.id)
            detail.files.push_back(entry.domain(*entry.id));
    }
    const auto primary =
        std::find_if(detail.files.begin(), detail.files.end(), [](const BookFile &file) { return file.isPrimary; });

    BookSummary &book = detail.summary;
    book.id = id.value_or(0);
    book.title = trimmedOr(title, QStringLiteral("Untitled"));
    book.authors = authors.value_or(QStringList());
    book.readStatus = readStatus;
    book.personalRating = personalRating;
    book.seriesName = seriesName;
    book.seriesNumber = seriesNumber;
    book.libraryID = libraryId;
    book.addedOn = DateParser::parse(addedOn);
    book.lastReadTime = DateParser::parse(lastReadTime);
    book.readProgress = readingProgress(readProgress);
    if (primary != detail.files.end()) {
        book.primaryFileID = primary->id;
        book.primaryFileName = primary->fileName;
        book.fileSizeKB = primary->fileSizeKB;
    }
    book.primaryFileType = primaryFileType;
    book.availableFileTypes = std::nullopt;
    book.coverUpdatedOn = DateParser::parse(coverUpdatedOn);
    book.isPhysical = isPhysical.value_or(false);
    book.publisher = publisher;
    book.categories = categories.value_or(QStringList());
    book.language = language;
    book.isbn13 = isbn13;
    book.publishedDate = DateParser::parseDay(publishedDate);
    book.pageCount = pageCount;
    if (goodreadsRating)
        book.ratings.push_back(BookRating{QStringLiteral("Goodreads"), *goodreadsRating, goodreadsReviewCount});

    detail.subtitle = subtitle;
    detail.description = normalizedDescription(description);
    detail.libraryName = libraryName;
    for (const ShelfDTO &shelf : shelves.value_or(std::vector<ShelfDTO>()))
        detail.shelves.push_back(shelf.domain());
    detail.fileTypes = fileTypes.value_or(QStringList());
    detail.selectedReaderFileID = std::nullopt;
    return detail;
}

// --- Indexes -----------------------------------------------------------------------------

CountedOptionDTO CountedOptionDTO::read(const JsonReader &reader)
{
    CountedOptionDTO dto;
    dto.name = optionalString(reader, u"name");
    dto.count = optionalInt64(reader, u"count");
    return dto;
}

namespace {

std::vector<FacetOption> facets(const std::optional<std::vector<CountedOptionDTO>> &entries)
{
    std::vector<FacetOption> options;
    if (!entries)
        return options;
    for (const CountedOptionDTO &entry : *entries) {
        if (auto name = nilIfBlank(entry.name))
            options.push_back(FacetOption{std::move(*name), entry.count.value_or(0)});
    }
    stableSortByLocale(options, [](const FacetOption &option) { return option.name; });
    return options;
}

} // namespace

FilterOptionsDTO FilterOptionsDTO::read(const JsonReader &reader)
{
    FilterOptionsDTO dto;
    dto.authors = optionalRecords<CountedOptionDTO>(reader, u"authors");
    dto.readStatuses = optionalRecords<CountedOptionDTO>(reader, u"readStatuses");
    dto.fileTypes = optionalRecords<CountedOptionDTO>(reader, u"fileTypes");
    dto.categories = optionalRecords<CountedOptionDTO>(reader, u"categories");
    dto.series = optionalRecords<CountedOptionDTO>(reader, u"series");
    dto.tags = optionalRecords<CountedOptionDTO>(reader, u"tags");
    dto.libraries = optionalRecords<CountedOptionDTO>(reader, u"libraries");
    return dto;
}

FilterOptions FilterOptionsDTO::domain() const
{
    FilterOptions options;
    options.authors = facets(authors);
    options.readStatuses = facets(readStatuses);
    options.fileTypes = facets(fileTypes);
    options.categories = facets(categories);
    options.series = facets(series);
    options.tags = facets(tags);
    options.libraries = facets(libraries);
    return options;
}

LibraryDTO LibraryDTO::read(const JsonReader &reader)
{
    LibraryDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.libraryId = optionalInt64(reader, u"libraryId");
    dto.name = optionalString(reader, u"name");
    dto.title = optionalString(reader, u"title");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.count = optionalInt64(reader, u"count");
    dto.allowedFormats = optionalStrings(reader, u"allowedFormats");
    return dto;
}

LibrarySummary LibraryDTO::domain() const
{
    LibrarySummary library;
    library.id = id ? *id : libraryId.value_or(0);
    library.name = nilIfBlank(name).value_or(trimmedOr(title, QStringLiteral("Library")));
    library.icon = icon;
    library.iconType = iconType;
    library.bookCount = bookCount ? *bookCount : count.value_or(0);
    library.allowedFormats = allowedFormats.value_or(QStringList());
    return library;
}

LibraryListDTO LibraryListDTO::read(const JsonReader &reader)
{
    auto rows = [](const JsonReader &array) {
        return array.map([](const JsonReader &row) { return LibraryDTO::read(row); });
    };
    LibraryListDTO list;
    if (reader.isArray()) {
        list.rows = rows(reader);
        return list;
    }
    if (!reader.isObject())
        reader.fail(QStringLiteral("Expected an array or an object of libraries"));
    for (const char *key : {"content", "libraries"}) {
        const JsonReader member = reader[key];
        if (!member.isAbsent()) {
            list.rows = rows(member);
            break;
        }
    }
    return list;
}

std::vector<LibrarySummary> LibraryListDTO::domain() const
{
    std::vector<LibrarySummary> libraries;
    for (const LibraryDTO &row : rows) {
        LibrarySummary library = row.domain();
        if (library.id != 0)
            libraries.push_back(std::move(library));
    }
    return libraries;
}

AuthorDTO AuthorDTO::read(const JsonReader &reader)
{
    AuthorDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.hasPhoto = optionalBool(reader, u"hasPhoto");
    return dto;
}

AuthorSummary AuthorDTO::domain() const
{
    return AuthorSummary{id.value_or(0), trimmedOr(name, QStringLiteral("Unknown Author")), bookCount.value_or(0),
                         hasPhoto.value_or(false)};
}

SeriesCoverDTO SeriesCoverDTO::read(const JsonReader &reader)
{
    SeriesCoverDTO dto;
    dto.bookId = optionalInt64(reader, u"bookId");
    dto.coverUpdatedOn = optionalString(reader, u"coverUpdatedOn");
    dto.seriesNumber = optionalFinite(reader, u"seriesNumber");
    dto.primaryFileType = optionalString(reader, u"primaryFileType");
    return dto;
}

SeriesDTO SeriesDTO::read(const JsonReader &reader)
{
    SeriesDTO dto;
    dto.seriesName = optionalString(reader, u"seriesName");
    dto.bookCount = optionalInt64(reader, u"bookCount");
    dto.seriesTotal = optionalInt64(reader, u"seriesTotal");
    dto.authors = optionalStrings(reader, u"authors");
    dto.booksRead = optionalInt64(reader, u"booksRead");
    dto.latestAddedOn = optionalString(reader, u"latestAddedOn");
    dto.coverBooks = optionalRecords<SeriesCoverDTO>(reader, u"coverBooks");
    return dto;
}

SeriesSummary SeriesDTO::domain() const
{
    SeriesSummary series;
    series.seriesName = trimmedOr(seriesName, QStringLiteral("Untitled Series"));
    series.bookCount = bookCount.value_or(0);
    series.seriesTotal = seriesTotal;
    series.authors = authors.value_or(QStringList());
    series.booksRead = booksRead.value_or(0);
    series.latestAddedOn = DateParser::parse(latestAddedOn);
    for (const SeriesCoverDTO &cover : coverBooks.value_or(std::vector<SeriesCoverDTO>())) {
        if (cover.bookId)
            series.coverBooks.push_back(SeriesCoverBook{*cover.bookId, DateParser::parse(cover.coverUpdatedOn),
                                                        cover.seriesNumber, cover.primaryFileType});
    }
    return series;
}

MagicShelfDTO MagicShelfDTO::read(const JsonReader &reader)
{
    MagicShelfDTO dto;
    dto.id = optionalInt64(reader, u"id");
    dto.name = optionalString(reader, u"name");
    dto.icon = optionalString(reader, u"icon");
    dto.iconType = optionalString(reader, u"iconType");
    dto.publicShelf = optionalBool(reader, u"publicShelf");
    return dto;
}

MagicShelfSummary MagicShelfDTO::domain() const
{
    MagicShelfSummary shelf;
    shelf.id = id.value_or(0);
    shelf.name = trimmedOr(name, QStringLiteral("Magic Shelf"));
    shelf.icon = icon;
    shelf.iconType = iconType;
    shelf.isPublic = publicShelf.value_or(false);
    shelf.bookCount = std::nullopt;
    return shelf;
}

// --- Whole responses ---------------------------------------------------------------------

PagedResult<BookSummary> bookPage(const JsonReader &body, std::optional<SortDirection> authorSort)
{
    const auto dto = PageDTO<BookSummaryDTO>::read(body);
    PagedResult<BookSummary> page = dto.map([](const BookSummaryDTO &row) { return row.domain(); });
    if (authorSort)
        sortByAuthor(page.content, *authorSort);
    return page;
}

BookDetail bookDetail(const JsonReader &body)
{
    return BookDetailDTO::read(body).domain();
}

FilterOptions filterOptions(const JsonReader &body)
{
    return FilterOptionsDTO::read(body).domain();
}

std::vector<LibrarySummary> libraries(const JsonReader &body)
{
    return LibraryListDTO::read(body).domain();
}

PagedResult<AuthorSummary> authorPage(const JsonReader &body)
{
    return PageDTO<AuthorDTO>::read(body).map([](const AuthorDTO &row) { return row.domain(); });
}

PagedResult<SeriesSummary> seriesPage(const JsonReader &body)
{
    return PageDTO<SeriesDTO>::read(body).map([](const SeriesDTO &row) { return row.domain(); });
}

std::vector<ShelfSummary> shelves(const JsonReader &body)
{
    return body.map([](const JsonReader &row) { return ShelfDTO::read(row).domain(); });
}

std::vector<MagicShelfSummary> magicShelves(const JsonReader &body)
{
    return body.map([](const JsonReader &row) { return MagicShelfDTO::read(row).domain(); });
}

} // namespace tobrin::VellacorCatalogMapping
