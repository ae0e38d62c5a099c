#include "server/VellacorRedirectGuard.h"

#include <gtest/gtest.h>

using namespace tobrin;

namespace {

QNetworkRequest authorised(const char *url)
{
    QNetworkRequest request{QUrl(QString::fromUtf8(url))};
    request.setRawHeader("Authorization", "Bearer access");
    return request;
}

} // namespace

TEST(VellacorRedirectGuard, FollowsSameOriginHopsUnchanged)
{
    const VellacorRedirectGuard guard(QUrl(QStringLiteral("http://10.0.0.5:6060/api/v1/app/books?page=0")));
    const auto next = guard.willPerformHttpRedirection(authorised("http://10.0.0.5:6060/library/api/v1/app/books"));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->url(), QUrl(QStringLiteral("http://10.0.0.5:6060/library/api/v1/app/books")));
    EXPECT_EQ(next->rawHeader("Authorization"), QByteArray("Bearer access"));
}

TEST(VellacorRedirectGuard, RefusesEveryHopThatLeavesTheFirstRequestsOrigin)
{
    const VellacorRedirectGuard guard(QUrl(QStringLiteral("http://10.0.0.5:6060/api/v1/app/books")));
    // Each hop is judged against the first request, so a chain cannot walk away one hop at a
    // time, nor come back through another origin.
    EXPECT_FALSE(guard.willPerformHttpRedirection(authorised("http://10.0.0.6:6060/api/v1/app/books")));
    EXPECT_FALSE(guard.willPerformHttpRedirection(authorised("https://10.0.0.5:6060/api/v1/app/books")));
    EXPECT_FALSE(guard.willPerformHttpRedirection(authorised("http://10.0.0.5/api/v1/app/books")));
    EXPECT_FALSE(guard.willPerformHttpRedirection(authorised("http://someone@10.0.0.5:6060/api")));
    EXPECT_TRUE(guard.willPerformHttpRedirection(authorised("http://10.0.0.5:6060/elsewhere")));
}

TEST(VellacorRedirectGuard, WithoutAnOriginOrATargetNothingIsFollowed)
{
    const VellacorRedirectGuard noOrigin(std::nullopt);
    EXPECT_FALSE(noOrigin.willPerformHttpRedirection(authorised("http://10.0.0.5:6060/api")));
    const VellacorRedirectGuard guard(QUrl(QStringLiteral("http://10.0.0.5:6060/api")));
    EXPECT_FALSE(guard.willPerformHttpRedirection(QNetworkRequest()));
}
