/*
 * Drives the catalogue calls of the service over real HTTP to a local test server and checks the
 * recorded requests as well as the decoded results. A test registers a canned answer per path,
 * runs the asynchronous call to its end with runTask, then reads the server's request list or the
 * returned page. Failures surface as VellacorError exceptions, so failing calls sit in try blocks
 * with an ADD_FAILURE after the call to catch an unexpected success. Handlers have to be
 * registered before the call that needs them, and registering a path again replaces its answer for
 * the following calls.
 */
#include "server/URLSessionVellacorService.h"

#include "model/UserMessage.h"
#include "model/VellacorError.h"
#include "support/Cancellation.h"
#include "support/LocalHttpServer.h"
#include "support/RunTask.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::test;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Captures the status and body by value, because the handler runs when a request arrives, long
// after this function has returned.
HttpHandler answering(int status, QByteArray body)
{
    return [status, body](const RecordedRequest &) { return HttpResponse::json(body, status); };
}

// The catalogue endpoints against a real server on 127.0.0.1: what each sends, and what its
// answer becomes. The origin has a path prefix, as a server behind a reverse proxy has.
class VellacorCatalogEndpointsTest : public ::testing::Test {
protected:
    QUrl origin() const { return m_server.url(s("/library")); }

    LocalHttpServer m_server;
    // Declared before m_service, which keeps a pointer to it: it is built first and destroyed
    // last.
    QNetworkAccessManager m_network;
    URLSessionVellacorService m_service{&m_network};
};

TEST_F(VellacorCatalogEndpointsTest, BookListSendsTheQueryAndResortsByAuthor)
{
    m_server.on("GET", s("/library/api/v1/app/books"), answering(200, R"({"content":[
        {"id":1,"title":"Zebra","authors":["Ann"]},
        {"id":2,"title":"Mango","authors":["Carol"]},
        {"id":3,"title":"Apple","authors":["ann"]}
    ],"page":0,"size":3,"totalElements":10})"));
    // The size of 3 matches the three rows of the answer. The search text has outer blanks to be
    // trimmed and characters that would break the query string if they were not encoded.
    BookQuery query(CatalogScope::library(7, s("Main")), BookFilters(), s(" C++ & 100% "), BookSort::author,
                    SortDirection::descending, 3);
    // Given in the order b&c, a=b but expected in sorted order, a=b first. Both contain query
    // delimiters, so a missing encoding step would split them into other items.
    query.filters.tags = QStringList{s("b&c"), s("a=b")};

    const auto page = runTask(m_service.books(origin(), s("token-1"), query, 0));

    // Stops the test if no request was recorded, since first() needs a non-empty list.
    ASSERT_EQ(m_server.requests().size(), 1);
    const RecordedRequest &request = m_server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, s("/library/api/v1/app/books"));
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
    // Items are compared decoded and in order. A map would hide the order and the repeated
    // fileType and tag names.
    QStringList sent;
    for (const auto &[name, value] : request.query().queryItems(QUrl::FullyDecoded))
        sent.append(name + QLatin1Char('=') + value);
    EXPECT_EQ(sent,
              (QStringList{s("page=0"), s("size=3"), s("sort=title"), s("dir=desc"), s("libraryId=7"),
                           s("search=C++ & 100%"), s("fileType=EPUB"), s("fileType=PDF"), s("tag=a=b"), s("tag=b&c")}));

    std::vector<qint64> ids;
    for (const BookSummary &book : page.content)
        ids.push_back(book.id);
    // Descending by author puts Carol (2) first. Ann and ann are equal without case, so their
    // titles decide, ascending even here: Apple (3), then Zebra (1). The request itself asked for
    // sort=title, so this order is made on the client.
    EXPECT_EQ(ids, (std::vector<qint64>{2, 3, 1}));
    // The answer has no totalPages or hasNext. 10 elements at 3 per page round up to 4 pages, and
    // page 0 is followed by page 1.
    EXPECT_EQ(page.totalPages, 4);
    EXPECT_TRUE(page.hasNext);
}

TEST_F(VellacorCatalogEndpointsTest, BookPagesFailAsTheirAnswersSay)
{
    // A page is mapped away from the caller's thread: its failures still reach the caller.
    struct Case {
        int status;
        QByteArray body;
        VellacorError::Kind kind;
    };
    // A body that is not JSON, a row with an id of the wrong type and a bare array in place of the
    // page object all end as invalidResponse. With 503 the status decides, even though the body
    // would be a valid page.
    const std::vector<Case> cases{
        {200, "not JSON", VellacorError::Kind::invalidResponse},
        {200, R"({"content":[{"id":"1"}]})", VellacorError::Kind::invalidResponse},
        {200, R"([])", VellacorError::Kind::invalidResponse},
        {503, R"({"content":[]})", VellacorError::Kind::server},
        {401, R"({})", VellacorError::Kind::authenticationRequired},
    };
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Both paths get the same answer, so the book list and the magic shelf are held to the
        // same failure rules.
        m_server.on("GET", s("/library/api/v1/app/books"), answering(c.status, c.body));
        m_server.on("GET", s("/library/api/v1/app/shelves/magic/3/books"), answering(c.status, c.body));
        // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas
        // have two different types, and the braced list needs one common type for its elements.
        for (auto *request : {+[](URLSessionVellacorService &service, QUrl origin, BookQuery query) {
                                  return service.books(std::move(origin), s("t"), std::move(query), 0);
                              },
                              +[](URLSessionVellacorService &service, QUrl origin, BookQuery) {
                                  return service.magicShelfBooks(std::move(origin), s("t"), 3, 0, 10);
                              }}) {
            try {
                runTask((*request)(m_service, origin(), query));
                // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the
                // remaining cases still run.
                ADD_FAILURE() << "the page was accepted";
            } catch (const VellacorError &error) {
                EXPECT_EQ(error.kind(), c.kind);
            }
        }
    }
}

TEST_F(VellacorCatalogEndpointsTest, BookDetailAndItsFailures)
{
    m_server.on("GET", s("/library/api/v1/app/books/42"), answering(200, R"({"id":42,"title":"Dune",
        "description":"<p>Spice &amp; sand</p>","files":[{"id":5,"fileName":"dune.epub","isPrimary":true}]})"));
    const BookDetail detail = runTask(m_service.bookDetail(origin(), s("t"), 42));
    // The detail call sends no query string at all.
    EXPECT_EQ(m_server.requests().first().rawQuery, QByteArray());
    EXPECT_EQ(detail.summary.title, s("Dune"));
    EXPECT_EQ(detail.description, s("Spice & sand"));
    // Taken from the file flagged isPrimary, since the answer has no primaryFileId of its own.
    EXPECT_EQ(detail.summary.primaryFileID, 5);

    // An unknown book is the server's 404; a key of the wrong type fails the whole answer.
    EXPECT_EQ(userMessage(failureOf(m_service.bookDetail(origin(), s("t"), 43))), VellacorError::notFound().message());
    // The file id is the text "5", not the number 5. One bad nested value makes the whole detail
    // fail instead of dropping that file.
    m_server.on("GET", s("/library/api/v1/app/books/44"), answering(200, R"({"id":44,"files":[{"id":"5"}]})"));
    try {
        runTask(m_service.bookDetail(origin(), s("t"), 44));
        ADD_FAILURE() << "a file id of the wrong type was accepted";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
        EXPECT_FALSE(error.detail().isEmpty());
    }
}

TEST_F(VellacorCatalogEndpointsTest, PagedIndexesSendTheirItems)
{
    m_server.on("GET", s("/library/api/v1/app/shelves/magic/12/books"), answering(200, R"({"content":[{"id":1}]})"));
    m_server.on("GET", s("/library/api/v1/app/authors"), answering(200, R"({"content":[{"name":" Le Guin "}]})"));
    m_server.on("GET", s("/library/api/v1/app/filter-options"),
                answering(200, R"({"tags":[{"name":"b"},{"name":"A"}]})"));

    // A page size of 0 is raised to 1 before it is sent, while page 3 goes out unchanged.
    const auto books = runTask(m_service.magicShelfBooks(origin(), s("t"), 12, 3, 0));
    EXPECT_EQ(m_server.requests().last().rawQuery, "page=3&size=1");
    EXPECT_EQ(books.content.size(), 1u);

    // Page -2 becomes 0 and size 500 is cut to 100, as the raw query below shows.
    const auto authors = runTask(m_service.authors(origin(), s("t"), -2, 500, s("le & co")));
    // The search is checked decoded, so the test does not depend on how the blank and the
    // ampersand are percent-encoded; the raw check below therefore stops at "search=".
    EXPECT_EQ(m_server.requests().last().query().queryItemValue(s("search"), QUrl::FullyDecoded), s("le & co"));
    EXPECT_TRUE(m_server.requests().last().rawQuery.startsWith("page=0&size=100&sort=name&dir=asc&search="));
    EXPECT_EQ(authors.content.at(0).name, s("Le Guin"));

    const auto options = runTask(m_service.filterOptions(origin(), s("t"), CatalogScope::library(7, s("Main"))));
    EXPECT_EQ(m_server.requests().last().rawQuery, "libraryId=7");
    // The options come back sorted by name, not in the order sent, and a missing count reads as 0.
    EXPECT_EQ(options.tags, (std::vector<FacetOption>{{s("A"), 0}, {s("b"), 0}}));
    // A tag scope adds no item to the filter-options request, so the query stays empty.
    runTask(m_service.filterOptions(origin(), s("t"), CatalogScope::tag(s("x"))));
    EXPECT_EQ(m_server.requests().last().rawQuery, QByteArray());
}

TEST_F(VellacorCatalogEndpointsTest, APageKeepsNoMoreRowsThanWereAskedFor)
{
    // Five rows for every page of two; the last is of a shape that would fail the page if read.
    const QByteArray books = R"({"content":[{"id":1},{"id":2},{"id":3},{"id":4},{"id":"five"}],"totalElements":9})";
    const QByteArray names = R"({"content":[{"name":"A"},{"name":"B"},{"name":"C"},{"name":"D"},{"name":5}]})";
    const QByteArray series =
        R"({"content":[{"seriesName":"A"},{"seriesName":"B"},{"seriesName":"C"},{"seriesName":5}]})";
    m_server.on("GET", s("/library/api/v1/app/books"), answering(200, books));
    m_server.on("GET", s("/library/api/v1/app/shelves/magic/12/books"), answering(200, books));
    m_server.on("GET", s("/library/api/v1/app/authors"), answering(200, names));
    m_server.on("GET", s("/library/api/v1/app/series"), answering(200, series));

    const auto ids = [](const PagedResult<BookSummary> &page) {
        std::vector<qint64> result;
        for (const BookSummary &book : page.content)
            result.push_back(book.id);
        return result;
    };
    const BookQuery query(CatalogScope::all(), BookFilters(), QString(), BookSort::title, SortDirection::ascending, 2);
    const auto listed = runTask(m_service.books(origin(), s("t"), query, 0));
    EXPECT_EQ(ids(listed), (std::vector<qint64>{1, 2}));
    // The total is the server's figure and is not reduced to the two rows kept.
    EXPECT_EQ(listed.totalElements, 9);
    EXPECT_EQ(ids(runTask(m_service.magicShelfBooks(origin(), s("t"), 12, 0, 2))), (std::vector<qint64>{1, 2}));
    // Series books come from the book list path registered above, so no separate handler is needed
    // for them.
    EXPECT_EQ(ids(runTask(m_service.seriesBooks(origin(), s("t"), s("Dune"), 0, 2))), (std::vector<qint64>{1, 2}));

    const auto authors = runTask(m_service.authors(origin(), s("t"), 0, 2, std::nullopt));
    // ASSERT protects the index access below from a page that is too short.
    ASSERT_EQ(authors.content.size(), 2u);
    EXPECT_EQ(authors.content[1].name, s("B"));
    const auto seriesPage = runTask(m_service.series(origin(), s("t"), 0, 2, std::nullopt));
    ASSERT_EQ(seriesPage.content.size(), 2u);
    EXPECT_EQ(seriesPage.content[1].seriesName, s("B"));
}

TEST_F(VellacorCatalogEndpointsTest, SeriesBooksAsksTheBookList)
{
    m_server.on("GET", s("/library/api/v1/app/books"), answering(200, R"({"content":[]})"));
    // The series name travels as the scope item, and the two default file types are added as for
    // other book lists.
    runTask(m_service.seriesBooks(origin(), s("t"), s("Dune"), 2, 50));
    EXPECT_EQ(m_server.requests().last().rawQuery,
              "page=2&size=50&sort=seriesNumber&dir=asc&series=Dune&fileType=EPUB&fileType=PDF");
}

TEST_F(VellacorCatalogEndpointsTest, ShelvesMustBeAnArray)
{
    // An object with a content array is a valid page elsewhere, but the shelf endpoints take a
    // bare array and have to refuse it.
    m_server.on("GET", s("/library/api/v1/app/shelves"), answering(200, R"({"content":[]})"));
    m_server.on("GET", s("/library/api/v1/app/shelves/magic"), answering(200, R"([{"id":3},{"id":1,"name":"A"}])"));
    try {
        runTask(m_service.shelves(origin(), s("t")));
        ADD_FAILURE() << "an object was accepted as the shelf list";
    } catch (const VellacorError &error) {
        EXPECT_EQ(error.kind(), VellacorError::Kind::invalidResponse);
    }
    const auto magic = runTask(m_service.magicShelves(origin(), s("t")));
    ASSERT_EQ(magic.size(), 2u);
    // The first row has no name and gets the fallback text. Its id of 3 still precedes id 1, so
    // the list is not sorted.
    EXPECT_EQ(magic[0].name, s("Magic Shelf"));
    EXPECT_EQ(magic[1].id, 1);
}

TEST_F(VellacorCatalogEndpointsTest, LibrariesFallBackToTheSecondPath)
{
    const QString first = s("/library/api/v1/libraries");
    const QString second = s("/library/api/v1/app/libraries");
    // One scripted pair of answers with its outcome: either ids, or a non-null failure when the
    // call has to throw. secondAsked tells whether the fallback path may be contacted.
    struct Case {
        const char *name;
        HttpHandler firstAnswer;
        HttpHandler secondAnswer;
        std::vector<qint64> ids; // when the call succeeds
        const char *failure;     // otherwise
        bool secondAsked;
    };
    // The second path is asked when the first gives an error status, unreadable text, an empty
    // list or only rows without ids. A usable first list ends the call at once, so id 9 of the
    // first case is not seen. An empty second list counts as success with no libraries.
    const Case cases[] = {
        {"first answers",
         answering(200, R"([{"id":1},{"id":2}])"),
         answering(200, R"([{"id":9}])"),
         {1, 2},
         nullptr,
         false},
        {"first 404", answering(404, "{}"), answering(200, R"({"content":[{"id":9}]})"), {9}, nullptr, true},
        {"first 500", answering(500, ""), answering(200, R"({"libraries":[{"libraryId":8}]})"), {8}, nullptr, true},
        {"first unreadable", answering(200, "not json"), answering(200, "[]"), {}, nullptr, true},
        {"first empty", answering(200, "[]"), answering(200, R"([{"id":7}])"), {7}, nullptr, true},
        {"first rows without ids",
         answering(200, R"([{"name":"x"}])"),
         answering(200, R"([{"id":6}])"),
         {6},
         nullptr,
         true},
        {"both fail", answering(500, ""), answering(503, ""), {}, "server", true},
    };
    for (const Case &c : cases) {
        // A server per case starts with an empty request list, so the counts at the end of the
        // loop belong to this case alone.
        LocalHttpServer server;
        server.on("GET", first, c.firstAnswer);
        server.on("GET", second, c.secondAnswer);
        const QUrl origin = server.url(s("/library"));
        try {
            const auto libraries = runTask(m_service.libraries(origin, s("t")));
            std::vector<qint64> ids;
            for (const LibrarySummary &library : libraries)
                ids.push_back(library.id);
            EXPECT_EQ(ids, c.ids) << c.name;
            EXPECT_EQ(c.failure, nullptr) << c.name;
        } catch (const VellacorError &error) {
            // A case that expected ids ends the test here and reports the error's own text.
            ASSERT_NE(c.failure, nullptr) << c.name << ": " << error.what();
            // With 500 from the first path and 503 from the second, the caller gets the error of
            // the second.
            EXPECT_EQ(error, VellacorError::server(503)) << c.name;
        }
        // Exactly one request shows that a failing first path is not retried before the fallback.
        EXPECT_EQ(server.requestsTo(first).size(), 1) << c.name;
        EXPECT_EQ(server.requestsTo(second).size(), c.secondAsked ? 1 : 0) << c.name;
    }
}

TEST_F(VellacorCatalogEndpointsTest, CancelledLibrariesDoNotAskTheSecondPath)
{
    // The first path does not answer, so the call can end through cancellation and not through a
    // reply.
    m_server.on("GET", s("/library/api/v1/libraries"), [](const RecordedRequest &) { return HttpResponse::never(); });
    m_server.on("GET", s("/library/api/v1/app/libraries"), answering(200, R"([{"id":1}])"));
    CancellationSource source;
    // Cancelling when the server reports the request guarantees that the call is already in
    // flight, not cancelled before it started.
    QObject::connect(&m_server, &LocalHttpServer::requestReceived, &m_server, [&source] { source.cancel(); });
    try {
        runTask(m_service.libraries(origin(), s("t"), source.token()));
        ADD_FAILURE() << "the cancelled call returned";
    } catch (const CancellationError &) {
    }
    // The first path registered an answerable fallback beside it. Treating cancellation like an
    // ordinary failure would have sent a request there.
    EXPECT_TRUE(m_server.requestsTo(s("/library/api/v1/app/libraries")).isEmpty());
}

} // namespace
