/*
 * Checks that the memory store keeps tokens apart by the account's key, replaces a token on a
 * second save, and treats removing a missing one as a success.
 */
#include "server/MemoryRefreshTokenStore.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::runTask;

TEST(MemoryRefreshTokenStore, KeepsOneTokenPerAccountKey)
{
    const VellacorAccount alice{QUrl(QStringLiteral("http://10.0.0.5:6060")), QStringLiteral("alice")};
    const VellacorAccount upperAlice{alice.origin, QStringLiteral("Alice")};
    // Built separately from the same origin and name: finding alice's token through it shows that
    // the lookup compares values, not objects.
    const VellacorAccount sameKey{QUrl(QStringLiteral("http://10.0.0.5:6060")), QStringLiteral("alice")};
    MemoryRefreshTokenStore store;

    runTask(store.removeToken(alice)); // nothing there: no error
    EXPECT_EQ(runTask(store.token(alice)), std::nullopt);

    runTask(store.save(QStringLiteral("one"), alice));
    runTask(store.save(QStringLiteral("two"), upperAlice));
    EXPECT_EQ(runTask(store.token(sameKey)), QStringLiteral("one"));
    EXPECT_EQ(runTask(store.token(upperAlice)), QStringLiteral("two"));

    runTask(store.save(QStringLiteral("three"), alice));
    EXPECT_EQ(runTask(store.token(alice)), QStringLiteral("three"));
    runTask(store.removeToken(alice));
    EXPECT_EQ(runTask(store.token(alice)), std::nullopt);
    // Removing alice's token must not touch the entry that differs only in letter case.
    EXPECT_EQ(runTask(store.token(upperAlice)), QStringLiteral("two"));
}

} // namespace
} // namespace tobrin
