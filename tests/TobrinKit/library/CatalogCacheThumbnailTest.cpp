/*
 * Tests the cover files that the cache keeps beside its database, in one folder per account. A
 * file name is built from the book ID, a format marker and the filtered revision; saving writes
 * that file and clears the book's other covers, and reading tries the current name and then, if
 * the caller allows it, the older name without the marker. Tests plant files directly to stand for
 * leftovers and then compare the whole folder listing, so both missing and surplus files are
 * noticed. The cache and the two accounts belong to the fixture, which gives each test its own
 * temporary folder.
 */
#include "library/CatalogCache.h"

#include "support/AtomicFile.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::account;
using namespace Qt::StringLiterals;

// Every file below `folder`, as paths relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    // Hidden and system files are included so that a stray file cannot escape a comparison. A
    // folder that does not exist gives an empty list.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // Directory iteration has no guaranteed order, so the expected lists are written in sorted
    // order too.
    files.sort();
    return files;
}

class CatalogCacheThumbnailTest : public test::TempFolderTest {
protected:
    QString aliceFolder() const { return m_cache.thumbnailFolder(m_alice); }
    // Puts a file into Alice's folder the way an older version (or a stranger) left it.
    void put(const QString &relative, const QByteArray &bytes)
    {
        // Goes straight to the disk, so the cache is not told about the file and has to discover
        // it by itself.
        writeFileAtomically(aliceFolder() + QLatin1Char('/') + relative, bytes);
    }
    QStringList aliceFiles() const { return filesBelow(aliceFolder()); }

    // Built from the base class's paths, which are ready because a base is constructed before its
    // derived members.
    CatalogCache m_cache{paths()};
    const VellacorAccount m_alice = account("alice");
    const VellacorAccount m_bob = account("bob");
};

TEST_F(CatalogCacheThumbnailTest, EachAccountHasAFixedFolderNamedByItsKeyHash)
{
    // Fixed across launches: 64-bit FNV-1a of "http://10.0.0.5:6060\nalice".
    EXPECT_EQ(aliceFolder(), m_cache.thumbnailsPath() + QStringLiteral("/5283a5a66ab2560d"));
    EXPECT_EQ(m_cache.thumbnailsPath(), paths().dataPath(QStringLiteral("com.morvex.tobrin/Catalog/Thumbnails")));
    EXPECT_NE(m_cache.thumbnailFolder(m_bob), aliceFolder());
}

TEST_F(CatalogCacheThumbnailTest, RevisionsKeepOnlySafeCharactersInFileNames)
{
    struct Case {
        qint64 bookID;
        QString revision;
        QString current;
        QString legacy;
    };
    // Digits, dots and minus signs survive; letters, slashes, backslashes and line breaks are
    // dropped. So "../x" leaves "..", which before ".image" gives three dots, and "1/2" becomes
    // "12". The word "none" is kept only as the whole revision: "nonesuch" is filtered down to
    // nothing.
    const Case cases[] = {
        {42, QStringLiteral("1714557600.5"), QStringLiteral("42-retina-v1-1714557600.5.image"),
         QStringLiteral("42-1714557600.5.image")},
        {42, QStringLiteral("none"), QStringLiteral("42-retina-v1-none.image"), QStringLiteral("42-none.image")},
        {43, QStringLiteral("../x"), QStringLiteral("43-retina-v1-...image"), QStringLiteral("43-...image")},
        {44, QStringLiteral("1/2"), QStringLiteral("44-retina-v1-12.image"), QStringLiteral("44-12.image")},
        {45, QStringLiteral("..\\..\\evil"), QStringLiteral("45-retina-v1-.....image"),
         QStringLiteral("45-.....image")},
        {46, QStringLiteral("/etc/passwd\n"), QStringLiteral("46-retina-v1-.image"), QStringLiteral("46-.image")},
        {47, QStringLiteral("nonesuch"), QStringLiteral("47-retina-v1-.image"), QStringLiteral("47-.image")},
        {-3, QStringLiteral("-1"), QStringLiteral("-3-retina-v1--1.image"), QStringLiteral("-3--1.image")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.revision.toStdString());
        EXPECT_EQ(CatalogCache::thumbnailFileName(c.bookID, c.revision), c.current);
        EXPECT_EQ(CatalogCache::legacyThumbnailFileName(c.bookID, c.revision), c.legacy);

        // Saved under that name in the account's folder, and found again by the same text.
        const QByteArray bytes = c.revision.toUtf8();
        // The raw revision text serves as the content, so the read below shows that saving and
        // looking up filter a revision to the same name.
        m_cache.saveThumbnail(bytes, c.bookID, c.revision, m_alice);
        EXPECT_TRUE(QFileInfo(aliceFolder() + QLatin1Char('/') + c.current).isFile());
        EXPECT_EQ(m_cache.thumbnail(c.bookID, c.revision, m_alice, false), bytes);
    }
    // Nothing was written anywhere but into the account's folder itself.
    for (const QString &file : filesBelow(folder())) {
        // The database and its companion files share this name and live one level up, so they are
        // left out of the check.
        if (!file.contains(QStringLiteral("catalog.sqlite3"))) {
            // Compares the parent folder exactly, so a file in a subfolder of the account's folder
            // would fail as well as one outside it.
            EXPECT_EQ(QFileInfo(folder() + QLatin1Char('/') + file).path(), aliceFolder()) << file.toStdString();
        }
    }
}

TEST_F(CatalogCacheThumbnailTest, SavingACoverRemovesTheBooksOtherCoversOnly)
{
    // Book 42 has a cover under both naming schemes. Books 4 and 421 share its leading digits, so
    // a match on "42" without the following hyphen would delete 421's covers as well.
    put(QStringLiteral("42-retina-v1-100.image"), "A");
    put(QStringLiteral("42-100.image"), "legacy A");
    put(QStringLiteral("4-retina-v1-100.image"), "book 4");
    put(QStringLiteral("421-retina-v1-100.image"), "book 421");
    put(QStringLiteral("421-100.image"), "book 421 legacy");
    put(QStringLiteral("notes.txt"), "not a cover");

    m_cache.saveThumbnail("B", 42, QStringLiteral("200"), m_alice);
    // A hyphen sorts before a digit, which puts "4-" ahead of "42-" and "42-" ahead of "421-".
    EXPECT_EQ(aliceFiles(),
              (QStringList{QStringLiteral("4-retina-v1-100.image"), QStringLiteral("42-retina-v1-200.image"),
                           QStringLiteral("421-100.image"), QStringLiteral("421-retina-v1-100.image"),
                           QStringLiteral("notes.txt")}));
    // Older names are allowed here, so this miss shows that both files of revision 100 are gone.
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, true), std::nullopt);

    // The same revision again replaces the bytes in place.
    m_cache.saveThumbnail("B2", 42, QStringLiteral("200"), m_alice);
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("200"), m_alice, false), QByteArray("B2"));
    EXPECT_EQ(aliceFiles().size(), 5);
}

TEST_F(CatalogCacheThumbnailTest, LaterSavesAndPurgesKeepRemovingTheBooksOlderCovers)
{
    // The last field is a revision for "save" and a file name for "put"; the purge steps ignore it
    // along with the book ID.
    struct Step {
        const char *what; // "save", "purge" (the thumbnails), "purge account" (rows and thumbnails), "put"
        qint64 bookID;
        QString revisionOrName;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        QStringList files;
    };
    // Two cases plant an older file between a purge and the next save. A cache that remembered
    // book 42 as already cleared, and did not forget it on the purge, would leave that file
    // behind. The last case does the same for a book whose first save follows another book's.
    const Case cases[] = {
        {"revision after revision",
         {{"save", 42, u"1"_s}, {"save", 43, u"1"_s}, {"save", 42, u"2"_s}, {"save", 42, u"3"_s}},
         {u"42-retina-v1-3.image"_s, u"43-retina-v1-1.image"_s}},
        {"an older file left before the purge of the thumbnails",
         {{"save", 42, u"1"_s}, {"purge", 0, {}}, {"put", 0, u"42-1.image"_s}, {"save", 42, u"2"_s}},
         {u"42-retina-v1-2.image"_s}},
        {"an older file left before the purge of the account",
         {{"save", 42, u"1"_s}, {"purge account", 0, {}}, {"put", 0, u"42-1.image"_s}, {"save", 42, u"2"_s}},
         {u"42-retina-v1-2.image"_s}},
        {"a book's first save after another book's",
         {{"put", 0, u"7-retina-v1-1.image"_s}, {"save", 8, u"1"_s}, {"save", 7, u"2"_s}},
         {u"7-retina-v1-2.image"_s, u"8-retina-v1-1.image"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so nothing held in memory carries over. The folder is the
        // same one, which is why the previous case's files are purged first.
        CatalogCache cache(paths());
        cache.purgeThumbnails(m_alice);
        for (const Step &step : c.steps) {
            // Converted to a string so that the comparisons below look at the text and not at
            // pointer values.
            const std::string what = step.what;
            if (what == "save")
                cache.saveThumbnail("cover", step.bookID, step.revisionOrName, m_alice);
            else if (what == "purge")
                cache.purgeThumbnails(m_alice);
            else if (what == "purge account")
                cache.purge(m_alice);
            else
                put(step.revisionOrName, "older");
        }
        EXPECT_EQ(aliceFiles(), c.files);
    }
}

TEST_F(CatalogCacheThumbnailTest, SavesOfOneBookOnSeveralThreadsLeaveOneCover)
{
    constexpr int kSaves = 64;
    QThreadPool pool;
    // Eight threads share 64 queued saves, so several are likely to be writing and clearing the
    // same book's files at once.
    pool.setMaxThreadCount(8);
    std::atomic<int> failures = 0;
    for (int i = 0; i < kSaves; ++i) {
        // The loop counter is copied because it changes while tasks wait in the queue. The rest is
        // captured by reference, which holds only because waitForDone returns before those
        // variables go out of scope.
        pool.start([&, i] {
            // An exception must not leave a pool task, so it is counted here and checked on the
            // test's own thread.
            try {
                m_cache.saveThumbnail(QByteArray::number(i), 42, QString::number(i), m_alice);
            } catch (const std::exception &) {
                ++failures;
            }
        });
    }
    pool.waitForDone();
    EXPECT_EQ(failures, 0);
    const QStringList files = aliceFiles();
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    // Takes the revision back out of the name: "42-retina-v1-17.image" split at hyphens has
    // "17.image" as field 3, and the part before the dot is "17".
    const QString revision = files.first().section(u'-', 3).section(u'.', 0, 0);
    // Which save comes last is not fixed. Since each one wrote its own number, the surviving bytes
    // must still agree with the surviving name.
    EXPECT_EQ(m_cache.thumbnail(42, revision, m_alice, false), revision.toUtf8());
}

TEST_F(CatalogCacheThumbnailTest, LegacyFilesAreReadOnlyWhenAllowed)
{
    put(QStringLiteral("42-100.image"), "legacy");
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, false), std::nullopt);
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, true), QByteArray("legacy"));
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_bob, true), std::nullopt);
    // The older name carries a revision too, so an old cover is not offered for a different
    // revision.
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("101"), m_alice, true), std::nullopt);

    // A current file, even an empty one, wins over the legacy file.
    put(QStringLiteral("42-retina-v1-100.image"), QByteArray());
    // An empty file is a hit with no bytes, which differs from nullopt. The older file is not used
    // as a substitute.
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, true), QByteArray(""));
}

// An earlier version stored a cover that was no picture as the server sent it, up to 100 MB a
// file, and read it whole each time the cover was shown.
TEST_F(CatalogCacheThumbnailTest, AFileFarLargerThanAnyThumbnailIsNotRead)
{
    // One byte past the limit, the smallest size that must be refused.
    const QByteArray body(CatalogCache::kThumbnailFileLimit + 1, 'x');
    const struct {
        const char *what;
        QString name;
    } cases[] = {
        {"current format", QStringLiteral("42-retina-v1-100.image")},
        {"older format", QStringLiteral("42-100.image")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.name, body);
        // Older names are allowed in both rounds, so the file is looked at under either name and
        // its size alone turns it into a miss.
        EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, true), std::nullopt);
        // Removed so that the next round finds only its own file; a current file left here would
        // be tried ahead of the older one.
        QFile::remove(aliceFolder() + QLatin1Char('/') + c.name);
    }
    // The cover's next download replaces it.
    put(QStringLiteral("42-100.image"), body);
    m_cache.saveThumbnail("thumbnail", 42, QStringLiteral("100"), m_alice);
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("100"), m_alice, true), QByteArray("thumbnail"));
    // The oversized older file has the same revision as the new cover and is still cleared,
    // because its name differs.
    EXPECT_EQ(aliceFiles(), QStringList{QStringLiteral("42-retina-v1-100.image")});
}

TEST_F(CatalogCacheThumbnailTest, UsageCountsTheAccountsVisibleFiles)
{
    EXPECT_EQ(m_cache.diskUsage(m_alice), 0); // no folder yet

    m_cache.saveThumbnail(QByteArray(10, 'a'), 42, QStringLiteral("1"), m_alice);
    m_cache.saveThumbnail(QByteArray(5, 'b'), 43, QStringLiteral("1"), m_alice);
    m_cache.saveThumbnail(QByteArray(50, 'c'), 42, QStringLiteral("1"), m_bob);
    put(QStringLiteral(".hidden"), QByteArray(100, 'h'));
    // The file's own name is not hidden, only its folder's, and that is enough to leave it out of
    // the count.
    put(QStringLiteral(".hidden-folder/inside.image"), QByteArray(1000, 'h'));
    put(QStringLiteral("sub/nested.image"), QByteArray(7, 'n'));

    // The two covers and the nested file make 22 bytes; the 1100 bytes in hidden places are not
    // counted.
    EXPECT_EQ(m_cache.diskUsage(m_alice), 10 + 5 + 7);
    EXPECT_EQ(m_cache.diskUsage(m_bob), 50);
}

TEST_F(CatalogCacheThumbnailTest, PurgeEmptiesTheAccountsFolderAndKeepsIt)
{
    // Without a folder: fine, and the folder is there afterwards.
    m_cache.purgeThumbnails(m_alice);
    EXPECT_TRUE(QFileInfo(aliceFolder()).isDir());

    m_cache.saveThumbnail("cover", 42, QStringLiteral("1"), m_alice);
    m_cache.saveThumbnail("bob", 42, QStringLiteral("1"), m_bob);
    put(QStringLiteral(".hidden"), "h");
    put(QStringLiteral("sub/nested.image"), "n");
    m_cache.purgeThumbnails(m_alice);
    EXPECT_TRUE(QFileInfo(aliceFolder()).isDir());
    // The Hidden flag is needed because QDir leaves hidden entries out by default and would call a
    // folder holding only ".hidden" empty.
    EXPECT_TRUE(QDir(aliceFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("1"), m_bob, false), QByteArray("bob"));
}

TEST_F(CatalogCacheThumbnailTest, AFolderThatCannotBeMadeFailsSavingAndPurging)
{
    // A file stands where the thumbnails folder should be.
    ASSERT_TRUE(QDir(m_cache.thumbnailsPath()).removeRecursively());
    // The cache made this folder when it was constructed, so it has to be removed before a file
    // can take its place.
    writeFileAtomically(m_cache.thumbnailsPath(), "in the way");

    EXPECT_THROW(m_cache.saveThumbnail("cover", 42, QStringLiteral("1"), m_alice), FileWriteError);
    EXPECT_THROW(m_cache.purgeThumbnails(m_alice), FileWriteError);
    // Reading and measuring treat the unusable folder as one with nothing stored, whereas saving
    // and purging report it by throwing.
    EXPECT_EQ(m_cache.thumbnail(42, QStringLiteral("1"), m_alice, true), std::nullopt);
    EXPECT_EQ(m_cache.diskUsage(m_alice), 0);
}

} // namespace
} // namespace tobrin
