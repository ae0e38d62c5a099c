#include "server/VellacorOrigin.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tobrin;

namespace {

QUrl url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

QString text(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

TEST(VellacorOrigin, NormalizeTable)
{
    struct Case {
        const char *typed;
        const char *origin; // nullptr: rejected
    };
    const Case cases[] = {
        {"  10.0.0.5:6060 ", "http://10.0.0.5:6060"},
        {"\n\t10.0.0.5\r\n", "http://10.0.0.5"},
        {"HTTPS://10.0.0.5/library/", "https://10.0.0.5/library"},
        {"HtTp://10.0.0.5/library", "http://10.0.0.5/library"},
        {"http://10.0.0.5/api/v1/opds/catalog", "http://10.0.0.5"},
        {"http://10.0.0.5/api/v1/opds", "http://10.0.0.5"},
        {"http://10.0.0.5/books/api/v1/opds/catalog", "http://10.0.0.5/books"},
        {"http://10.0.0.5/api/v1/opds/", "http://10.0.0.5/api/v1/opds"},
        {"http://10.0.0.5/API/v1/opds", "http://10.0.0.5/API/v1/opds"},
        {"http://10.0.0.5/api/v1/opds/catalog/api/v1/opds", "http://10.0.0.5/api/v1/opds/catalog"},
        {"http://10.0.0.5//", "http://10.0.0.5"},
        {"http://10.0.0.5:8080/", "http://10.0.0.5:8080"},
        {"http://10.0.0.5:80/", "http://10.0.0.5:80"},
        {"http://10.0.0.5/library///", "http://10.0.0.5/library"},
        {"http://user:secret@10.0.0.5/?page=2#top", "http://10.0.0.5"},
        {"https://user@10.0.0.5:8443/library?x=1", "https://10.0.0.5:8443/library"},
        {"http://10.0.0.5/my%20library/", "http://10.0.0.5/my%20library"},
        {"[::1]:6060", "http://[::1]:6060"},
        // Host names are lower-cased by the URL parser, so the account key uses that form.
        {"Books.Example.TEST/Library", "http://books.example.test/Library"},
        {"", nullptr},
        {"   \n ", nullptr},
        {"http://", nullptr},
        {"https:///library", nullptr},
        {"10.0.0.5:port", nullptr},
        {"my server", nullptr},
        {"http://10.0.0.5/a b", nullptr},
    };
    for (const Case &c : cases) {
        const auto origin = VellacorOrigin::normalize(QString::fromUtf8(c.typed));
        if (!c.origin) {
            EXPECT_EQ(origin, std::nullopt)
                << '"' << c.typed << "\" gave " << text(origin.value_or(QUrl())).toStdString();
            continue;
        }
        ASSERT_TRUE(origin.has_value()) << c.typed;
        EXPECT_EQ(text(*origin), QString::fromUtf8(c.origin)) << c.typed;
        EXPECT_FALSE(origin->hasQuery()) << c.typed;
        EXPECT_FALSE(origin->hasFragment()) << c.typed;
        EXPECT_TRUE(origin->userInfo().isEmpty()) << c.typed;
    }
}

TEST(VellacorOrigin, NormalizeNeverYieldsAnotherScheme)
{
    // A scheme other than http or https is not recognised as one; whatever comes out is http.
    for (const char *typed : {"ftp://10.0.0.5", "file:///etc", "javascript:alert(1)"}) {
        const auto origin = VellacorOrigin::normalize(QString::fromUtf8(typed));
        if (origin) {
            EXPECT_EQ(origin->scheme(), QStringLiteral("http")) << typed;
        }
    }
}

TEST(VellacorOrigin, NormalizedOriginIsStable)
{
    for (const char *typed : {"HTTPS://10.0.0.5/library/", "10.0.0.5:6060", "http://10.0.0.5/books/api/v1/opds"}) {
        const auto once = VellacorOrigin::normalize(QString::fromUtf8(typed));
        ASSERT_TRUE(once);
        EXPECT_EQ(VellacorOrigin::normalize(text(*once)), once) << typed;
    }
}

TEST(VellacorOrigin, EndpointTable)
{
    using Items = VellacorOrigin::QueryItems;
    struct Case {
        const char *origin;
        const char *path;
        Items items;
        const char *expected;
    };
    const Case cases[] = {
        {"https://10.0.0.5/library", "/api/v1/books/progress", {}, "https://10.0.0.5/library/api/v1/books/progress"},
        {"https://10.0.0.5/library", "api/v1/books/progress/", {}, "https://10.0.0.5/library/api/v1/books/progress"},
        {"https://10.0.0.5/library/", "//api/v1/books//", {}, "https://10.0.0.5/library/api/v1/books"},
        {"http://10.0.0.5:6060",
         "/api/v1/app/books",
         {{QStringLiteral("page"), QStringLiteral("0")}, {QStringLiteral("size"), QStringLiteral("50")}},
         "http://10.0.0.5:6060/api/v1/app/books?page=0&size=50"},
        {"http://10.0.0.5:6060", "/api/v1/app/books", {}, "http://10.0.0.5:6060/api/v1/app/books"},
        {"http://10.0.0.5:6060", "", {}, "http://10.0.0.5:6060/"},
        {"http://10.0.0.5:6060/", "/", {}, "http://10.0.0.5:6060/"},
        {"http://10.0.0.5:6060",
         "/api/v1/x",
         {{QStringLiteral("flag"), std::nullopt}, {QStringLiteral("q"), QString()}},
         "http://10.0.0.5:6060/api/v1/x?flag&q="},
        {"http://10.0.0.5/my%20library",
         "/api/v1/books/12/file name.epub",
         {},
         "http://10.0.0.5/my%20library/api/v1/books/12/file%20name.epub"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(VellacorOrigin::endpoint(url(c.origin), QString::fromUtf8(c.path), c.items)),
                  QString::fromUtf8(c.expected))
            << c.origin << " + " << c.path;
}

TEST(VellacorOrigin, QueryValuesArriveAsTyped)
{
    const QString tricky = QString::fromUtf8("a+b & c=d %41 #1 ?x/é");
    const QUrl endpoint =
        VellacorOrigin::endpoint(url("http://10.0.0.5:6060"), QStringLiteral("/api/v1/app/books"),
                                 {{QStringLiteral("search"), tricky}, {QStringLiteral("k&=y"), QStringLiteral("v")}});
    EXPECT_FALSE(endpoint.hasFragment());
    // Split the query as the server does: "&" between items, the first "=" between name and value.
    const QStringList pairs = endpoint.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    ASSERT_EQ(pairs.size(), 2);
    const auto decode = [](const QString &part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    EXPECT_EQ(decode(pairs[0].section(QLatin1Char('='), 0, 0)), QStringLiteral("search"));
    EXPECT_EQ(decode(pairs[0].section(QLatin1Char('='), 1)), tricky);
    EXPECT_EQ(decode(pairs[1].section(QLatin1Char('='), 0, 0)), QStringLiteral("k&=y"));
    EXPECT_EQ(decode(pairs[1].section(QLatin1Char('='), 1)), QStringLiteral("v"));
    // "+" is never left for a server to read as a space.
    EXPECT_FALSE(pairs[0].contains(QLatin1Char('+')));
}

TEST(VellacorOrigin, EndpointFromPathSegments)
{
    struct Case {
        const char *origin;
        QStringList segments;
        const char *expected;
    };
    const Case cases[] = {
        {"http://10.0.0.5", {QStringLiteral("a/b c")}, "http://10.0.0.5/a%2Fb%20c"},
        {"http://10.0.0.5/",
         {QStringLiteral("api"), QString(), QStringLiteral("x?#%;")},
         "http://10.0.0.5/api/x%3F%23%25%3B"},
        {"https://10.0.0.5/my%20library",
         {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("a:b@c!$&'()*+,=")},
         "https://10.0.0.5/my%20library/api/v1/a:b@c!$&'()*+,="},
        {"http://10.0.0.5:6060", {}, "http://10.0.0.5:6060/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(VellacorOrigin::endpoint(url(c.origin), c.segments)), QString::fromUtf8(c.expected)) << c.origin;
    EXPECT_EQ(text(VellacorOrigin::endpoint(url("http://10.0.0.5"), QStringList{QStringLiteral("books")},
                                            {{QStringLiteral("page"), QStringLiteral("1")}})),
              QStringLiteral("http://10.0.0.5/books?page=1"));
}

TEST(VellacorOrigin, PermitsRedirectOnlyWithinTheOrigin)
{
    struct Case {
        const char *from;
        const char *to;
        bool permitted;
    };
    const Case cases[] = {
        {"http://10.0.0.5/a", "http://10.0.0.5/b?c=d", true},
        {"http://Books.Example.TEST/a", "http://books.example.test/b", true},
        {"http://10.0.0.5:80/a", "http://10.0.0.5/b", true},
        {"https://10.0.0.5:443/x", "https://10.0.0.5/y", true},
        {"HTTPS://10.0.0.5/x", "https://10.0.0.5/y", true},
        {"http://10.0.0.5/a", "https://10.0.0.5/a", false},
        {"https://10.0.0.5/a", "http://10.0.0.5/a", false},
        {"https://10.0.0.5/x", "https://10.0.0.5:8443/y", false},
        {"http://10.0.0.5:6060/x", "http://10.0.0.5/x", false},
        {"http://10.0.0.5/x", "http://10.0.0.6/x", false},
        {"http://10.0.0.5/x", "http://10.0.0.5.example.test/x", false},
        {"http://10.0.0.5/x", "http://user@10.0.0.5/x", false},
        {"http://10.0.0.5/x", "http://user:pw@10.0.0.5/x", false},
        {"http://10.0.0.5/x", "http://@10.0.0.5/x", false},
        {"http://10.0.0.5/x", "http://:@10.0.0.5/x", false},
        {"ftp://10.0.0.5/x", "ftp://10.0.0.5/y", false},
        {"http://10.0.0.5/x", "/relative", false},
        {"http://10.0.0.5/x", "", false},
        {"http:///x", "http:///y", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VellacorOrigin::permitsRedirect(url(c.from), url(c.to)), c.permitted) << c.from << " -> " << c.to;
}
