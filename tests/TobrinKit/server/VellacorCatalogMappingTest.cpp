/*
 * Checks the mapping between the app's catalogue types and the server's query items and JSON,
 * mostly without a network. One half turns queries into ordered name and value items; the other
 * feeds JSON text through a reader into records, pages and filter lists. Small helpers shorten the
 * tables by parsing JSON, building timestamps and turning a thrown error into a comparable text.
 * The tables fix the tolerance of the mapping: absent or null members take fallbacks, most members
 * of the wrong type fail the whole answer, and unreadable dates or progress values merely count as
 * absent. The last test uses Linux inotify, so the file builds only where that interface exists.
 */
#include "server/VellacorCatalogMapping.h"

#include "model/VellacorError.h"
#include "server/VellacorOrigin.h"
#include "support/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

// Readable failure messages for texts.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace tobrin;
namespace Mapping = tobrin::VellacorCatalogMapping;

namespace {

JsonReader json(const char *text)
{
    return JsonReader::parse(QByteArray(text));
}

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// "name=value" per item, unencoded, in order.
QStringList itemTexts(const VellacorOrigin::QueryItems &items)
{
    QStringList texts;
    // An item without a value prints a marker, so it cannot be confused with an item whose value
    // is empty, such as "category=".
    for (const auto &item : items)
        texts.append(item.name + QLatin1Char('=') + item.value.value_or(QStringLiteral("<none>")));
    return texts;
}

QStringList texts(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *text : list)
        result.append(s(text));
    return result;
}

// Takes the fields as UTC, so expected values do not shift with the time zone of the machine
// running the tests.
Timestamp utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return timestampFromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC));
}

// The baseline that the query cases change: all books, no filters, no search, title ascending, 50
// per page. A case then states only what differs.
BookQuery defaultQuery()
{
    return BookQuery(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 50);
}

// The detail of the VellacorError::invalidResponse that `map` throws; "<none>" when it throws
// none, "<json>" when it throws a JsonError (which the service turns into invalidResponse).
template<typename Map>
QString failure(Map map)
{
    try {
        map();
    } catch (const JsonError &) {
        return QStringLiteral("<json>");
    } catch (const VellacorError &error) {
        // For an error of another kind the message is returned instead of the detail, so a
        // mismatch names the unexpected error in the test output.
        return error.kind() == VellacorError::Kind::invalidResponse ? error.detail() : error.message();
    }
    return QStringLiteral("<none>");
}

// Reads one row directly, without a page envelope, and runs both steps: decoding into the DTO,
// then conversion to the domain record.
BookSummary bookRow(const char *row)
{
    return Mapping::BookSummaryDTO::read(json(row)).domain();
}

BookSummary book(const char *title, QStringList authors)
{
    BookSummary summary;
    summary.title = s(title);
    summary.authors = std::move(authors);
    return summary;
}

} // namespace

// --- Query items -----------------------------------------------------------------------------

TEST(VellacorCatalogMapping, BookQueryItemsTable)
{
    // The query is a function so that every case starts from a fresh defaultQuery and changes its
    // own copy.
    struct Case {
        const char *name;
        std::function<BookQuery()> query;
        int page;
        QStringList expected;
    };
    // The expected lists are compared in order: paging and sorting come first, then scope, search
    // and filters. The two default file types appear when no file type filter is set.
    const Case cases[] = {
        {"default", defaultQuery, 0,
         texts({"page=0", "size=50", "sort=title", "dir=asc", "fileType=EPUB", "fileType=PDF"})},
        {"negative page, page size 0",
         [] {
             // A size of 0 is raised to 1, and page -3 of this case becomes 0, so neither reaches
             // the server as given.
             BookQuery q = defaultQuery();
             q.pageSize = 0;
             return q;
         },
         -3, texts({"page=0", "size=1", "sort=title", "dir=asc", "fileType=EPUB", "fileType=PDF"})},
        {"page size 500",
         [] {
             // 500 is above the upper limit and is sent as 100; page 4 is not touched by that.
             BookQuery q = defaultQuery();
             q.pageSize = 500;
             return q;
         },
         4, texts({"page=4", "size=100", "sort=title", "dir=asc", "fileType=EPUB", "fileType=PDF"})},
        {"author sort asks for titles",
         [] {
             // The server is asked for title order although the query says author, but the
             // direction is still passed on. The author order is applied afterwards to the rows of
             // the page, see sortByAuthor.
             BookQuery q = defaultQuery();
             q.sort = BookSort::author;
             q.direction = SortDirection::descending;
             return q;
         },
         0, texts({"page=0", "size=50", "sort=title", "dir=desc", "fileType=EPUB", "fileType=PDF"})},
        {"unshelved",
         [] {
             // This scope has no value of its own and is sent as the fixed item facet=unshelved:1.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::unshelved();
             q.sort = BookSort::addedOn;
             return q;
         },
         0,
         texts({"page=0", "size=50", "sort=addedOn", "dir=asc", "facet=unshelved:1", "fileType=EPUB", "fileType=PDF"})},
        {"author scope",
         [] {
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::author(s("Ann Lee"));
             return q;
         },
         0, texts({"page=0", "size=50", "sort=title", "dir=asc", "authors=Ann Lee", "fileType=EPUB", "fileType=PDF"})},
        {"empty category scope text is still sent",
         [] {
             // A null QString still yields "category=". Dropping the item would widen the request
             // from one category to all books.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::category(QString());
             return q;
         },
         0, texts({"page=0", "size=50", "sort=title", "dir=asc", "category=", "fileType=EPUB", "fileType=PDF"})},
        {"library scope, no name",
         [] {
             // Only the id is sent; the name "Main" is carried by the scope but does not appear in
             // the items.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::library(7, s("Main"));
             return q;
         },
         0, texts({"page=0", "size=50", "sort=title", "dir=asc", "libraryId=7", "fileType=EPUB", "fileType=PDF"})},
        {"shelf and magic shelf",
         [] {
             // Ids are not range-checked here: -4 goes out as it is.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::magicShelf(-4, s("Rules"));
             q.sort = BookSort::lastReadTime;
             return q;
         },
         0,
         texts({"page=0", "size=50", "sort=lastReadTime", "dir=asc", "magicShelfId=-4", "fileType=EPUB",
                "fileType=PDF"})},
        {"library filter replaces the library scope, after the search",
         [] {
             // Library 7 is the scope and 9 the filter. One libraryId is sent, the 9, and it
             // stands after the search and not where the scope's item would be.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::library(7, s("Main"));
             q.filters.libraryID = 9;
             q.search = s("  dune \n");
             return q;
         },
         0,
         texts({"page=0", "size=50", "sort=title", "dir=asc", "search=dune", "libraryId=9", "fileType=EPUB",
                "fileType=PDF"})},
        {"library filter without search",
         [] {
             // The search of three blanks trims to nothing, so no search item is sent and
             // libraryId follows the sort items directly.
             BookQuery q = defaultQuery();
             q.scope = CatalogScope::library(7, s("Main"));
             q.filters.libraryID = 9;
             q.search = s("   ");
             return q;
         },
         0, texts({"page=0", "size=50", "sort=title", "dir=asc", "libraryId=9", "fileType=EPUB", "fileType=PDF"})},
        {"search kept intact apart from trimming",
         [] {
             BookQuery q = defaultQuery();
             q.search = s(" C++ & 100% ");
             return q;
         },
         0,
         texts({"page=0", "size=50", "sort=title", "dir=asc", "search=C++ & 100%", "fileType=EPUB", "fileType=PDF"})},
        {"filters sorted by code point, empty entries skipped, duplicates kept",
         [] {
             // Pdf and PDF collapse into a single PDF and cbz is not sent, whereas the repeated
             // category a stays twice. Sorting is case-sensitive, so B comes before a. The last
             // two tags are U+FF21 and U+1F4DA: by code point the first is smaller, but in UTF-16
             // units the second begins with 0xD83D and would come first. A plain QString
             // comparison would therefore give another order.
             BookQuery q = defaultQuery();
             q.filters.readStatuses = texts({"UNREAD", "", "READ"});
             q.filters.fileTypes = texts({"pdf", "PDF", "cbz"});
             q.filters.categories = texts({"b", "B", "a", "a"});
             q.filters.tags = texts({"\xF0\x9F\x93\x9A", "\xEF\xBC\xA1", " x"});
             return q;
         },
         0,
         texts({"page=0", "size=50", "sort=title", "dir=asc", "status=READ", "status=UNREAD", "fileType=PDF",
                "category=B", "category=a", "category=a", "category=b", "tag= x", "tag=\xEF\xBC\xA1",
                "tag=\xF0\x9F\x93\x9A"})},
        {"series books", [] { return Mapping::seriesBooksQuery(s("Dune"), 50); }, 2,
         texts({"page=2", "size=50", "sort=seriesNumber", "dir=asc", "series=Dune", "fileType=EPUB", "fileType=PDF"})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(itemTexts(Mapping::bookQueryItems(c.query(), c.page)), c.expected) << c.name;
}

TEST(VellacorCatalogMapping, SearchArrivesAsTyped)
{
    BookQuery query = defaultQuery();
    query.search = s("C++ & 100% #1 a=b");
    // Goes through the URL builder too, because an item list that looks right can still be damaged
    // when it is encoded.
    const QUrl url = VellacorOrigin::endpoint(QUrl(s("http://10.0.0.5/library")), s("/api/v1/app/books"),
                                              Mapping::bookQueryItems(query, 0));
    EXPECT_EQ(url.path(), s("/library/api/v1/app/books"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(s("search"), QUrl::FullyDecoded), s("C++ & 100% #1 a=b"));
    // Many servers decode a bare plus sign in a query as a blank, which would turn C++ into C
    // followed by two blanks. It has to leave as %2B.
    EXPECT_FALSE(url.query(QUrl::FullyEncoded).contains(QLatin1Char('+')));
}

TEST(VellacorCatalogMapping, SeriesBooksQueryClampsSize)
{
    // The size is limited when the query is built, to 1 at the low end and 100 at the high end, so
    // the query object already holds the figure that will be sent.
    EXPECT_EQ(Mapping::seriesBooksQuery(s("Dune"), 0).pageSize, 1);
    EXPECT_EQ(Mapping::seriesBooksQuery(s("Dune"), 500).pageSize, 100);
    // The series name keeps its outer blanks: it identifies a series on the server, and a trimmed
    // name could miss it.
    const BookQuery query = Mapping::seriesBooksQuery(s(" Dune "), 20);
    EXPECT_EQ(query.scope, CatalogScope::series(s(" Dune ")));
    EXPECT_EQ(query.sort, BookSort::seriesNumber);
    EXPECT_TRUE(query.filters.isEmpty());
}

TEST(VellacorCatalogMapping, IndexAndPageQueryItems)
{
    // An empty search is left out, just like an absent one. The text " le " below is sent with its
    // blanks, unlike the search of a book query, which is trimmed.
    EXPECT_EQ(itemTexts(Mapping::indexQueryItems(-2, 500, s(""))),
              texts({"page=0", "size=100", "sort=name", "dir=asc"}));
    EXPECT_EQ(itemTexts(Mapping::indexQueryItems(1, 0, std::nullopt)),
              texts({"page=1", "size=1", "sort=name", "dir=asc"}));
    EXPECT_EQ(itemTexts(Mapping::indexQueryItems(0, 30, s(" le "))),
              texts({"page=0", "size=30", "sort=name", "dir=asc", "search= le "}));
    EXPECT_EQ(itemTexts(Mapping::pageQueryItems(3, 0)), texts({"page=3", "size=1"}));
}

TEST(VellacorCatalogMapping, FilterOptionsQueryItems)
{
    // A library, shelf or magic shelf narrows the filter options by its id. The scopes in the loop
    // below add nothing, so their options are requested without a restriction.
    EXPECT_EQ(itemTexts(Mapping::filterOptionsQueryItems(CatalogScope::library(7, s("Main")))), texts({"libraryId=7"}));
    EXPECT_EQ(itemTexts(Mapping::filterOptionsQueryItems(CatalogScope::shelf(3, s("S")))), texts({"shelfId=3"}));
    EXPECT_EQ(itemTexts(Mapping::filterOptionsQueryItems(CatalogScope::magicShelf(5, s("M")))),
              texts({"magicShelfId=5"}));
    for (const CatalogScope &scope :
         {CatalogScope::all(), CatalogScope::unshelved(), CatalogScope::category(s("c")), CatalogScope::tag(s("t")),
          CatalogScope::author(s("a")), CatalogScope::series(s("s"))})
        EXPECT_TRUE(Mapping::filterOptionsQueryItems(scope).empty()) << scope.title().toStdString();
}

// --- Page envelope ---------------------------------------------------------------------------

TEST(VellacorCatalogMapping, PageEnvelopeFallbacks)
{
    // Holds the expected envelope after fallbacks, which need not equal the members found in the
    // body.
    struct Case {
        const char *body;
        int page, size;
        qint64 totalElements;
        int totalPages;
        bool hasNext, hasPrevious;
    };
    // Builds twenty rows with ids 0 to 19, putting a comma before all but the first, so that the
    // row count equals the declared size of 20.
    const QByteArray twenty = [] {
        QByteArray rows;
        for (int i = 0; i < 20; ++i)
            rows += (i ? ",{\"id\":" : "{\"id\":") + QByteArray::number(i) + "}";
        return rows;
    }();
    // Kept in named variables because the table stores bare pointers into their data, which have
    // to stay valid through the loop.
    const QByteArray page2 = "{\"content\":[" + twenty + "],\"page\":2,\"size\":20,\"totalElements\":95}";
    const QByteArray page4 = "{\"content\":[" + twenty + "],\"page\":4,\"size\":20,\"totalElements\":95}";
    // Without a size the number of rows is used, but at least 1, so an empty page has size 1 and
    // three rows give 3. Pages are rounded up: 95 at 20 gives 5, and 7 at 3 gives 3. Page 2 of 5
    // has a next page, page 4 is the last. A sent size of 0 or -5 is kept and gives 0 pages, so
    // nothing is divided by it. Members the server does send win, even 9 pages for 0 elements.
    const Case cases[] = {
        {R"({"content":[]})", 0, 1, 0, 0, false, false},
        {page2.constData(), 2, 20, 95, 5, true, true},
        {page4.constData(), 4, 20, 95, 5, false, true},
        {R"({"content":[{},{},{}]})", 0, 3, 3, 1, false, false},
        {R"({"content":[{}],"size":0,"totalElements":10})", 0, 0, 10, 0, false, false},
        {R"({"content":[{}],"size":3,"totalElements":7,"page":null})", 0, 3, 7, 3, true, false},
        {R"({"content":[],"page":1,"size":10,"totalElements":0,"totalPages":9,"hasNext":false,"hasPrevious":false})", 1,
         10, 0, 9, false, false},
        {R"({"content":[],"page":-1,"size":-5})", -1, -5, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        const auto result = Mapping::bookPage(json(c.body));
        EXPECT_EQ(result.page, c.page) << c.body;
        EXPECT_EQ(result.size, c.size) << c.body;
        EXPECT_EQ(result.totalElements, c.totalElements) << c.body;
        EXPECT_EQ(result.totalPages, c.totalPages) << c.body;
        EXPECT_EQ(result.hasNext, c.hasNext) << c.body;
        EXPECT_EQ(result.hasPrevious, c.hasPrevious) << c.body;
    }
}

TEST(VellacorCatalogMapping, PageEnvelopeOutOfRangeNumbersDoNotOverflow)
{
    // Both large figures are the maximum of qint64. At size 1 the page count would equal the
    // element count, which does not fit an int, so the count and the page number stop at the int
    // maximum.
    const auto result = Mapping::bookPage(
        json(R"({"content":[{}],"size":1,"totalElements":9223372036854775807,"page":9223372036854775807})"));
    EXPECT_EQ(result.totalElements, std::numeric_limits<qint64>::max());
    EXPECT_EQ(result.totalPages, std::numeric_limits<int>::max());
    EXPECT_EQ(result.page, std::numeric_limits<int>::max());
    // With page and totalPages both at the int maximum there is no next page. Computing page + 1
    // in int would overflow at exactly this point.
    EXPECT_FALSE(result.hasNext);
}

TEST(VellacorCatalogMapping, ResponsesThatFail)
{
    struct Case {
        const char *name;
        std::function<void()> map;
        const char *expected;
    };
    // A missing content and a null content give the same detail text; the other rows of the table
    // fail earlier, while the JSON is being read.
    const char *missing = "Paged response did not include content";
    // The wrong types sit at different depths: the envelope, a row, and a list inside a row. In
    // the second row-id case the first row is valid, which shows that a single bad row fails the
    // page instead of being skipped.
    const Case cases[] = {
        {"no content", [] { Mapping::bookPage(json(R"({"page":0})")); }, missing},
        {"null content", [] { Mapping::bookPage(json(R"({"content":null})")); }, missing},
        {"author page without content", [] { Mapping::authorPage(json("{}")); }, missing},
        {"series page without content", [] { Mapping::seriesPage(json("{}")); }, missing},
        {"bare array for a page", [] { Mapping::bookPage(json(R"([{"id":1}])")); }, "<json>"},
        {"row id as text", [] { Mapping::bookPage(json(R"({"content":[{"id":1},{"id":"2"}]})")); }, "<json>"},
        {"fractional id", [] { Mapping::bookPage(json(R"({"content":[{"id":1.5}]})")); }, "<json>"},
        {"authors not an array", [] { Mapping::bookPage(json(R"({"content":[{"authors":"Ann"}]})")); }, "<json>"},
        {"author entry null", [] { Mapping::bookPage(json(R"({"content":[{"authors":["Ann",null]}]})")); }, "<json>"},
        {"flag as text", [] { Mapping::bookPage(json(R"({"content":[{"isPhysical":"yes"}]})")); }, "<json>"},
        {"envelope page as text", [] { Mapping::bookPage(json(R"({"content":[],"page":"2"})")); }, "<json>"},
        {"hasNext as number", [] { Mapping::bookPage(json(R"({"content":[],"hasNext":1})")); }, "<json>"},
        {"detail file id as text", [] { Mapping::bookDetail(json(R"({"files":[{"id":"5"}]})")); }, "<json>"},
        {"detail shelf flag as text", [] { Mapping::bookDetail(json(R"({"shelves":[{"publicShelf":"no"}]})")); },
         "<json>"},
        {"detail description as array", [] { Mapping::bookDetail(json(R"({"description":["a"]})")); }, "<json>"},
        {"detail as array", [] { Mapping::bookDetail(json("[]")); }, "<json>"},
        {"facet count as text", [] { Mapping::filterOptions(json(R"({"tags":[{"name":"a","count":"1"}]})")); },
         "<json>"},
        {"facet list as object", [] { Mapping::filterOptions(json(R"({"tags":{"name":"a"}})")); }, "<json>"},
        {"library array with id as text", [] { Mapping::libraries(json(R"([{"id":"1"}])")); }, "<json>"},
        {"library content not an array", [] { Mapping::libraries(json(R"({"content":{"id":1}})")); }, "<json>"},
        {"library list of numbers", [] { Mapping::libraries(json(R"({"libraries":[1]})")); }, "<json>"},
        {"author photo flag as number", [] { Mapping::authorPage(json(R"({"content":[{"hasPhoto":1}]})")); }, "<json>"},
        {"series cover id as text",
         [] { Mapping::seriesPage(json(R"({"content":[{"coverBooks":[{"bookId":"1"}]}]})")); }, "<json>"},
        {"shelves as object", [] { Mapping::shelves(json(R"({"content":[]})")); }, "<json>"},
        {"magic shelves as object", [] { Mapping::magicShelves(json("{}")); }, "<json>"},
        {"shelf name as number", [] { Mapping::shelves(json(R"([{"name":1}])")); }, "<json>"},
    };
    // Mapping runs inside failure(), so a case that wrongly succeeds is reported by name and the
    // loop goes on.
    for (const Case &c : cases)
        EXPECT_EQ(failure(c.map), s(c.expected)) << c.name;
}

// --- Book rows -------------------------------------------------------------------------------

TEST(VellacorCatalogMapping, EmptyBookRowTakesFallbacks)
{
    // Everything but the title keeps the defaults of the record. An explicit null gives the same
    // result as a missing member.
    BookSummary expected;
    expected.title = s("Untitled");
    EXPECT_EQ(bookRow("{}"), expected);
    EXPECT_EQ(bookRow(R"({"id":null,"title":null,"authors":null,"isPhysical":null,"tags":null})"), expected);
}

TEST(VellacorCatalogMapping, FullBookRow)
{
    // Sends nearly every member once, several with outer blanks, to show which texts are trimmed.
    // The unknown member with nested content has to be ignored, so that a server may add keys.
    const BookSummary row = bookRow(R"({
        "id": 42, "title": "  Dune \n", "authors": ["Frank Herbert", "  Ann "], "readStatus": "READING",
        "personalRating": 4, "seriesName": " Dune Chronicles ", "seriesNumber": 1.5, "libraryId": 3,
        "addedOn": "2024-05-01T10:20:30.5Z", "lastReadTime": "2024-05-01T10:20:30+02:00", "readProgress": 42,
        "primaryFileId": 7, "primaryFileType": " epub", "primaryFileName": "dune.epub",
        "coverUpdatedOn": "not a date", "isPhysical": true, "publisher": "Chilton", "categories": ["SF"],
        "tags": ["classic"], "language": "en", "isbn13": "9780441013593", "isbn10": "0441013597",
        "publishedDate": "1965-08-01", "pageCount": 412, "fileSizeKb": 1024, "availableFileTypes": ["EPUB"],
        "goodreadsRating": 4.2, "goodreadsReviewCount": 100, "ranobedbRating": 3, "amazonReviewCount": 5,
        "unknownKey": {"anything": [1, 2]}
    })");
    EXPECT_EQ(row.id, 42);
    EXPECT_EQ(row.title, s("Dune"));
    // Author names keep their blanks, as do the series name and file type below, while the title
    // is trimmed.
    EXPECT_EQ(row.authors, texts({"Frank Herbert", "  Ann "}));
    EXPECT_EQ(row.readStatus, s("READING"));
    EXPECT_EQ(row.personalRating, 4);
    EXPECT_EQ(row.seriesName, s(" Dune Chronicles "));
    EXPECT_EQ(row.seriesNumber, 1.5);
    EXPECT_EQ(row.libraryID, 3);
    EXPECT_EQ(row.addedOn, utc(2024, 5, 1, 10, 20, 30, 500));
    // 10:20:30 at offset +02:00 is 08:20:30 UTC.
    EXPECT_EQ(row.lastReadTime, utc(2024, 5, 1, 8, 20, 30));
    EXPECT_DOUBLE_EQ(*row.readProgress, 42);
    EXPECT_EQ(row.primaryFileID, 7);
    EXPECT_EQ(row.primaryFileType, s(" epub"));
    EXPECT_EQ(row.primaryFileName, s("dune.epub"));
    // An unreadable date becomes an absent one and the rest of the row survives; the cover
    // revision then falls back to the text "none".
    EXPECT_EQ(row.coverUpdatedOn, std::nullopt);
    EXPECT_EQ(row.coverRevision(), s("none"));
    EXPECT_TRUE(row.isPhysical);
    EXPECT_EQ(row.publisher, s("Chilton"));
    EXPECT_EQ(row.categories, texts({"SF"}));
    EXPECT_EQ(row.tags, texts({"classic"}));
    EXPECT_EQ(row.language, s("en"));
    EXPECT_EQ(row.isbn13, s("9780441013593"));
    EXPECT_EQ(row.isbn10, s("0441013597"));
    // A date without a time is taken as midnight UTC.
    EXPECT_EQ(row.publishedDate, utc(1965, 8, 1));
    EXPECT_EQ(row.pageCount, 412);
    EXPECT_EQ(row.fileSizeKB, 1024);
    // The row did send availableFileTypes, yet the summary reports none: the member is not carried
    // over from a list row.
    EXPECT_EQ(row.availableFileTypes, std::nullopt);
    // A rating may come without a review count, as for RanobeDB, but a count without a rating
    // gives no entry, which is why Amazon is missing.
    const std::vector<BookRating> ratings{{s("Goodreads"), 4.2, 100}, {s("RanobeDB"), 3, std::nullopt}};
    EXPECT_EQ(row.ratings, ratings);
}

TEST(VellacorCatalogMapping, RatingsInServiceOrder)
{
    // The members are deliberately out of order: Audible is sent first and expected last, so the
    // order comes from the mapping and not from the JSON. A rating of 0 is still a rating, while
    // Goodreads has only a count and is left out.
    const BookSummary row = bookRow(R"({"audibleRating": 4.9, "audibleReviewCount": 9, "lubimyczytacRating": 7.5,
        "hardcoverRating": 0, "amazonRating": 4.1, "amazonReviewCount": 2, "goodreadsReviewCount": 8})");
    const std::vector<BookRating> expected{{s("Amazon"), 4.1, 2},
                                           {s("Hardcover"), 0, std::nullopt},
                                           {s("LubimyCzytać"), 7.5, std::nullopt},
                                           {s("Audible"), 4.9, 9}};
    EXPECT_EQ(row.ratings, expected);
}

// The server keeps the percentage it was sent: a figure of 1 or less is a place in the first
// 1 % of the book, never a fraction to be multiplied (0.86 % is not 86 %, 1 % is not finished).
TEST(VellacorCatalogMapping, ReadingProgressIsAPercentageWhateverItsSize)
{
    // Values are limited to 0 to 100, so 150 becomes 100 and -3 becomes 0. A text, an array or
    // null makes the progress absent without failing the row, unlike the wrong types in
    // ResponsesThatFail.
    const struct {
        const char *json; // the row's "readProgress" member as sent
        std::optional<double> percent;
    } cases[] = {
        {"0.86", 0.86},
        {"0.02", 0.02},
        {"1", 1},
        {"1.5", 1.5},
        {"57", 57},
        {"100", 100},
        {"150", 100},
        {"-3", 0},
        {"-0.3", 0},
        {"0", 0},
        {"\"x\"", std::nullopt},
        {"[42]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto &c : cases) {
        const QByteArray row = QByteArray(R"({"id": 7, "readProgress": )") + c.json + "}";
        const BookSummary listed = bookRow(row.constData());
        const std::optional<double> read = listed.readProgress;
        // Compares presence first; the ASSERT ensures that the optional holds a value before it is
        // read below.
        ASSERT_EQ(read.has_value(), c.percent.has_value()) << c.json;
        if (c.percent) {
            EXPECT_DOUBLE_EQ(*read, *c.percent) << c.json;
        }
    }
    EXPECT_EQ(bookRow(R"({"id": 7})").readProgress, std::nullopt);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Calls the conversion directly, because these values cannot be written as JSON text. Infinity
    // counts as absent and is not clamped to 100.
    for (const std::optional<double> value : {std::optional<double>(nan), std::optional<double>(infinity),
                                              std::optional<double>(-infinity), std::optional<double>()}) {
        EXPECT_EQ(Mapping::readingProgress(value), std::nullopt);
    }
}

TEST(VellacorCatalogMapping, NonFiniteNumbersCountAsAbsent)
{
    // JSON text cannot carry them (Qt refuses 1e400), but a decoded value handed over in memory
    // can; they never reach a record or an integer.
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Built as a QJsonObject, since parsing text could not produce these numbers.
    const QJsonObject row{{s("readProgress"), nan},
                          {s("seriesNumber"), -infinity},
                          {s("goodreadsRating"), infinity},
                          {s("goodreadsReviewCount"), 3}};
    const BookSummary book = Mapping::BookSummaryDTO::read(JsonReader(row)).domain();
    EXPECT_EQ(book.readProgress, std::nullopt);
    EXPECT_EQ(book.seriesNumber, std::nullopt);
    // The review count of 3 is valid, but without a finite rating there is nothing for it to
    // belong to.
    EXPECT_TRUE(book.ratings.empty());
    // The same rule one level deeper: the cover keeps its place in the series because its bookId
    // is valid, and only the number is dropped.
    const QJsonObject cover{{s("bookId"), 1}, {s("seriesNumber"), nan}};
    const QJsonObject series{{s("coverBooks"), QJsonArray{cover}}};
    EXPECT_EQ(Mapping::SeriesDTO::read(JsonReader(series)).domain().coverBooks.at(0).seriesNumber, std::nullopt);
    // An id is stricter than the optional figures above: an infinite one fails the row as a JSON
    // type error instead of being read as absent.
    EXPECT_EQ(failure([&] {
                  Mapping::BookSummaryDTO::read(JsonReader(QJsonObject{{s("id"), infinity}}));
              }),
              s("<json>"));
}

TEST(VellacorCatalogMapping, DateRules)
{
    struct Case {
        const char *text;
        std::optional<Timestamp> expected;
    };
    // An offset is required, either Z or a signed hh:mm, and the whole text must match, so a blank
    // or line break at either end is refused. Offsets are subtracted: 10:20:30-05:30 is 15:50:30
    // UTC, and 23:00 on 31 December at -02:00 is 01:00 on 1 January. Dates are checked against the
    // calendar: 29 February passes in 2024 and fails in 2023.
    const Case timestamps[] = {
        {"2024-05-01T10:20:30.5Z", utc(2024, 5, 1, 10, 20, 30, 500)},
        {"2024-05-01T10:20:30.123Z", utc(2024, 5, 1, 10, 20, 30, 123)},
        {"2024-05-01T10:20:30Z", utc(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30-05:30", utc(2024, 5, 1, 15, 50, 30)},
        {"2024-02-29T23:59:59+00:00", utc(2024, 2, 29, 23, 59, 59)},
        {"1999-12-31T23:00:00-02:00", utc(2000, 1, 1, 1, 0, 0)},
        {"2024-05-01T10:20:30", std::nullopt},
        {"2024-05-01", std::nullopt},
        {" 2024-05-01T10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30Z ", std::nullopt},
        {"2024-05-01T10:20:30Z\n", std::nullopt},
        {"2024-05-01T10:20:30+01:00x", std::nullopt},
        {"2024-05-01T10:20:30+1:00", std::nullopt},
        {"2024-05-01T10:20:30+24:00", std::nullopt},
        {"２024-05-01T10:20:30Z", std::nullopt}, // digits are ASCII digits
        {"2023-02-29T10:20:30Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01 10:20:30Z", std::nullopt},
        {"2024-05-01T10:20:30.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : timestamps) {
        const auto parsed = Mapping::DateParser::parse(s(c.text));
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (c.expected) {
            // Fractions of a second are compared with a tolerance, since .123 has no exact binary
            // form.
            EXPECT_NEAR(*parsed, *c.expected, 1e-6) << c.text;
        }
    }
    EXPECT_EQ(Mapping::DateParser::parse(std::nullopt), std::nullopt);

    // The day parser accepts a full calendar date and nothing more; a time part makes it fail,
    // just as a missing time makes the timestamp parser fail.
    const Case days[] = {
        {"1965-08-01", utc(1965, 8, 1)}, {"2000-02-29", utc(2000, 2, 29)}, {"1965", std::nullopt},
        {"1965-08", std::nullopt},       {"1965-02-30", std::nullopt},     {"1965-08-01T00:00:00Z", std::nullopt},
        {" 1965-08-01", std::nullopt},   {"1965-08-01\n", std::nullopt},
    };
    for (const Case &c : days)
        EXPECT_EQ(Mapping::DateParser::parseDay(s(c.text)), c.expected) << c.text;
    EXPECT_EQ(Mapping::DateParser::parseDay(std::nullopt), std::nullopt);
}

TEST(VellacorCatalogMapping, AuthorResortWithinOnePage)
{
    // Three groups when case is ignored: no author (4), bob (1, 3, 5, 6) and carol (2). Rows 5 and
    // 6 also have titles that are equal without case, so they test whether the sort is stable.
    const char *body = R"({"content":[
        {"id":1,"title":"Zebra","authors":["bob"]},
        {"id":2,"title":"apple","authors":["Carol"]},
        {"id":3,"title":"Mango","authors":["Bob"]},
        {"id":4,"title":"Kiwi","authors":[]},
        {"id":5,"title":"banana","authors":["bob"]},
        {"id":6,"title":"Banana","authors":["Bob"]}
    ],"page":3,"size":6,"totalElements":40})";
    auto ids = [](const PagedResult<BookSummary> &page) {
        std::vector<qint64> result;
        for (const BookSummary &book : page.content)
            result.push_back(book.id);
        return result;
    };
    // Author lines compare without case; titles of one author line ascend in both directions;
    // books equal on both keys keep the server's order.
    const auto ascending = Mapping::bookPage(json(body), SortDirection::ascending);
    // The empty author line sorts first, then bob's titles banana (5), Banana (6), Mango (3),
    // Zebra (1), then Carol's book.
    EXPECT_EQ(ids(ascending), (std::vector<qint64>{4, 5, 6, 3, 1, 2}));
    const auto descending = Mapping::bookPage(json(body), SortDirection::descending);
    // Only the groups change places. Simply reversing the ascending list would give 2, 1, 3, 6, 5,
    // 4, which turns bob's titles round as well.
    EXPECT_EQ(ids(descending), (std::vector<qint64>{2, 5, 6, 3, 1, 4}));
    EXPECT_EQ(descending.page, 3);
    // Sorting leaves the envelope alone: 40 elements at 6 per page are 7 pages, and page 3 has a
    // successor.
    EXPECT_EQ(descending.totalPages, 7);
    EXPECT_TRUE(descending.hasNext);
    // Without an author sort the server's order stays.
    EXPECT_EQ(ids(Mapping::bookPage(json(body))), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
}

TEST(VellacorCatalogMapping, AuthorResortJoinsAuthors)
{
    // Authors are compared as one joined line, not by the first name alone. All three begin with
    // Ann, so the second name decides, and the shorter line "Ann" precedes those that continue it.
    // Sorting by first author and then title would put B second.
    std::vector<BookSummary> books{book("B", texts({"Ann", "Zed"})), book("A", texts({"Ann"})),
                                   book("C", texts({"Ann", "Bea"}))};
    Mapping::sortByAuthor(books, SortDirection::ascending);
    EXPECT_EQ(books[0].authorLine(), s("Ann"));
    EXPECT_EQ(books[1].authorLine(), s("Ann, Bea"));
    EXPECT_EQ(books[2].authorLine(), s("Ann, Zed"));
}

// --- Book detail -----------------------------------------------------------------------------

TEST(VellacorCatalogMapping, DetailFilesAndPrimaryEdition)
{
    // The files disagree with themselves on purpose. They cover a primary file without an id, two
    // spellings of the primary flag, two of the book flag and three possible digests, and the
    // detail's own file keys conflict with the list.
    const BookDetail detail = Mapping::bookDetail(json(R"({
        "id": 42, "title": " ", "primaryFileType": "EPUB", "fileTypes": ["epub", "PDF", "epub"],
        "files": [
            {"fileName": "lost.epub", "primary": true},
            {"id": 5, "fileName": "a.epub", "isPrimary": true, "fileSizeKb": 300, "extension": "epub",
             "bookType": "EPUB", "partialMd5": "  ", "md5": " abc123 ", "hash": "zzz"},
            {"id": 6, "fileName": "b.pdf", "primary": true, "isPrimary": false, "fileSizeKb": 900, "book": false},
            {"id": 7, "primary": false, "isPrimary": true, "isBookFormat": true, "book": false, "hash": "h"}
        ],
        "tags": ["ignored"], "isbn10": "ignored", "fileSizeKb": 1, "primaryFileId": 99
    })"));
    EXPECT_EQ(detail.summary.id, 42);
    EXPECT_EQ(detail.summary.title, s("Untitled"));
    // Four files were sent; the one without an id is dropped, although it comes first and is
    // marked primary.
    ASSERT_EQ(detail.files.size(), 3u);
    // The digest is the first candidate that is not blank: partialMd5 holds blanks, so md5 is
    // used, trimmed, before hash is considered. The flag isPrimary counts here because primary is
    // absent.
    EXPECT_EQ(detail.files[0], (BookFile{5, s("a.epub"), s("EPUB"), 300, s("epub"), true, s("abc123"), std::nullopt}));
    // When both flags are sent, primary wins over isPrimary. This file is therefore primary too,
    // but file 5 stands before it.
    EXPECT_EQ(detail.files[1], (BookFile{6, s("b.pdf"), std::nullopt, 900, std::nullopt, true, std::nullopt, false}));
    // Here primary is false and overrules isPrimary, while isBookFormat is true and overrules
    // book. With no MD5 members, hash supplies the digest.
    EXPECT_EQ(detail.files[2],
              (BookFile{7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, s("h"), true}));
    // The first file marked primary is the primary edition; the detail's own keys do not count.
    EXPECT_EQ(detail.summary.primaryFileID, 5);
    EXPECT_EQ(detail.summary.primaryFileName, s("a.epub"));
    // 300 is the size of file 5; the detail's own fileSizeKb of 1 is ignored, like its
    // primaryFileId of 99.
    EXPECT_EQ(detail.summary.fileSizeKB, 300);
    EXPECT_EQ(detail.summary.primaryFileType, s("EPUB"));
    // The list is passed on as sent, with its case and the repeated epub.
    EXPECT_EQ(detail.fileTypes, texts({"epub", "PDF", "epub"}));
    // Tags and isbn10 are in the body but are not read from a detail, so the summary keeps its
    // defaults for them.
    EXPECT_TRUE(detail.summary.tags.isEmpty());
    EXPECT_EQ(detail.summary.isbn10, std::nullopt);
    EXPECT_EQ(detail.summary.availableFileTypes, std::nullopt);
    EXPECT_EQ(detail.selectedReaderFileID, std::nullopt);
}

TEST(VellacorCatalogMapping, DetailWithoutPrimaryFile)
{
    // The single file has no primary flag and is not promoted for being alone. The file fields of
    // the summary stay empty, and the type comes from the detail's own key.
    const BookDetail detail = Mapping::bookDetail(json(R"({"primaryFileType": "EPUB", "goodreadsReviewCount": 5,
        "files": [{"id": 1, "fileSizeKb": 10}]})"));
    EXPECT_EQ(detail.summary.primaryFileType, s("EPUB"));
    EXPECT_EQ(detail.summary.primaryFileID, std::nullopt);
    EXPECT_EQ(detail.summary.primaryFileName, std::nullopt);
    EXPECT_EQ(detail.summary.fileSizeKB, std::nullopt);
    EXPECT_TRUE(detail.summary.ratings.empty());
    // An unsent flag stays absent and does not become false, so callers can tell "not a book
    // format" from "not known".
    EXPECT_EQ(detail.files[0].isBookFormat, std::nullopt);
    EXPECT_EQ(detail.files[0].documentDigest, std::nullopt);
}

TEST(VellacorCatalogMapping, DetailSummaryShelvesAndRating)
{
    const BookDetail detail = Mapping::bookDetail(json(R"({
        "id": 8, "title": " Dune ", "authors": ["Frank Herbert"], "readStatus": "READ", "personalRating": 5,
        "seriesName": "Dune", "seriesNumber": 1, "libraryId": 2, "addedOn": "2024-05-01T10:20:30Z",
        "lastReadTime": "yesterday", "subtitle": " Book One ", "description": "<p>Hello <b>world</b></p>",
        "categories": ["SF"], "publisher": "Chilton", "publishedDate": "1965-08-01", "pageCount": 412,
        "isbn13": "978", "language": "en", "goodreadsRating": 4.3, "libraryName": "Main", "readProgress": 57,
        "coverUpdatedOn": "2024-05-02T00:00:00Z", "isPhysical": false,
        "shelves": [{"id": 3, "name": "  ", "icon": "star", "publicShelf": true}, {}, {"id": 4, "name": " Fav ", "bookCount": 2}]
    })"));
    const BookSummary &summary = detail.summary;
    EXPECT_EQ(summary.title, s("Dune"));
    EXPECT_EQ(summary.authors, texts({"Frank Herbert"}));
    EXPECT_EQ(summary.readStatus, s("READ"));
    EXPECT_EQ(summary.personalRating, 5);
    EXPECT_EQ(summary.seriesNumber, 1.0);
    EXPECT_EQ(summary.libraryID, 2);
    EXPECT_EQ(summary.addedOn, utc(2024, 5, 1, 10, 20, 30));
    // "yesterday" is no timestamp, so this field is empty while the remaining fields are still
    // filled.
    EXPECT_EQ(summary.lastReadTime, std::nullopt);
    EXPECT_EQ(summary.readProgress, 57.0);
    EXPECT_EQ(summary.coverUpdatedOn, utc(2024, 5, 2));
    EXPECT_EQ(summary.publishedDate, utc(1965, 8, 1));
    EXPECT_EQ(summary.ratings, (std::vector<BookRating>{{s("Goodreads"), 4.3, std::nullopt}}));
    // The subtitle keeps its blanks, whereas the title above is trimmed.
    EXPECT_EQ(detail.subtitle, s(" Book One "));
    EXPECT_EQ(detail.description, s("Hello world"));
    EXPECT_EQ(detail.libraryName, s("Main"));
    // A blank or missing name becomes "Shelf" and a missing count 0. The empty object is kept with
    // id 0, unlike a library row without an id, which is dropped.
    const std::vector<ShelfSummary> shelves{{3, s("Shelf"), s("star"), std::nullopt, 0, true},
                                            {0, s("Shelf"), std::nullopt, std::nullopt, 0, false},
                                            {4, s("Fav"), std::nullopt, std::nullopt, 2, false}};
    EXPECT_EQ(detail.shelves, shelves);
}

TEST(VellacorCatalogMapping, DescriptionAsPlainText)
{
    // Text without markup is only trimmed, inner line breaks included as written. With markup,
    // block ends and line breaks become blanks and runs of white space shrink to one, so a list
    // reads "a b". Entities are decoded once: an escaped tag turns into visible text and is not
    // stripped afterwards. If the markup holds no text at all, the source is returned unchanged,
    // and a blank description is absent.
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {s("  A quiet novel.\n"), s("A quiet novel.")},
        {s("Line one\n\n  line two"), s("Line one\n\n  line two")}, // no markup: left as written
        {s("<p>Hello <b>world</b></p>"), s("Hello world")},
        {s("<p>One</p><p>Two</p>"), s("One Two")},
        {s("<p>One</p>\n\n<ul><li>a</li><li>b</li></ul>line<br>break"), s("One a b line break")},
        {s("Tom &amp; Jerry"), s("Tom & Jerry")},
        {s("Fish & Chips"), s("Fish & Chips")},
        {s("caf&eacute; &lt;b&gt; &#8212; &nbsp;x"), s("café <b> — x")},
        {s("<p>unclosed <i>tags"), s("unclosed tags")},
        {s("<p>Cover <img src=\"cover.jpg\"> here</p>"), s("Cover here")},
        {s("<pre>code\n  block</pre> and <code>inline</code>"), s("code block and inline")},
        {s("<p> </p>"), s("<p> </p>")},
        {s("   \n "), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(Mapping::normalizedDescription(text), expected) << text.value_or(s("<absent>")).toStdString();
}

// --- Indexes ---------------------------------------------------------------------------------

TEST(VellacorCatalogMapping, FacetListsTrimDropAndSort)
{
    // Names are trimmed before sorting, and entries with a blank or missing name are dropped.
    const FilterOptions options = Mapping::filterOptions(json(R"({
        "tags": [{"name":"beta","count":2},{"name":" Alpha ","count":5},{"name":"alpha"},{"name":"   ","count":1},{"count":4}],
        "libraries": [{"name":" 2:Comics ","count":-1},{"name":"1:Main","count":0}],
        "authors": null
    })"));
    // Alpha and alpha stay two entries, as names differing in case are not merged; the one without
    // a count gets 0.
    EXPECT_EQ(options.tags, (std::vector<FacetOption>{{s("Alpha"), 5}, {s("alpha"), 0}, {s("beta"), 2}}));
    // Counts are not range-checked, so -1 passes through. The names keep their numeric prefix as
    // part of the text.
    EXPECT_EQ(options.libraries, (std::vector<FacetOption>{{s("1:Main"), 0}, {s("2:Comics"), -1}}));
    // A null list and a missing one both give an empty list, not an error.
    EXPECT_TRUE(options.authors.empty());
    EXPECT_TRUE(options.readStatuses.empty());
    EXPECT_EQ(Mapping::filterOptions(json("{}")), FilterOptions());
}

TEST(VellacorCatalogMapping, LibraryListShapes)
{
    // Reduces each list to its ids, since only the accepted shapes matter in this test.
    auto ids = [](const char *body) {
        std::vector<qint64> result;
        for (const LibrarySummary &library : Mapping::libraries(json(body)))
            result.push_back(library.id);
        return result;
    };
    using Ids = std::vector<qint64>;
    EXPECT_EQ(ids(R"([{"id":1},{"id":2}])"), (Ids{1, 2}));
    // A content array that is present wins even when empty, so the libraries member is not looked
    // at. Only when content is null, as in the next check, is libraries used.
    EXPECT_EQ(ids(R"({"content":[],"libraries":[{"id":1}]})"), Ids{});
    EXPECT_EQ(ids(R"({"content":null,"libraries":[{"id":1}]})"), (Ids{1}));
    // A row may give its identifier as libraryId instead of id, and the two forms can be mixed in
    // one list.
    EXPECT_EQ(ids(R"({"libraries":[{"id":4},{"libraryId":3}]})"), (Ids{4, 3}));
    EXPECT_EQ(ids("{}"), Ids{});
    EXPECT_EQ(ids("[]"), Ids{});
    // Rows without an identifier, or with "id" 0 whatever "libraryId" says, are dropped.
    EXPECT_EQ(ids(R"([{"name":"x"},{"id":0,"libraryId":5},{"id":6,"libraryId":5}])"), (Ids{6}));
}

TEST(VellacorCatalogMapping, LibraryRowFallbacks)
{
    // The rows leave out different members so that each fallback is used once: the name gives way
    // to title and then to a fixed text, and bookCount gives way to count.
    const auto libraries = Mapping::libraries(json(R"([
        {"libraryId": 3, "title": " Comics ", "count": 12},
        {"id": 4, "name": " ", "title": "Second", "bookCount": 0, "count": 9, "icon": "book", "iconType": "PRIME_NG",
         "allowedFormats": ["EPUB", "pdf"]},
        {"id": 5}
    ])"));
    // In the second row bookCount is 0 and still beats the count of 9, because 0 is a sent value
    // and not a missing one. Its blank name does count as missing, so the title is used.
    const std::vector<LibrarySummary> expected{
        {3, s("Comics"), std::nullopt, std::nullopt, 12, {}},
        {4, s("Second"), s("book"), s("PRIME_NG"), 0, texts({"EPUB", "pdf"})},
        {5, s("Library"), std::nullopt, std::nullopt, 0, {}},
    };
    EXPECT_EQ(libraries, expected);
}

TEST(VellacorCatalogMapping, AuthorRows)
{
    const auto page =
        Mapping::authorPage(json(R"({"content":[{}, {"id":9,"name":" Le Guin ","bookCount":3,"hasPhoto":true}]})"));
    // An author row without an id is kept with id 0, and its missing name gets a fixed text.
    EXPECT_EQ(page.content,
              (std::vector<AuthorSummary>{{0, s("Unknown Author"), 0, false}, {9, s("Le Guin"), 3, true}}));
    // No total was sent, so the number of rows stands in for it.
    EXPECT_EQ(page.totalElements, 2);
}

TEST(VellacorCatalogMapping, SeriesRows)
{
    const auto page = Mapping::seriesPage(json(R"({"content":[
        {"seriesName":"  ","latestAddedOn":"2024-05-01"},
        {"seriesName":" Dune ","bookCount":6,"seriesTotal":7,"authors":["Frank Herbert"],"booksRead":2,
         "latestAddedOn":"2024-05-01T10:20:30.250Z",
         "coverBooks":[{"coverUpdatedOn":"2024-05-01T10:20:30Z"},{"bookId":11},
                       {"bookId":12,"coverUpdatedOn":"2024-05-01T10:20:30Z","seriesNumber":2.5,"primaryFileType":"pdf"}]}
    ]})"));
    ASSERT_EQ(page.content.size(), 2u);
    // The date of this row has no time part, which the timestamp parser refuses, so latestAddedOn
    // is absent. The blank name is replaced by the fallback.
    EXPECT_EQ(page.content[0], (SeriesSummary{s("Untitled Series"), 0, std::nullopt, {}, 0, std::nullopt, {}}));
    // Three covers were sent and two remain: the first has a date but no bookId and is dropped.
    // The others keep the server's order.
    const SeriesSummary expected{
        s("Dune"),
        6,
        7,
        texts({"Frank Herbert"}),
        2,
        utc(2024, 5, 1, 10, 20, 30, 250),
        {{11, std::nullopt, std::nullopt, std::nullopt}, {12, utc(2024, 5, 1, 10, 20, 30), 2.5, s("pdf")}}};
    EXPECT_EQ(page.content[1], expected);
}

TEST(VellacorCatalogMapping, ShelvesAndMagicShelvesKeepServerOrder)
{
    // Id 9 stays ahead of id 1, so neither ids nor names are used to sort.
    EXPECT_EQ(Mapping::shelves(json(R"([{"id":9,"name":"Zed","bookCount":4,"publicShelf":true},{"id":1}])")),
              (std::vector<ShelfSummary>{{9, s("Zed"), std::nullopt, std::nullopt, 4, true},
                                         {1, s("Shelf"), std::nullopt, std::nullopt, 0, false}}));
    // The bookCount sent with the first row leaves no trace in the expected summary, whose last
    // field stays empty.
    EXPECT_EQ(Mapping::magicShelves(
                  json(R"([{"id":2,"name":" Recent ","icon":"clock","iconType":"PRIME_NG","bookCount":5},{}])")),
              (std::vector<MagicShelfSummary>{{2, s("Recent"), s("clock"), s("PRIME_NG"), false, std::nullopt},
                                              {0, s("Magic Shelf"), std::nullopt, std::nullopt, false, std::nullopt}}));
    EXPECT_TRUE(Mapping::shelves(json("[]")).empty());
}

TEST(VellacorCatalogMapping, DescriptionNeverOpensLocalFiles)
{
    // Markup from the server may name files on this computer (a style sheet, a background
    // image); turning it into text must not open them. inotify sees every open of the file.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(s("secret.css"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("p { color: red; }");
    // Closed before the watch is set up, so the test's own opening of the file is not recorded as
    // an event.
    file.close();

    // IN_NONBLOCK matters for the final read: with no event queued it returns at once, where a
    // blocking descriptor would wait forever on success.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // The watch reports opens and nothing else, so deleting or checking the file does not count.
    ASSERT_GE(inotify_add_watch(watcher, QFile::encodeName(target).constData(), IN_OPEN), 0);
    const QString url = QUrl::fromLocalFile(target).toString();
    // Four ways for markup to name the file: a style sheet by plain path in the head, one by file
    // URL in the body, a background image in a style attribute, and an image element.
    const QString descriptions[] = {
        s("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"") + target +
            s("\"></head><body><p>Visible</p></body></html>"),
        s("<p>Visible</p><link rel=\"stylesheet\" type=\"text/css\" href=\"") + url + s("\">"),
        s("<p style=\"background-image: url(") + target + s(")\">Visible</p>"),
        s("<p>Visible<img src=\"") + url + s("\"></p>"),
    };
    // The visible text has to survive in each case, which shows that the markup was really
    // converted and not discarded.
    for (const QString &description : descriptions)
        EXPECT_EQ(Mapping::normalizedDescription(description), s("Visible")) << description.toStdString();
    char events[4096];
    // On the non-blocking descriptor -1 means that no event is waiting. Had any conversion opened
    // the file, read would return the positive size of the queued events.
    EXPECT_EQ(read(watcher, events, sizeof events), -1) << "the file was opened";
    close(watcher);
}
