/*
 * Tests the SQLite store behind the catalog cache by saving through one cache object and checking
 * what comes back, either from the same object, from a second one opened on the same folder, or
 * from a read-only connection that bypasses the class. Rows are addressed by account and resource
 * key together, so most checks pair a key that must be found with a neighbour that must not be.
 * The fixture's manual clock is handed to the cache, which turns stored times into exact numbers.
 * The last two tests cover construction that fails, where the kind of error depends on how far
 * opening got.
 */
#include "library/CatalogCache.h"

#include "model/AuthorSummary.h"
#include "model/LibrarySummary.h"
#include "model/PagedResult.h"
#include "support/AtomicFile.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tobrin {
namespace {

using test::account;

// Rows of a query run on a connection of the test's own, each row's columns joined with "|"
// (NULL as "<null>").
QStringList rows(const QString &databasePath, const char *sql)
{
    sqlite3 *db = nullptr;
    QStringList result;
    // Read-only, so a check can neither create the database nor alter it. If the open fails the
    // list stays empty, which a comparison with expected rows reports as a mismatch.
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // SQLite calls back once for each result row. The lambda captures nothing because it has
        // to convert to a plain C function pointer, so the list travels through the void pointer
        // argument instead.
        sqlite3_exec(
            db, sql,
            [](void *out, int count, char **values, char **) {
                QStringList columns;
                for (int i = 0; i < count; ++i)
                    columns.append(values[i] ? QString::fromUtf8(values[i]) : QStringLiteral("<null>"));
                // The callback must return 0: any other value makes sqlite3_exec stop after this
                // row.
                static_cast<QStringList *>(out)->append(columns.join(QLatin1Char('|')));
                return 0;
            },
            &result, nullptr);
    }
    // Outside the branch because SQLite can hand out a handle even when opening fails, and that
    // handle still has to be closed. Closing a null handle does nothing.
    sqlite3_close_v2(db);
    return result;
}

// The first entry fills its format and file type list while the second leaves optionals and list
// empty, so a round trip covers both present and absent values.
std::vector<LibrarySummary> libraries(const QString &name)
{
    return {LibrarySummary{1, name, QStringLiteral("book"), std::nullopt, 12, {QStringLiteral("EPUB")}},
            LibrarySummary{2, QStringLiteral("Second"), std::nullopt, std::nullopt, 0, {}}};
}

class CatalogCacheTest : public test::TempFolderTest {
protected:
    QString root() const { return paths().dataPath(QStringLiteral("com.morvex.tobrin/Catalog")); }
    QString databasePath() const { return root() + QStringLiteral("/catalog.sqlite3"); }

    // Shared with the cache under test, so advancing it here moves the time the next save records.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(800000000.0);
    const VellacorAccount m_alice = account("alice");
    const VellacorAccount m_bob = account("bob");
};

TEST_F(CatalogCacheTest, CreatesItsSchemaInWriteAheadModeUnderTheDataFolder)
{
    // Constructing the cache is all it takes: the folders, the database file and the schema
    // checked below exist before anything is saved.
    CatalogCache cache(paths(), m_clock);
    EXPECT_EQ(cache.databasePath(), databasePath());
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Thumbnails")).isDir());

    // Write-ahead mode is recorded in the database file itself, which is why another connection
    // can see it.
    EXPECT_EQ(rows(databasePath(), "PRAGMA journal_mode"), QStringList{QStringLiteral("wal")});
    EXPECT_EQ(rows(databasePath(), "PRAGMA user_version"), QStringList{QStringLiteral("1")});
    // One table and one index of our own (the primary key brings SQLite's own index).
    EXPECT_EQ(rows(databasePath(),
                   "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              (QStringList{QStringLiteral("table|catalog_resources|catalog_resources"),
                           QStringLiteral("index|idx_catalog_resources_account|catalog_resources")}));
    // name, type, not null, position in the primary key
    EXPECT_EQ(rows(databasePath(), "SELECT name, type, \"notnull\", pk FROM pragma_table_info('catalog_resources')"),
              (QStringList{QStringLiteral("account_key|TEXT|1|1"), QStringLiteral("resource_key|TEXT|1|2"),
                           QStringLiteral("payload|BLOB|1|0"), QStringLiteral("updated_at|REAL|1|0")}));
    EXPECT_EQ(rows(databasePath(), "SELECT name FROM pragma_index_info('idx_catalog_resources_account')"),
              QStringList{QStringLiteral("account_key")});
}

TEST_F(CatalogCacheTest, StoresCompactSortedJsonAndReadsItBackAfterReopening)
{
    // A consistent second page: pages count from 0, so with 21 elements at 20 a page, page 1 holds
    // the single remaining author and has a page before it.
    PagedResult<AuthorSummary> page;
    page.content = {AuthorSummary{7, QStringLiteral("Zoë Ærdal"), 3, true}};
    page.page = 1;
    page.size = 20;
    page.totalElements = 21;
    page.totalPages = 2;
    page.hasPrevious = true;
    {
        // The inner scope destroys this cache before the next one opens, so the later reads can
        // only be served from the file.
        CatalogCache cache(paths(), m_clock);
        cache.save(page, QStringLiteral("readable-authors-v1:1:20"), m_alice);
        cache.save(libraries(QStringLiteral("Main")), QStringLiteral("readable-libraries-v1"), m_alice);
        // The stored payload is compared byte for byte with the compact JSON, so a change in key
        // order or spacing fails here even if the value still decodes.
        EXPECT_EQ(cache.payload(QStringLiteral("readable-authors-v1:1:20"), m_alice), compactJson(page.toJson()));
    }
    const CatalogCache reopened(paths(), m_clock);
    EXPECT_EQ(reopened.value<PagedResult<AuthorSummary>>(QStringLiteral("readable-authors-v1:1:20"), m_alice), page);
    EXPECT_EQ(reopened.value<std::vector<LibrarySummary>>(QStringLiteral("readable-libraries-v1"), m_alice),
              libraries(QStringLiteral("Main")));

    // Misses: a key never written, and a payload read as a type whose JSON it does not match.
    EXPECT_EQ(reopened.value<std::vector<LibrarySummary>>(QStringLiteral("readable-shelves-v1"), m_alice),
              std::nullopt);
    // A payload that does not decode as the requested type counts as a miss and does not throw.
    // The two checks try the mismatch in both directions, a page read as a list and a list read as
    // a page.
    EXPECT_EQ(reopened.value<std::vector<LibrarySummary>>(QStringLiteral("readable-authors-v1:1:20"), m_alice),
              std::nullopt);
    EXPECT_EQ(reopened.value<PagedResult<AuthorSummary>>(QStringLiteral("readable-libraries-v1"), m_alice),
              std::nullopt);
}

TEST_F(CatalogCacheTest, SavingAgainReplacesTheRowAndItsTime)
{
    CatalogCache cache(paths(), m_clock);
    const QString key = QStringLiteral("readable-libraries-v1");
    EXPECT_EQ(cache.updatedAt(key, m_alice), std::nullopt);

    cache.save(libraries(QStringLiteral("First")), key, m_alice);
    EXPECT_NEAR(cache.updatedAt(key, m_alice).value(), 800000000.0, 1e-6);

    // A quarter second is exact in binary and fits in two decimals, so the text comparison at the
    // end of the test does not depend on rounding.
    m_clock->advance(0.25);
    cache.save(libraries(QStringLiteral("Second")), key, m_alice);
    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, m_alice), libraries(QStringLiteral("Second")));
    // The cache answers in the clock's own scale, although the row itself holds Unix seconds.
    EXPECT_NEAR(cache.updatedAt(key, m_alice).value(), 800000000.25, 1e-6);

    // One row, its time in Unix seconds as the file format has it.
    const QStringList stored = rows(databasePath(), "SELECT resource_key, updated_at FROM catalog_resources");
    // Fatal on purpose, since taking the front of an empty list is not allowed.
    ASSERT_EQ(stored.size(), 1);
    // The file's time is the clock's value plus 978307200: 800000000.25 becomes 1778307200.25,
    // printed with two decimals to match SQLite's text for the column.
    EXPECT_EQ(stored.front(), key + QStringLiteral("|") + QString::number(800000000.25 + 978307200.0, 'f', 2));
}

TEST_F(CatalogCacheTest, TheLogIsCopiedIntoTheDatabaseAsItFillsAndNothingIsLost)
{
    // Several log frames a row: a burst fills the log several times over.
    const QByteArray payload(8000, 'x');
    constexpr int kBurst = 1200;
    constexpr int kLater = 400;
    const auto key = [](int row) { return QStringLiteral("row-%1").arg(row); };
    const auto walSize = [this] { return QFileInfo(databasePath() + QStringLiteral("-wal")).size(); };
    {
        CatalogCache cache(paths(), m_clock);
        for (int row = 0; row < kBurst; ++row)
            cache.savePayload(payload, key(row), m_alice);
        // The copy runs beside the writes: the database file itself takes in the rows (the last
        // few hundred may wait in the log for the next thousand frames).
        const qint64 copied = qint64(kBurst / 4) * payload.size();
        QElapsedTimer waited;
        waited.start();
        // Copying has no completion signal here, so the file size is polled for up to ten seconds.
        // The check after the loop tells success from a timeout.
        while (QFileInfo(databasePath()).size() < copied && waited.elapsed() < 10'000)
            QThread::msleep(10);
        EXPECT_GE(QFileInfo(databasePath()).size(), copied);

        // Copied back, the log starts again from its beginning rather than keep growing: once
        // the worker is done, later writes fit in the file the log already has.
        int row = kBurst;
        bool reused = false;
        while (!reused && row < kBurst + kLater) {
            const qint64 before = walSize();
            cache.savePayload(payload, key(row++), m_alice);
            // SQLite overwrites a restarted log from its start without shrinking the file. A save
            // that leaves the size unchanged therefore went into existing space, while one
            // appended at the end makes the file longer.
            reused = walSize() <= before;
            if (!reused)
                QThread::msleep(5);
        }
        EXPECT_TRUE(reused);
        // Writes whatever the loop above did not need, so the total is 1600 rows however soon the
        // log was reused, and the cache is destroyed straight after its last save.
        while (row < kBurst + kLater)
            cache.savePayload(payload, key(row++), m_alice);
    }
    // Destroyed right after its writes, the cache has every row when opened again.
    const CatalogCache reopened(paths(), m_clock);
    EXPECT_EQ(reopened.payload(key(0), m_alice), payload);
    EXPECT_EQ(reopened.payload(key(kBurst + kLater - 1), m_alice), payload);
    EXPECT_EQ(rows(databasePath(), "SELECT count(*) FROM catalog_resources"),
              QStringList{QString::number(kBurst + kLater)});
}

TEST_F(CatalogCacheTest, AccountsKeepSeparateRowsAndPurgingOneLeavesTheOther)
{
    CatalogCache cache(paths(), m_clock);
    // Same server, user names that differ only in case: two accounts.
    const VellacorAccount aliceUpper = account("Alice");
    const QString key = QStringLiteral("readable-libraries-v1");
    cache.save(libraries(QStringLiteral("Alice's")), key, m_alice);
    cache.save(libraries(QStringLiteral("Bob's")), key, m_bob);
    cache.save(libraries(QStringLiteral("Upper")), key, aliceUpper);
    // A second resource for Alice, so that the purge has to remove more than one row.
    cache.save(libraries(QStringLiteral("Other")), QStringLiteral("readable-shelves-v1"), m_alice);
    // Both covers use the same book and revision; only the account's folder keeps them from
    // overwriting each other.
    cache.saveThumbnail("alice cover", 42, QStringLiteral("1"), m_alice);
    cache.saveThumbnail("bob cover", 42, QStringLiteral("1"), m_bob);

    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, m_alice), libraries(QStringLiteral("Alice's")));
    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, m_bob), libraries(QStringLiteral("Bob's")));
    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, aliceUpper), libraries(QStringLiteral("Upper")));

    cache.purge(m_alice);
    EXPECT_EQ(cache.payload(key, m_alice), std::nullopt);
    EXPECT_EQ(cache.payload(QStringLiteral("readable-shelves-v1"), m_alice), std::nullopt);
    EXPECT_EQ(cache.updatedAt(key, m_alice), std::nullopt);
    // Purging the account takes the thumbnail folder itself away, unlike purgeThumbnails, which
    // leaves an empty one.
    EXPECT_FALSE(QFileInfo::exists(cache.thumbnailFolder(m_alice)));

    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, m_bob), libraries(QStringLiteral("Bob's")));
    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, aliceUpper), libraries(QStringLiteral("Upper")));
    EXPECT_EQ(cache.thumbnail(42, QStringLiteral("1"), m_bob, false), QByteArray("bob cover"));

    // Purging an account that has nothing stored is fine.
    EXPECT_NO_THROW(cache.purge(m_alice));
    EXPECT_NO_THROW(cache.purge(account("carol")));
}

TEST_F(CatalogCacheTest, KeysAndAccountsThatLookLikeSqlStayData)
{
    CatalogCache cache(paths(), m_clock);
    // The quote and parenthesis would end a text literal and start a second statement if the name
    // were pasted into the SQL.
    const VellacorAccount hostile = account("x'); DELETE FROM catalog_resources; --");
    const QString keys[] = {
        QStringLiteral("' OR '1'='1"),
        QStringLiteral("k'; DROP TABLE catalog_resources; --"),
        QStringLiteral("\"; PRAGMA user_version=9; --"),
        QStringLiteral("%_*?"),
        QString(),                                            // empty, not NULL
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"), // an embedded NUL keeps the rest
    };
    cache.save(libraries(QStringLiteral("Plain")), QStringLiteral("readable-libraries-v1"), m_bob);
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        cache.save(libraries(key), key, hostile);
        EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(key, hostile), libraries(key));
        // Bob owns a row under another key, so a key such as ' OR '1'='1 would find it if it were
        // read as a condition.
        EXPECT_EQ(cache.payload(key, m_bob), std::nullopt);
    }
    // Would be found if the key with the embedded NUL had been cut to its first character.
    EXPECT_EQ(cache.payload(QStringLiteral("a"), hostile), std::nullopt);
    // Would match the stored "%_*?" if keys were compared as patterns and not for equality.
    EXPECT_EQ(cache.payload(QStringLiteral("%"), hostile), std::nullopt);

    // Six odd keys and Bob's one row. A lower count would mean that two keys, such as the empty
    // one and another, had fallen together.
    EXPECT_EQ(rows(databasePath(), "SELECT count(*) FROM catalog_resources"), QStringList{QStringLiteral("7")});
    EXPECT_EQ(rows(databasePath(), "PRAGMA user_version"), QStringList{QStringLiteral("1")});

    // A purge of the odd account removes its rows only.
    cache.purge(hostile);
    EXPECT_EQ(cache.value<std::vector<LibrarySummary>>(QStringLiteral("readable-libraries-v1"), m_bob),
              libraries(QStringLiteral("Plain")));
    EXPECT_EQ(rows(databasePath(), "SELECT count(*) FROM catalog_resources"), QStringList{QStringLiteral("1")});
}

TEST_F(CatalogCacheTest, AFileThatIsNotADatabaseFailsToOpenAndIsLeftAlone)
{
    // The content matters: SQLite accepts an empty file as a new database, so only a file with
    // foreign bytes produces this error.
    const QByteArray notADatabase = QByteArray("These are not the pages of a database.\n").repeated(40);
    writeFileAtomically(databasePath(), notADatabase);
    try {
        CatalogCache cache(paths(), m_clock);
        FAIL() << "opened a file that is not a database";
    } catch (const CatalogCacheError &error) {
        // SQLite does not read the file's header while opening it, so the failure shows up at the
        // first statement and is not reported as cannotOpen.
        EXPECT_EQ(error.kind(), CatalogCacheError::Kind::statementFailed);
        EXPECT_EQ(error.message(), QStringLiteral("Catalog cache error: file is not a database"));
        EXPECT_STREQ(error.what(), "Catalog cache error: file is not a database");
    }
    QFile file(databasePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), notADatabase);
}

TEST_F(CatalogCacheTest, FoldersThatCannotBeMadeOrOpenedAreReported)
{
    // A file where the cache folder should be: the folder cannot be created.
    writeFileAtomically(root(), "in the way");
    // The folder is made before SQLite is involved, so this case surfaces as a file error and not
    // as a CatalogCacheError.
    EXPECT_THROW({ CatalogCache cache(paths(), m_clock); }, FileWriteError);

    // A folder where the database file should be: SQLite cannot open it.
    const QString other = pathIn(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/catalog.sqlite3")));
    try {
        CatalogCache cache(other, m_clock);
        FAIL() << "opened a folder as the database";
    } catch (const CatalogCacheError &error) {
        EXPECT_EQ(error.kind(), CatalogCacheError::Kind::cannotOpen);
        // Only the prefix is compared, because the rest of the message is left to vary.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Could not open the catalog cache: "))) << error.what();
    }
}

} // namespace
} // namespace tobrin
