// The cache keeps its last decodings and encodings in memory to skip the JSON work; these tests
// make sure that what it keeps never answers for a row that says something else.

#include "library/CatalogCache.h"

#include "model/LibrarySummary.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using Libraries = std::vector<LibrarySummary>;

using test::account;

Libraries librariesNamed(const char *name)
{
    return {LibrarySummary{1, QString::fromUtf8(name), std::nullopt, std::nullopt, 3, {QStringLiteral("EPUB")}}};
}

class CatalogCacheReuseTest : public test::TempFolderTest {
protected:
    QString root() const { return pathIn(QStringLiteral("Catalog")); }
    const QString key = QStringLiteral("libraries");
};

TEST_F(CatalogCacheReuseTest, EveryReadAnswersWhatTheRowHoldsNow)
{
    CatalogCache cache(root());
    CatalogCache otherConnection(root());

    // Saved, read, replaced and saved back: each read follows the row, and a value saved
    // again after another is written as itself.
    for (const char *name : {"Main", "Renamed", "Main"}) {
        SCOPED_TRACE(name);
        cache.save(librariesNamed(name), key, account("alice"));
        EXPECT_EQ(cache.value<Libraries>(key, account("alice")), librariesNamed(name));
        EXPECT_EQ(otherConnection.value<Libraries>(key, account("alice")), librariesNamed(name));
    }

    // The same key of another account is another row.
    cache.save(librariesNamed("Bob's"), key, account("bob"));
    EXPECT_EQ(cache.value<Libraries>(key, account("alice")), librariesNamed("Main"));
    EXPECT_EQ(cache.value<Libraries>(key, account("bob")), librariesNamed("Bob's"));

    // A change made through another connection is read, and the next save of the value this
    // object saved last still writes it.
    otherConnection.save(librariesNamed("Elsewhere"), key, account("alice"));
    EXPECT_EQ(cache.value<Libraries>(key, account("alice")), librariesNamed("Elsewhere"));
    cache.save(librariesNamed("Main"), key, account("alice"));
    EXPECT_EQ(otherConnection.value<Libraries>(key, account("alice")), librariesNamed("Main"));

    // A payload that no longer decodes reads as nothing, even right after a good read.
    otherConnection.savePayload(QByteArrayLiteral("{not json"), key, account("alice"));
    EXPECT_EQ(cache.value<Libraries>(key, account("alice")), std::nullopt);

    // Purged rows are gone, whatever was read from them before.
    cache.save(librariesNamed("Main"), key, account("alice"));
    EXPECT_TRUE(cache.value<Libraries>(key, account("alice")));
    cache.purge(account("alice"));
    EXPECT_EQ(cache.value<Libraries>(key, account("alice")), std::nullopt);
    EXPECT_EQ(cache.value<Libraries>(key, account("bob")), librariesNamed("Bob's"));
}

} // namespace
} // namespace tobrin
