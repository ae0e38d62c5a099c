/*
 * Runs an in-process HTTP server over a generated book library and checks its answers with real
 * network requests. The fixture signs in once, and its request helper adds the token, sends
 * through a coroutine and blocks until a plain copy of the answer is ready. Expected values are
 * mostly computed from the server's own library object, so the tests need no fixed list of books.
 * Tests also change that library, the server options and the injected faults between requests, and
 * the order of those steps matters. Two tests leave the network out and check the generated
 * catalogue and the EPUB and PDF bytes directly.
 */
#include "support/FakeVellacorServer.h"
#include "support/FakeBookBytes.h"
#include "support/RunTask.h"

#include "support/NetworkReply.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <gmock/gmock.h>

#include <functional>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace tobrin::test {
namespace {

// Holds copies of what the tests look at, so an answer can still be read after its network reply
// is gone.
struct Reply {
    // Qt also sets an error for HTTP statuses such as 404 and 503. Tests therefore compare the
    // status for those answers and look at the error only when the transfer itself fails.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP status arrived, because an unset attribute converts to 0.
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray contentDisposition;
    // Records only that the header was there, not its value.
    bool announcedLength = false;

    // A body that is not a JSON object gives an empty object, so lookups in it return defaults
    // instead of failing at this point.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
};

// The request, method and body are taken by value because a coroutine may outlive the caller's
// temporaries while it is suspended. The network manager is only pointed to and must stay alive
// until the task ends.
QCoro::Task<Reply> exchange(QNetworkAccessManager *network, QNetworkRequest request, QByteArray method, QByteArray body)
{
    ReplyPtr reply(network->sendCustomRequest(request, method, body));
    co_await awaitReply(reply.get(), CancellationToken());
    // A cancelled reply can already be closed, and reading a closed device makes Qt print a
    // warning, so the body is read only while the reply is open.
    co_return Reply{reply->error(),
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->isOpen() ? reply->readAll() : QByteArray(),
                    reply->rawHeader("Content-Type"),
                    reply->rawHeader("Content-Disposition"),
                    reply->hasRawHeader("Content-Length")};
}

// Keeps the order of the rows, which the sorting tests rely on. A row without a whole-number id
// contributes 0.
QList<qint64> ids(const QJsonArray &rows)
{
    QList<qint64> found;
    for (const QJsonValue &row : rows)
        found.append(row.toObject().value(u"id"_s).toInteger());
    return found;
}

// GoogleTest builds a new fixture for each test, so edited books, options, faults and tokens do
// not carry over from one test to the next.
class FakeVellacorServerTest : public ::testing::Test {
protected:
    // Signs in on the server object itself, so the login endpoint can be tested separately.
    FakeVellacorServerTest() { m_token = m_server.signIn().accessToken; }

    // The token has three cases: left out, the fixture's own token is sent; an empty string, no
    // Authorization header is sent; any other text is sent as it stands. That is why calls without
    // credentials pass QString() and not {}.
    Reply send(QByteArray method, const QString &pathAndQuery, QByteArray body = {}, std::optional<QString> token = {},
               QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        // The path and query are joined on as text, so callers must percent-encode values that
        // contain reserved characters.
        QNetworkRequest request(QUrl(m_server.origin().toString() + pathAndQuery));
        // A redirect would show up as its own status instead of being followed unnoticed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Ends a request the server never answers; without it a stalled reply would block the
        // test.
        request.setTransferTimeout(m_transferTimeout);
        if (const QString bearer = token.value_or(m_token); !bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        // Applied last, because setting a raw header replaces an earlier value. The progress test
        // uses this to send text/plain in place of the JSON type.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        // Blocks until the answer is complete, so requests in a test reach the server one after
        // another.
        return runTask(exchange(&m_network, request, method, body));
    }
    Reply get(const QString &pathAndQuery) { return send("GET", pathAndQuery); }

    // Every book the list answers for `query`, page by page; the envelope's counts must
    // agree with the pages the flags lead through.
    QList<qint64> allPages(const QString &query, int size)
    {
        QList<qint64> found;
        // The limit turns a server that keeps reporting a next page into a test failure instead of
        // an endless loop.
        for (int page = 0; page < 1000; ++page) {
            // The query is filled in last: its percent-encoded parts, such as %20, look like place
            // markers and a later arg() call would replace them.
            const QJsonObject answer =
                get(QStringLiteral("/api/v1/app/books?page=%1&size=%2&%3").arg(page).arg(size).arg(query)).object();
            found += ids(answer.value(u"content"_s).toArray());
            // The checks here are EXPECT and not ASSERT, because a failing ASSERT returns without
            // a value and cannot be used in a function that returns a list.
            EXPECT_EQ(answer.value(u"page"_s).toInt(), page);
            EXPECT_EQ(answer.value(u"hasPrevious"_s).toBool(), page > 0);
            if (!answer.value(u"hasNext"_s).toBool()) {
                EXPECT_EQ(answer.value(u"totalElements"_s).toInteger(), found.size());
                // Pages count from 0. With 60 matches and a size of 50, the last page is 1 and the
                // total must be 2; with no matches the first page is also the last and the total
                // must be 0.
                EXPECT_EQ(answer.value(u"totalPages"_s).toInt(), found.isEmpty() ? 0 : page + 1);
                return found;
            }
        }
        ADD_FAILURE() << "the pages never end";
        return found;
    }

    // Applies the condition straight to the library, giving an answer worked out without the
    // server's query code. Ids come in library order, and callers compare them with sorted lists,
    // so the library has to store its books by ascending id.
    QList<qint64> expectedIds(const std::function<bool(const FakeBook &)> &wanted) const
    {
        QList<qint64> found;
        for (const FakeBook &book : m_server.library().books) {
            if (wanted(book))
                found.append(book.id);
        }
        return found;
    }

    // The fixed seed gives each test the same 60 books. Declared before the network manager, the
    // server is destroyed after it.
    FakeVellacorServer m_server{FakeLibrary::generate({.seed = 7, .bookCount = 60})};
    QNetworkAccessManager m_network;
    // Sent by default with each request; a test that signs in again has to store the new token
    // here.
    QString m_token;
    // In milliseconds. The stalling test lowers it so that it does not wait the full time.
    int m_transferTimeout = 20000;
};

TEST(FakeLibraryTest, TheSameSeedGivesTheSameCatalogueWithEveryKindOfBook)
{
    const FakeLibrary first = FakeLibrary::generate({.seed = 3, .bookCount = 150});
    const FakeLibrary again = FakeLibrary::generate({.seed = 3, .bookCount = 150});
    const FakeLibrary other = FakeLibrary::generate({.seed = 4, .bookCount = 150});
    // Stops here on a wrong size, since the loop below uses this size to index the other two lists
    // as well.
    ASSERT_EQ(first.books.size(), 150);
    QStringList titles, otherTitles;
    for (qsizetype i = 0; i < first.books.size(); ++i) {
        EXPECT_EQ(first.books[i].title, again.books[i].title);
        EXPECT_EQ(first.books[i].files.first().content, again.books[i].files.first().content);
        titles += first.books[i].title;
        otherTitles += other.books[i].title;
    }
    // Two seeds may give the same title at some position, so only the lists as a whole have to
    // differ.
    EXPECT_NE(titles, otherTitles);

    const auto count = [&](const std::function<bool(const FakeBook &)> &test) {
        return std::count_if(first.books.begin(), first.books.end(), test);
    };
    // From here on each kind of book has to occur at least once among the 150, so that tests for
    // special cases have something to find.
    EXPECT_GT(count([](const FakeBook &b) { return !FakeLibrary::isReadable(b); }), 0);
    // The paging test treats readable as having an EPUB or PDF file, so a readable book whose
    // primary file is MOBI must offer one of those as a further file.
    EXPECT_GT(
        count([](const FakeBook &b) { return FakeLibrary::isReadable(b) && b.primaryFile()->bookType == u"MOBI"; }), 0);
    EXPECT_GT(count([](const FakeBook &b) { return b.files.size() > 1; }), 0);
    EXPECT_GT(count([](const FakeBook &b) { return b.authors.size() > 1; }), 0);
    EXPECT_GT(count([](const FakeBook &b) { return b.seriesNumber.has_value(); }), 0);
    EXPECT_GT(count([](const FakeBook &b) { return b.shelfIds.isEmpty(); }), 0);
    EXPECT_GT(count([](const FakeBook &b) { return b.cover == FakeCover::thumbnailOnly; }), 0);
    // Each book needs exactly one primary file and a library that exists; code that follows either
    // link depends on it.
    for (const FakeBook &book : first.books) {
        EXPECT_EQ(
            std::count_if(book.files.begin(), book.files.end(), [](const FakeBookFile &f) { return f.isPrimary; }), 1);
        EXPECT_NE(first.library(book.libraryId), nullptr);
    }
}

TEST(FakeBookBytesTest, EpubAndPdfAreWellFormed)
{
    const QByteArray epub = makeEpub(u"urn:x"_s, u"Salt & Smoke"_s, {u"Zoë Lee"_s});
    // The mimetype entry comes first, stored, so that readers can sniff the type.
    EXPECT_TRUE(epub.startsWith("PK\x03\x04"));
    // A ZIP local header has 30 fixed bytes, then the entry name. The name takes 8 bytes, so with
    // no extra field the content starts at 38, and its 20 characters are readable there only
    // because the entry is not compressed.
    EXPECT_EQ(epub.mid(30, 8), "mimetype");
    EXPECT_EQ(epub.mid(38, 20), "application/epub+zip");
    const qsizetype end = epub.lastIndexOf("PK\x05\x06");
    ASSERT_GT(end, 0);
    // The closing record of a ZIP archive is 22 bytes long when it has no archive comment, so
    // nothing may follow it.
    EXPECT_EQ(epub.size() - end, 22);
    // The ampersand in the title must be escaped, or the package document would not be valid XML.
    EXPECT_TRUE(epub.contains("<dc:title>Salt &amp; Smoke</dc:title>"));

    const QByteArray pdf = makePdf(u"Café (draft)"_s, 4);
    EXPECT_TRUE(pdf.startsWith("%PDF-1.4"));
    EXPECT_TRUE(pdf.endsWith("%%EOF\n"));
    EXPECT_TRUE(pdf.contains("/Count 4"));
    // Parentheses delimit PDF strings, so those in the title get a backslash. The é comes out as a
    // question mark.
    EXPECT_TRUE(pdf.contains("(Caf? \\(draft\\))"));
    // Every cross-reference entry points at its object.
    const qsizetype xref = pdf.mid(pdf.lastIndexOf("startxref") + 10).trimmed().split('\n')[0].toLongLong();
    // The offset was read from behind the last "startxref": nine letters and a line break make the
    // 10 characters skipped. It must lead exactly to the table.
    ASSERT_TRUE(pdf.mid(xref).startsWith("xref\n"));
    const QList<QByteArray> lines = pdf.mid(xref).split('\n');
    const int objects = lines[1].split(' ')[1].toInt();
    for (int i = 1; i < objects; ++i) {
        const qsizetype offset = lines[2 + i].left(10).toLongLong();
        EXPECT_TRUE(pdf.mid(offset).startsWith(QByteArray::number(i) + " 0 obj")) << i;
    }
}

TEST_F(FakeVellacorServerTest, SignInGivesTokensThatOpenTheBookList)
{
    // Has to be set before the login, whose answer reports it as "expires".
    m_server.options().accessTokenLifetime = 42;
    const Reply login =
        send("POST", u"/api/v1/auth/login"_s, R"json({"username":"reader","password":"open sesame"})json", QString());
    ASSERT_EQ(login.status, 200);
    const QJsonObject tokens = login.object();
    EXPECT_EQ(tokens.value(u"expires"_s).toDouble(), 42);
    EXPECT_EQ(tokens.value(u"accessToken"_s).toString(), m_server.accessToken());
    EXPECT_FALSE(tokens.contains(u"isDefaultPassword"_s));

    // Later requests use the token from the login answer, so the page below also proves that this
    // token works.
    m_token = tokens.value(u"accessToken"_s).toString();
    const Reply page = get(u"/api/v1/app/books?page=0&size=5&sort=title&dir=asc&fileType=EPUB&fileType=PDF"_s);
    ASSERT_EQ(page.status, 200);
    const QJsonObject envelope = page.object();
    // The two fileType parameters should select exactly the readable books. Adding 4 before
    // dividing by 5 rounds the page count up: 41 books would give 45 / 5 = 9 pages.
    const qint64 readable = expectedIds(&FakeLibrary::isReadable).size();
    EXPECT_EQ(envelope.value(u"totalElements"_s).toInteger(), readable);
    EXPECT_EQ(envelope.value(u"totalPages"_s).toInt(), (readable + 4) / 5);
    EXPECT_EQ(envelope.value(u"size"_s).toInt(), 5);
    EXPECT_TRUE(envelope.value(u"hasNext"_s).toBool());
    EXPECT_FALSE(envelope.value(u"hasPrevious"_s).toBool());
    const QJsonObject row = envelope.value(u"content"_s).toArray().first().toObject();
    // Looks up the first row's id in the library, so its fields are compared with the stored book
    // whichever one sorts first.
    const FakeBook *book = m_server.library().book(row.value(u"id"_s).toInteger());
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(row.value(u"title"_s).toString(), book->title);
    EXPECT_EQ(row.value(u"primaryFileId"_s).toInteger(), book->primaryFile()->id);
    EXPECT_EQ(row.value(u"addedOn"_s).toString(), FakeWire::dateTime(book->addedOn));
}

TEST_F(FakeVellacorServerTest, RefusesRequestsWithoutTheCurrentTokens)
{
    // Both tokens are saved now because the refresh below replaces them, and the old ones must
    // then be refused.
    const QString first = m_token;
    const QString firstRefresh = m_server.refreshToken();
    EXPECT_EQ(
        send("POST", u"/api/v1/auth/login"_s, R"json({"username":"reader","password":"wrong"})json", QString()).status,
        401);
    EXPECT_EQ(send("GET", u"/api/v1/app/shelves"_s, {}, QString()).status, 401);
    // An unknown token is refused just like a missing one.
    EXPECT_EQ(send("GET", u"/api/v1/app/shelves"_s, {}, QStringLiteral("made-up")).status, 401);

    const Reply refreshed = send("POST", u"/api/v1/auth/refresh"_s,
                                 QJsonDocument(QJsonObject{{u"refreshToken"_s, firstRefresh}}).toJson(), QString());
    ASSERT_EQ(refreshed.status, 200);
    const QString second = refreshed.object().value(u"accessToken"_s).toString();
    // A refresh must issue a different access token and end the earlier one at once; both are
    // tried on the same path.
    EXPECT_NE(second, first);
    EXPECT_EQ(send("GET", u"/api/v1/app/shelves"_s, {}, first).status, 401);
    EXPECT_EQ(send("GET", u"/api/v1/app/shelves"_s, {}, second).status, 200);
    // A refresh token works once.
    EXPECT_EQ(send("POST", u"/api/v1/auth/refresh"_s,
                   QJsonDocument(QJsonObject{{u"refreshToken"_s, firstRefresh}}).toJson(), QString())
                  .status,
              401);

    m_server.revokeAccessToken();
    EXPECT_EQ(send("GET", u"/api/v1/app/shelves"_s, {}, second).status, 401);
    m_server.options().refuseRefresh = true;
    // Sends the server's present refresh token. The first one is already used up and would be
    // refused even without the option.
    EXPECT_EQ(send("POST", u"/api/v1/auth/refresh"_s,
                   QJsonDocument(QJsonObject{{u"refreshToken"_s, m_server.refreshToken()}}).toJson(), QString())
                  .status,
              401);
}

TEST_F(FakeVellacorServerTest, PagingVisitsEveryReadableBookOnceInSortOrder)
{
    struct Case {
        QString sort;
        // Whether `a` may come before `b` in descending order; books without a value go last.
        std::function<bool(const FakeBook &, const FakeBook &)> inOrder;
    };
    // Titles compare without regard to case. The comparisons accept equal values, so books that
    // tie may come in either order.
    const Case cases[] = {
        {u"title"_s,
         [](const FakeBook &a, const FakeBook &b) { return a.title.compare(b.title, Qt::CaseInsensitive) >= 0; }},
        {u"addedOn"_s, [](const FakeBook &a, const FakeBook &b) { return a.addedOn >= b.addedOn; }},
        {u"lastReadTime"_s,
         [](const FakeBook &a, const FakeBook &b) {
             // Any book may precede one that was never read, but a never-read book may not precede
             // one with a time.
             return !b.lastReadTime || (a.lastReadTime && *a.lastReadTime >= *b.lastReadTime);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sort.toStdString());
        const QList<qint64> seen = allPages(u"sort="_s + c.sort + u"&dir=desc&fileType=EPUB&fileType=PDF"_s, 7);
        // Comparing neighbours is enough to prove the whole order. The pages are joined first, so
        // the step from one page to the next is checked too.
        for (qsizetype i = 1; i < seen.size(); ++i)
            EXPECT_TRUE(c.inOrder(*m_server.library().book(seen[i - 1]), *m_server.library().book(seen[i])));
        // Sorted by id, the list shows a book that was skipped or repeated at a page border, which
        // the order check alone would accept.
        QList<qint64> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expectedIds(&FakeLibrary::isReadable)); // each readable book once
    }
}

TEST_F(FakeVellacorServerTest, ScopesFiltersAndSearchNarrowTheList)
{
    const FakeLibrary &library = m_server.library();
    // The sample supplies values for the cases below, so it needs a series, a category and a tag.
    // The result is dereferenced directly, so the library must contain such a book.
    const FakeBook &sample = *std::find_if(library.books.begin(), library.books.end(), [](const FakeBook &b) {
        return b.seriesName && !b.categories.isEmpty() && !b.tags.isEmpty();
    });
    const qint64 shelf = library.shelves.first().id;
    const FakeMagicShelf &magic = library.magicShelves.first();
    struct Case {
        QString query;
        std::function<bool(const FakeBook &)> wanted;
    };
    // Pairs each query with the condition its books must meet. Repeated parameters widen the
    // result: READ with READING accepts either. Values from the sample are percent-encoded because
    // they may hold spaces or an ampersand. The search case wraps the upper-cased title in a space
    // and a line feed, so it matches only if the server trims the text and ignores case.
    const Case cases[] = {
        {u"libraryId=2"_s, [](const FakeBook &b) { return b.libraryId == 2; }},
        {u"shelfId="_s + QString::number(shelf), [&](const FakeBook &b) { return b.shelfIds.contains(shelf); }},
        {u"magicShelfId="_s + QString::number(magic.id),
         [&](const FakeBook &b) { return library.isOnMagicShelf(b, magic); }},
        {u"facet=unshelved%3A1"_s, [](const FakeBook &b) { return b.shelfIds.isEmpty(); }},
        {u"category="_s + QString::fromLatin1(QUrl::toPercentEncoding(sample.categories.first())),
         [&](const FakeBook &b) { return b.categories.contains(sample.categories.first()); }},
        {u"tag="_s + QString::fromLatin1(QUrl::toPercentEncoding(sample.tags.first())),
         [&](const FakeBook &b) { return b.tags.contains(sample.tags.first()); }},
        {u"authors="_s + QString::fromLatin1(QUrl::toPercentEncoding(sample.authors.first())),
         [&](const FakeBook &b) { return b.authors.contains(sample.authors.first()); }},
        {u"series="_s + QString::fromLatin1(QUrl::toPercentEncoding(*sample.seriesName)),
         [&](const FakeBook &b) { return b.seriesName == sample.seriesName; }},
        {u"status=READ&status=READING"_s,
         [](const FakeBook &b) { return b.readStatus == u"READ" || b.readStatus == u"READING"; }},
        {u"fileType=PDF"_s, [](const FakeBook &b) { return b.hasFileType(u"PDF"_s); }},
        {u"fileType=CBZ&fileType=MOBI"_s,
         [](const FakeBook &b) { return b.hasFileType(u"CBZ"_s) || b.hasFileType(u"MOBI"_s); }},
        {u"search=%20"_s + QString::fromLatin1(QUrl::toPercentEncoding(sample.title.toUpper())) + u"%0A"_s,
         [&](const FakeBook &b) { return b.title.contains(sample.title, Qt::CaseInsensitive); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        QList<qint64> found = allPages(c.query, 50);
        // These queries name no sort order, so the ids are sorted before the comparison.
        std::sort(found.begin(), found.end());
        const QList<qint64> expected = expectedIds(c.wanted);
        // A filter that finds nothing would match an empty expectation, so each case has to select
        // at least one book.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(found, expected);
    }

    QList<qint64> series =
        allPages(u"sort=seriesNumber&series="_s + QString::fromLatin1(QUrl::toPercentEncoding(*sample.seriesName)), 50);
    // No direction is given, so this also fixes ascending as the default. The numbers are optional
    // values, and a missing one compares as less than any number.
    for (qsizetype i = 1; i < series.size(); ++i)
        EXPECT_LE(library.book(series[i - 1])->seriesNumber, library.book(series[i])->seriesNumber);

    // Unknown values, an incomplete facet and an unknown parameter name must give 400 and not be
    // ignored. The accepted name is "authors", so "author" is refused.
    for (const QString &bad :
         {u"sort=rating"_s, u"dir=up"_s, u"page=x"_s, u"size=0"_s, u"facet=shelved"_s, u"author=Ann"_s})
        EXPECT_EQ(get(u"/api/v1/app/books?"_s + bad).status, 400) << bad.toStdString();
}

TEST_F(FakeVellacorServerTest, KeptBookListsAnswerTheSamePages)
{
    // The first and last queries differ only in direction, so a kept list reused without regard to
    // direction would come back in the wrong order.
    const QString queries[] = {
        u"sort=title&dir=asc&fileType=EPUB&fileType=PDF"_s,
        u"sort=addedOn&dir=desc&libraryId=2"_s,
        u"sort=title&dir=desc&fileType=EPUB&fileType=PDF"_s,
    };
    for (const QString &query : queries) {
        SCOPED_TRACE(query.toStdString());
        // The first run, with the option off, provides the reference order for both runs with it
        // on.
        m_server.options().keepBookLists = false;
        const QList<qint64> sortedEachTime = allPages(query, 7);
        EXPECT_FALSE(sortedEachTime.isEmpty());
        m_server.options().keepBookLists = true;
        EXPECT_EQ(allPages(query, 7), sortedEachTime);
        EXPECT_EQ(allPages(query, 13), sortedEachTime); // the kept list, cut in other pages
    }
}

TEST_F(FakeVellacorServerTest, InjectedFaultsApplyToTheirRequestsThenClear)
{
    // Limited to two matching requests. The shelves request made between them has another path and
    // does not use one up.
    m_server.injectFault("GET", u"/api/v1/app/books"_s, FakeFault::answering(503), 2);
    // The empty method matches the GET requests below, and the star stands for the rest of the
    // path. Without a count the fault applies to both of them.
    m_server.injectFault("", u"/api/v1/media/*"_s, FakeFault::answering(500));
    EXPECT_EQ(get(u"/api/v1/app/books"_s).status, 503);
    EXPECT_EQ(get(u"/api/v1/app/shelves"_s).status, 200);
    EXPECT_EQ(get(u"/api/v1/app/books"_s).status, 503);
    EXPECT_EQ(get(u"/api/v1/app/books"_s).status, 200);
    EXPECT_EQ(get(u"/api/v1/media/book/1/thumbnail"_s).status, 500);
    EXPECT_EQ(get(u"/api/v1/media/book/2/cover"_s).status, 500);

    m_server.clearFaults();
    m_server.injectFault("GET", u"/api/v1/app/shelves/magic"_s, FakeFault::stalling(), 1);
    // Must be lowered before the stalled request is sent. Qt reports a transfer timeout as a
    // cancelled operation, which is the error expected next.
    m_transferTimeout = 300;
    EXPECT_EQ(get(u"/api/v1/app/shelves/magic"_s).error, QNetworkReply::OperationCanceledError);
    // The fault was limited to one request, so the same path answers normally again.
    EXPECT_EQ(get(u"/api/v1/app/shelves/magic"_s).status, 200);

    // The libraries' first path failing leaves the second, with its other shape.
    m_server.injectFault("GET", u"/api/v1/libraries"_s, FakeFault::answering(404));
    EXPECT_EQ(get(u"/api/v1/libraries"_s).status, 404);
    const QJsonArray libraries = get(u"/api/v1/app/libraries"_s).object().value(u"content"_s).toArray();
    EXPECT_EQ(libraries.size(), m_server.library().libraries.size());
    // A request answered by a fault is still recorded, while the one to the second path is counted
    // separately.
    EXPECT_EQ(m_server.requestsTo(u"/api/v1/libraries"_s).size(), 1);
}

TEST_F(FakeVellacorServerTest, DownloadsCarryTheirNameTypeAndBytes)
{
    FakeLibrary &library = m_server.library();
    FakeBook &book =
        *std::find_if(library.books.begin(), library.books.end(), [](const FakeBook &b) { return b.files.size() > 1; });
    // The library is edited in place and the server answers from it. The accented name forces the
    // encoded form of the header: é is the UTF-8 bytes C3 A9, written %C3%A9.
    book.files[0].fileName = QStringLiteral("Café.epub");

    const Reply primary = get(QStringLiteral("/api/v1/books/%1/content").arg(book.id));
    ASSERT_EQ(primary.status, 200);
    EXPECT_EQ(primary.body, book.files[0].content);
    EXPECT_EQ(primary.contentType, book.files[0].mimeType);
    EXPECT_EQ(primary.contentDisposition, "attachment; filename*=UTF-8''Caf%C3%A9.epub");

    // Its name is left as generated and is expected in the plain quoted form.
    const FakeBookFile &other = book.files[1];
    const Reply edition = get(QStringLiteral("/api/v1/books/%1/files/%2/download").arg(book.id).arg(other.id));
    ASSERT_EQ(edition.status, 200);
    EXPECT_EQ(edition.body, other.content);
    EXPECT_EQ(edition.contentDisposition, "attachment; filename=\"" + other.fileName.toLatin1() + '"');

    // The book exists but has no file with this id, so the file is looked up as well as the book.
    EXPECT_EQ(get(QStringLiteral("/api/v1/books/%1/files/%2/download").arg(book.id).arg(other.id + 1000)).status, 404);
    EXPECT_EQ(get(u"/api/v1/books/99999/content"_s).status, 404);
    EXPECT_TRUE(primary.announcedLength);
    // A transfer cut off before the announced length ends is a transport failure.
    m_server.injectFault("GET", QStringLiteral("/api/v1/books/%1/content").arg(book.id), FakeFault::cutAfter(10), 1);
    // The error is checked and not the status, since the headers may have arrived before the cut.
    // The fault covers one request, which leaves the download below unaffected.
    EXPECT_NE(get(QStringLiteral("/api/v1/books/%1/content").arg(book.id)).error, QNetworkReply::NoError);

    // Without a length the client cannot tell the size in advance, so the pieces of 100 bytes must
    // still add up to the full content.
    m_server.options().announceDownloadLength = false;
    m_server.options().downloadPieceSize = 100;
    const Reply unannounced = get(QStringLiteral("/api/v1/books/%1/content").arg(book.id));
    EXPECT_FALSE(unannounced.announcedLength);
    EXPECT_EQ(unannounced.body, book.files[0].content);
}

TEST_F(FakeVellacorServerTest, CoversFollowTheBookAndItsRevision)
{
    FakeLibrary &library = m_server.library();
    // A full cover answers both paths, a thumbnail-only book answers 404 for the cover, and a book
    // with none answers 404 for both.
    for (const FakeCover kind : {FakeCover::full, FakeCover::thumbnailOnly, FakeCover::none}) {
        const FakeBook &book = *std::find_if(library.books.begin(), library.books.end(),
                                             [&](const FakeBook &b) { return b.cover == kind; });
        const Reply cover = get(QStringLiteral("/api/v1/media/book/%1/cover").arg(book.id));
        const Reply thumbnail = get(QStringLiteral("/api/v1/media/book/%1/thumbnail").arg(book.id));
        EXPECT_EQ(cover.status, kind == FakeCover::full ? 200 : 404);
        EXPECT_EQ(thumbnail.status, kind == FakeCover::none ? 404 : 200);
        if (thumbnail.status == 200) {
            EXPECT_EQ(thumbnail.contentType, "image/jpeg");
            // FF D8 is the marker that opens each JPEG file.
            EXPECT_TRUE(thumbnail.body.startsWith("\xFF\xD8"));
        }
    }
    FakeBook &book = *std::find_if(library.books.begin(), library.books.end(),
                                   [](const FakeBook &b) { return b.cover == FakeCover::full; });
    const QByteArray before = get(QStringLiteral("/api/v1/media/book/%1/cover").arg(book.id)).body;
    // Only the revision time changes, so different bytes prove that the picture depends on it.
    book.coverUpdatedOn = QDateTime(QDate(2025, 2, 3), QTime(4, 5), Qt::UTC);
    EXPECT_NE(get(QStringLiteral("/api/v1/media/book/%1/cover").arg(book.id)).body, before);
}

TEST_F(FakeVellacorServerTest, ProgressIsKeptAndShownInTheBookRecords)
{
    FakeBook &book = *m_server.library().book(1);
    // Starting from a known status shows that the report itself moves the book to READING.
    book.readStatus = QStringLiteral("UNREAD");
    // A clock set by hand gives the report a known time, which must come back as the book's last
    // read time.
    auto clock = std::make_shared<ManualClock>(760000000);
    m_server.options().clock = clock;

    const QByteArray body =
        R"json({"bookId":1,"progressValid":true,"epubProgress":{"cfi":"epubcfi(/6/4)","percentage":25}})json";
    EXPECT_EQ(send("POST", u"/api/v1/books/progress"_s, body).status, 204);
    ASSERT_EQ(m_server.progressReports().size(), 1);
    EXPECT_EQ(m_server.progressReports().first().percent, 25);

    const QJsonObject detail = get(u"/api/v1/app/books/1"_s).object();
    EXPECT_EQ(detail.value(u"readProgress"_s).toDouble(), 25);
    EXPECT_EQ(detail.value(u"readStatus"_s).toString(), u"READING"_s);
    EXPECT_EQ(detail.value(u"lastReadTime"_s).toString(), FakeWire::dateTime(dateTimeFromTimestamp(760000000)));
    // Changes how the stored progress is written, not its value: the 25 reported above now reads
    // 0.25.
    m_server.options().progressScale = FakeProgressScale::fraction;
    const QJsonArray rows = get(u"/api/v1/app/books?size=100"_s).object().value(u"content"_s).toArray();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const QJsonValue &v) { return v.toObject().value(u"id"_s).toInteger() == 1; });
    // The size of 100 puts all 60 books on one page. The check must stop the test before the row
    // is dereferenced.
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->toObject().value(u"readProgress"_s).toDouble(), 0.25);

    // Covers an unknown book, a report without a position, a book id sent as text, and a file
    // position in this form.
    const QList<std::pair<QByteArray, int>> refused = {
        {R"json({"bookId":99999,"progressValid":true,"pdfProgress":{"page":2,"percentage":5}})json", 404},
        {R"json({"bookId":1,"progressValid":true})json", 400},
        {R"json({"bookId":"1","progressValid":true,"pdfProgress":{"page":2,"percentage":5}})json", 400},
        {R"json({"bookId":1,"progressValid":true,"fileProgress":{"bookFileId":1,"progressPercent":5}})json", 400},
    };
    for (const auto &[refusedBody, status] : refused)
        EXPECT_EQ(send("POST", u"/api/v1/books/progress"_s, refusedBody).status, status) << refusedBody.constData();
    EXPECT_EQ(send("POST", u"/api/v1/books/progress"_s, body, {}, {{"Content-Type", "text/plain"}}).status, 415);
    // Still the single report from the start, so none of the refused ones was recorded.
    EXPECT_EQ(m_server.progressReports().size(), 1);
}

TEST_F(FakeVellacorServerTest, KoreaderProfileAndSyncEndpoint)
{
    // No profile exists until the PUT below creates one.
    EXPECT_EQ(get(u"/api/v1/koreader-users/me"_s).status, 404);
    const Reply created =
        send("PUT", u"/api/v1/koreader-users/me"_s, R"json({"username":"ko","password":"secret"})json");
    ASSERT_EQ(created.status, 200);
    // The sync key is the MD5 digest of the password in hex, and the server must derive the same
    // text.
    const QString key = QString::fromLatin1(QCryptographicHash::hash("secret", QCryptographicHash::Md5).toHex());
    EXPECT_EQ(created.object().value(u"passwordMD5"_s).toString(), key);
    EXPECT_FALSE(created.object().value(u"syncEnabled"_s).toBool());

    // These headers replace the bearer token, so the sync calls pass QString() to leave that out.
    const QList<std::pair<QByteArray, QByteArray>> auth = {{"x-auth-user", "ko"}, {"x-auth-key", key.toLatin1()}};
    const QByteArray push =
        R"json({"document":"abc","progress":"12","percentage":0.4,"device":"Tobrin (Linux)","device_id":"d1","timestamp":1700000000})json";
    // The credentials are right but sync is still off, hence 403 and not 401.
    EXPECT_EQ(send("PUT", u"/api/koreader/syncs/progress"_s, push, QString(), auth).status, 403);
    EXPECT_EQ(send("PATCH", u"/api/v1/koreader-users/me/sync?enabled=true"_s).status, 204);
    EXPECT_EQ(send("PATCH", u"/api/v1/koreader-users/me/sync-progress-with-vellacor?enabled=true"_s).status, 204);
    EXPECT_TRUE(m_server.koreaderProfile()->syncEnabled);
    EXPECT_TRUE(m_server.koreaderProfile()->syncWithWebReader);

    // With sync enabled, 404 now means that no position is stored for this document; the refused
    // push above left nothing behind.
    EXPECT_EQ(send("GET", u"/api/koreader/syncs/progress/abc"_s, {}, QString(), auth).status, 404);
    EXPECT_EQ(send("PUT", u"/api/koreader/syncs/progress"_s, push, QString(), auth).status, 200);
    const QJsonObject pulled = send("GET", u"/api/koreader/syncs/progress/abc"_s, {}, QString(), auth).object();
    EXPECT_EQ(pulled.value(u"percentage"_s).toDouble(), 0.4);
    EXPECT_EQ(pulled.value(u"progress"_s).toString(), u"12"_s);
    EXPECT_EQ(pulled.value(u"device_id"_s).toString(), u"d1"_s);
    EXPECT_EQ(send("GET", u"/api/koreader/syncs/progress/abc"_s, {}, QString(),
                   {{"x-auth-user", "ko"}, {"x-auth-key", "wrong"}})
                  .status,
              401);
    // The session's bearer token is no KOReader credential.
    EXPECT_EQ(get(u"/api/koreader/syncs/progress/abc"_s).status, 401);

    // With web-reader sync on, a position for a book file's digest becomes the book's progress.
    FakeLibrary &library = m_server.library();
    FakeBook &book = *std::find_if(library.books.begin(), library.books.end(),
                                   [](const FakeBook &b) { return b.files.first().digest.has_value(); });
    // Reuses the pushed position and swaps only the document for the file's digest, which links it
    // to a book.
    QJsonObject position = QJsonDocument::fromJson(push).object();
    position[u"document"_s] = *book.files.first().digest;
    EXPECT_EQ(send("PUT", u"/api/koreader/syncs/progress"_s, QJsonDocument(position).toJson(), QString(), auth).status,
              200);
    // The sync position is a fraction and the book's progress a percentage: 0.4 becomes 40. The
    // reference points into the server's library, so the change is visible without another
    // request.
    EXPECT_EQ(book.readProgress, 40);
}

TEST_F(FakeVellacorServerTest, IndexEndpointsDescribeTheCatalogue)
{
    const FakeLibrary &library = m_server.library();
    const QJsonObject authors = get(u"/api/v1/app/authors?page=0&size=100&sort=name&dir=asc"_s).object();
    EXPECT_EQ(authors.value(u"totalElements"_s).toInteger(), library.authors.size());
    // With two rows per page, the total must still count all series and not just the rows
    // returned.
    const QJsonObject series = get(u"/api/v1/app/series?page=0&size=2&sort=name&dir=asc"_s).object();
    EXPECT_EQ(series.value(u"totalElements"_s).toInteger(), library.seriesNames().size());
    const QJsonObject first = series.value(u"content"_s).toArray().first().toObject();
    EXPECT_EQ(first.value(u"seriesName"_s).toString(), library.seriesNames().first());
    EXPECT_FALSE(first.value(u"coverBooks"_s).toArray().isEmpty());

    // The shelf lists are plain arrays, unlike the paged answers above, so they are read with
    // array().
    EXPECT_EQ(get(u"/api/v1/app/shelves"_s).array().size(), library.shelves.size());
    EXPECT_EQ(get(u"/api/v1/app/shelves/magic"_s).array().size(), library.magicShelves.size());
    const qint64 magic = library.magicShelves.first().id;
    const QJsonObject magicBooks =
        get(QStringLiteral("/api/v1/app/shelves/magic/%1/books?page=0&size=100").arg(magic)).object();
    EXPECT_EQ(
        magicBooks.value(u"totalElements"_s).toInteger(),
        expectedIds([&](const FakeBook &b) { return library.isOnMagicShelf(b, library.magicShelves.first()); }).size());
    EXPECT_EQ(get(u"/api/v1/app/shelves/magic/999/books"_s).status, 404);

    const QJsonObject options = get(u"/api/v1/app/filter-options?libraryId=1"_s).object();
    const QJsonArray libraryFacets = options.value(u"libraries"_s).toArray();
    ASSERT_EQ(libraryFacets.size(), 1);
    // The facet name joins the library's id and name with a colon. Its count must cover only the
    // books of that library.
    EXPECT_EQ(libraryFacets.first().toObject().value(u"name"_s).toString(), u"1:"_s + library.libraries.first().name);
    EXPECT_EQ(libraryFacets.first().toObject().value(u"count"_s).toInt(),
              expectedIds([](const FakeBook &b) { return b.libraryId == 1; }).size());
    EXPECT_EQ(get(u"/api/v1/app/shelves"_s).status, 200);
    // A known path with an unsupported method gives 405, while an unknown path gives 404.
    EXPECT_EQ(send("DELETE", u"/api/v1/app/shelves"_s).status, 405);
    EXPECT_EQ(get(u"/api/v1/nowhere"_s).status, 404);
}

TEST(FakeVellacorServerPrefixTest, ServesTheInterfaceBelowItsPathPrefix)
{
    FakeServerOptions options;
    options.pathPrefix = QStringLiteral("/library");
    FakeVellacorServer server(FakeLibrary::generate({.seed = 1, .bookCount = 5}), options);
    QNetworkAccessManager network;
    const QString token = server.signIn().accessToken;
    // Stands in for the fixture's helper, because the prefix has to be set in the options before
    // the server is built.
    const auto fetch = [&](const QString &url) {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return runTask(exchange(&network, request, "GET", {})).status;
    };
    EXPECT_EQ(server.origin().path(), u"/library"_s);
    EXPECT_EQ(fetch(server.origin().toString() + u"/api/v1/app/shelves"_s), 200);
    // This address is built without the prefix, so the same interface path must not be found
    // there.
    EXPECT_EQ(fetch(server.http().url(u"/api/v1/app/shelves"_s).toString()), 404);
    // Requests are recorded without the prefix, and the refused one is not counted under this
    // path.
    EXPECT_EQ(server.requestsTo(u"/api/v1/app/shelves"_s).size(), 1);
}

} // namespace
} // namespace tobrin::test
