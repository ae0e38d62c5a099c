#include "shell/UpdateFeedAvailability.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tobrin::UpdateFeedAvailability;
using tobrin::UpdateFeedReply;
using Result = tobrin::UpdateFeedAvailability::Result;

namespace {

struct UrlCase {
    const char *url;
    bool accepted;
};

struct RedirectCase {
    const char *from;
    const char *to;
    bool allowed;
};

struct ReplyCase {
    const char *name;
    UpdateFeedReply reply;
    Result expected;
};

QUrl url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

UpdateFeedReply ok(QByteArray body)
{
    return {false, 200, std::move(body)};
}

const QByteArray appcast = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel><title>Tobrin</title><item><title>1.2</title></item></channel>
</rss>)";

} // namespace

TEST(UpdateFeedAvailability, AcceptsOnlyPlainHttpsFeedAddresses)
{
    const UrlCase cases[] = {
        {"https://updates.tobrin.example/appcast.xml", true},
        {"HTTPS://updates.tobrin.example/appcast.xml", true},
        {"https://updates.tobrin.example/appcast.xml?channel=beta", true},
        {"https://updates.tobrin.example:8443/appcast.xml", true},
        {"http://updates.tobrin.example/appcast.xml", false},
        {"ftp://updates.tobrin.example/appcast.xml", false},
        {"https://ann@updates.tobrin.example/appcast.xml", false},
        {"https://ann:secret@updates.tobrin.example/appcast.xml", false},
        {"https://:secret@updates.tobrin.example/appcast.xml", false},
        {"https://updates.tobrin.example/appcast.xml#latest", false},
        {"https://updates.tobrin.example/appcast.xml#", false},
        {"https:///appcast.xml", false},
        {"appcast.xml", false},
        {"", false},
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UpdateFeedAvailability::isPublicFeedURL(url(c.url)), c.accepted);
    }
}

TEST(UpdateFeedAvailability, FollowsRedirectsOnlyWithinTheSameHostAndPort)
{
    const RedirectCase cases[] = {
        {"https://feed.example/a.xml", "https://feed.example/b/c.xml?x=1", true},
        {"https://feed.example/a.xml", "https://FEED.example/a.xml", true},
        {"https://feed.example/a.xml", "https://feed.example:443/a.xml", true},
        {"https://feed.example:443/a.xml", "https://feed.example/a.xml", true},
        {"https://feed.example:8443/a.xml", "https://feed.example:8443/b.xml", true},
        {"https://feed.example/a.xml", "https://other.example/a.xml", false},
        {"https://feed.example/a.xml", "https://feed.example.attacker.example/a.xml", false},
        {"https://feed.example/a.xml", "https://feed.example:8443/a.xml", false},
        {"https://feed.example:8443/a.xml", "https://feed.example/a.xml", false},
        {"https://feed.example/a.xml", "http://feed.example/a.xml", false},
        {"https://feed.example/a.xml", "https://ann@feed.example/a.xml", false},
        {"https://feed.example/a.xml", "https://feed.example/a.xml#x", false},
        {"http://feed.example/a.xml", "https://feed.example/a.xml", false},
    };
    for (const RedirectCase &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(UpdateFeedAvailability::allowsRedirect(url(c.from), url(c.to)), c.allowed);
    }
}

TEST(UpdateFeedAvailability, ClassifiesFinishedRequests)
{
    const QByteArray largest = [] {
        QByteArray body = "<rss><channel></channel></rss>";
        body.append(UpdateFeedAvailability::kMaximumBodySize - body.size(), ' ');
        return body;
    }();
    const QByteArray tooLarge = largest + ' ';
    ASSERT_EQ(largest.size(), 4194304);

    const ReplyCase cases[] = {
        {"an appcast", ok(appcast), Result::available},
        {"an appcast of exactly the largest size", ok(largest), Result::available},
        {"channel after other children of the root", ok("<rss><title>x</title><channel/></rss>"), Result::available},
        {"404", {false, 404, "Not Found"}, Result::notPublished},
        {"404 with an appcast body", {false, 404, appcast}, Result::notPublished},
        {"a transport failure", {true, 200, appcast}, Result::unavailable},
        {"no HTTP answer", {false, std::nullopt, appcast}, Result::unavailable},
        {"500", {false, 500, appcast}, Result::unavailable},
        {"a redirect answer", {false, 302, {}}, Result::unavailable},
        {"204", {false, 204, {}}, Result::unavailable},
        {"an empty body", ok({}), Result::unavailable},
        {"one byte too large", ok(tooLarge), Result::unavailable},
        {"not XML", ok("{\"rss\": {\"channel\": {}}}"), Result::unavailable},
        {"a wrong root", ok("<feed><channel/></feed>"), Result::unavailable},
        {"rss below another root", ok("<feed><rss><channel/></rss></feed>"), Result::unavailable},
        {"a root in capitals", ok("<RSS><channel/></RSS>"), Result::unavailable},
        {"a prefixed root", ok("<a:rss xmlns:a=\"urn:x\"><channel/></a:rss>"), Result::unavailable},
        {"rss without a channel", ok("<rss><title>x</title></rss>"), Result::unavailable},
        {"a nested channel", ok("<rss><feed><channel/></feed></rss>"), Result::unavailable},
        {"a truncated document", ok("<rss><channel>"), Result::unavailable},
        {"trailing garbage", ok("<rss><channel/></rss><rss/>"), Result::unavailable},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateFeedAvailability::classify(c.reply), c.expected);
    }
}

TEST(UpdateFeedAvailability, NeverExpandsExternalEntitiesIntoTheShape)
{
    // The channel would only appear if the external entity were fetched and inserted.
    const QByteArray external = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY chan SYSTEM "channel.xml">]>
<rss>&chan;</rss>)";
    EXPECT_EQ(UpdateFeedAvailability::classify(ok(external)), Result::unavailable);

    const QByteArray internal = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY name "Tobrin">]>
<rss><channel><title>&name;</title></channel></rss>)";
    EXPECT_EQ(UpdateFeedAvailability::classify(ok(internal)), Result::available);
}
