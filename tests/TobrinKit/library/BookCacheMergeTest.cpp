/*
 * Checks how BookCache::mergeStore brings an older book store into a current one: missing book
 * folders and files are copied, map entries are added only for files that match, and pin lists are
 * joined. Each test lays out both folders, runs the merge and compares file names, raw bytes or
 * parsed maps. Book files already in the target must keep their content. The fixture creates only
 * the target folder, so a test has an older store only once it puts something there.
 */
#include "library/BookCache.h"

#include "support/FileTesting.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::contents;
using test::namesIn;
using test::put;

using test::runTask;

// The keys are file ids written as text, since a JSON object has only string keys.
QByteArray mapJson(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    QJsonObject object;
    for (const auto &[key, name] : entries)
        object.insert(QString::fromUtf8(key), QString::fromUtf8(name));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A missing or unparsable map reads as an empty object, so a test that cares about the exact text
// compares the bytes instead.
QJsonObject mapIn(const QString &bookFolder)
{
    return QJsonDocument::fromJson(contents(bookFolder + QStringLiteral("/.file-names.json")).value_or(QByteArray()))
        .object();
}

// The older store and the current one are folders of the same layout; the current one is an
// account's folder of a BookCache.
class BookCacheMergeTest : public test::TempFolderTest {
protected:
    QString source(const QString &relative = {}) const { return under(pathIn(QStringLiteral("old/Books")), relative); }
    QString target(const QString &relative = {}) const { return under(pathIn(QStringLiteral("new/Books")), relative); }
    void merge() const { BookCache::mergeStore(source(), target()); }

    static QString under(const QString &folder, const QString &relative)
    {
        return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
    }

    void SetUp() override { QDir().mkpath(target()); }
};

TEST_F(BookCacheMergeTest, ABookFolderOnlyInTheOlderStoreIsCopiedWholeAndFoundThroughItsMap)
{
    put(source(QStringLiteral("42/Renamed On Disk.epub")), "old bytes");
    put(source(QStringLiteral("42/.file-names.json")), mapJson({{"7", "Renamed On Disk.epub"}}));
    // A hidden file comes along only because the target has no folder 42; in a folder present in
    // both it is left behind.
    put(source(QStringLiteral("42/.other-hidden")), "copied with the folder");
    put(source(QStringLiteral("pins.json")), "[42]");
    put(source(QStringLiteral("tmp/loose.epub")), "not a book folder");
    put(source(QStringLiteral("43")), "a file, not a book folder");

    merge();
    // The lock file taken for the pin list stays in the folder after the merge, so it belongs to
    // the expected names.
    EXPECT_EQ(namesIn(target()),
              (QStringList{QStringLiteral("42"), QStringLiteral("pins.json"), QStringLiteral("pins.json.lock")}));
    EXPECT_EQ(namesIn(target(QStringLiteral("42"))), namesIn(source(QStringLiteral("42"))));
    EXPECT_EQ(contents(target(QStringLiteral("pins.json"))), QByteArray("[42]"));

    // The copied map resolves the edition in a store over the target.
    const VellacorAccount owner{QUrl(QStringLiteral("http://10.0.0.5:6060")), QStringLiteral("alice")};
    BookCache cache(pathIn(QStringLiteral("store")));
    // QDir::rename creates no parent folders and fails on an existing destination, so the root is
    // made first and the account's folder is not.
    QDir().mkpath(cache.root());
    ASSERT_TRUE(QDir().rename(target(), cache.accountFolder(owner)));
    BookFile file;
    file.id = 7;
    // The name differs from the one on disk, so the lookup can succeed only through the map's
    // entry for id 7.
    file.fileName = QStringLiteral("Server Name.epub");
    const std::optional<CachedBook> found = runTask(cache.stored(owner, 42, file));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file.fileName, QStringLiteral("Renamed On Disk.epub"));
    EXPECT_TRUE(runTask(cache.isPinned(owner, 42)));
}

TEST_F(BookCacheMergeTest, AFolderInBothGainsMissingFilesAndOnlyMapEntriesForIdenticalFiles)
{
    put(source(QStringLiteral("5/Same.epub")), "same");
    put(source(QStringLiteral("5/Differs.epub")), "older");
    put(source(QStringLiteral("5/Missing.pdf")), "missing");
    put(source(QStringLiteral("5/.hidden")), "never copied");
    put(source(QStringLiteral("5/.dot.epub")), "never copied");
    // Entry 1 is taken over because both copies of its file hold the same bytes, and entry 3
    // because its file has just been copied.
    put(source(QStringLiteral("5/.file-names.json")),
        mapJson({{"1", "Same.epub"},
                 {"2", "Differs.epub"},
                 {"3", "Missing.pdf"},
                 {"4", "Same.epub"},
                 {"6", ".dot.epub"},
                 {"7", "sub/Same.epub"}}));
    put(target(QStringLiteral("5/Same.epub")), "same");
    put(target(QStringLiteral("5/Differs.epub")), "newer");
    // Kept.epub is not on disk, yet the entry must survive: the target's own entry wins over the
    // older store's Same.epub for id 4.
    put(target(QStringLiteral("5/.file-names.json")), mapJson({{"4", "Kept.epub"}}));

    merge();
    // The full list also proves that neither .hidden nor .dot.epub was copied.
    EXPECT_EQ(
        namesIn(target(QStringLiteral("5"))),
        (QStringList{QStringLiteral(".file-names.json"), QStringLiteral(".file-names.json.lock"),
                     QStringLiteral("Differs.epub"), QStringLiteral("Missing.pdf"), QStringLiteral("Same.epub")}));
    EXPECT_EQ(contents(target(QStringLiteral("5/Differs.epub"))), QByteArray("newer"));
    EXPECT_EQ(contents(target(QStringLiteral("5/Missing.pdf"))), QByteArray("missing"));
    // 2 differs, 4 is the target's own, 6 is hidden and 7 is not a plain name.
    EXPECT_EQ(mapIn(target(QStringLiteral("5"))),
              (QJsonObject{{QStringLiteral("1"), QStringLiteral("Same.epub")},
                           {QStringLiteral("3"), QStringLiteral("Missing.pdf")},
                           {QStringLiteral("4"), QStringLiteral("Kept.epub")}}));
    // The older store is read only.
    EXPECT_EQ(contents(source(QStringLiteral("5/Differs.epub"))), QByteArray("older"));

    // A second run over unchanged folders writes nothing.
    const QString map = target(QStringLiteral("5/.file-names.json"));
    // Both merges may run within the same second, so the map is dated back a day; a rewrite would
    // then show as a present time.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    {
        QFile file(map);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    merge();
    // Whole seconds are compared, as a file system may keep times more coarsely than QDateTime
    // does.
    EXPECT_EQ(QFileInfo(map).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

TEST_F(BookCacheMergeTest, ADamagedTargetMapIsLeftAlone)
{
    put(source(QStringLiteral("5/A.epub")), "a");
    put(source(QStringLiteral("5/.file-names.json")), mapJson({{"1", "A.epub"}}));
    put(target(QStringLiteral("5/A.epub")), "a");
    // This is valid JSON, but the value is a number where a file name belongs. Entry 1 would
    // qualify, as both A.epub files are equal, and must still not be added.
    put(target(QStringLiteral("5/.file-names.json")), "{\"2\": 7}");

    merge();
    EXPECT_EQ(contents(target(QStringLiteral("5/.file-names.json"))), QByteArray("{\"2\": 7}"));
}

TEST_F(BookCacheMergeTest, AMissingTargetMapIsCreatedWhenAnEntryIsAdded)
{
    put(source(QStringLiteral("5/A.epub")), "a");
    put(source(QStringLiteral("5/.file-names.json")), mapJson({{"1", "A.epub"}}));
    put(target(QStringLiteral("5/A.epub")), "a");

    merge();
    EXPECT_EQ(mapIn(target(QStringLiteral("5"))), (QJsonObject{{QStringLiteral("1"), QStringLiteral("A.epub")}}));
}

// An absent optional stands for a pin file that does not exist, which differs from an empty list.
struct PinCase {
    const char *label;
    std::optional<QByteArray> targetPins;
    std::optional<QByteArray> sourcePins;
    std::optional<QByteArray> expected; // the target's pin list afterwards
};

TEST_F(BookCacheMergeTest, PinListsAreJoinedAndWrittenOnlyWhenTheOlderStoreAddsAPin)
{
    // Joined lists come out sorted and without duplicates: [3,5] and [5,9] give [3,5,9]. The space
    // and the order in "[5, 3]" would be lost in a rewrite, so they reveal one. A damaged target
    // counts as empty, but is replaced only when there are pins to add; a damaged source, here a
    // string in place of a number, adds nothing.
    const PinCase cases[] = {
        {"joined", QByteArray("[3,5]"), QByteArray("[5,9]"), QByteArray("[3,5,9]")},
        {"nothing new: not rewritten", QByteArray("[5, 3]"), QByteArray("[3]"), QByteArray("[5, 3]")},
        {"no target list", std::nullopt, QByteArray("[9,2]"), QByteArray("[2,9]")},
        {"damaged target, pins to add", QByteArray("[1,"), QByteArray("[9,2]"), QByteArray("[2,9]")},
        {"damaged target, nothing to add", QByteArray("[1,"), QByteArray("[]"), QByteArray("[1,")},
        {"damaged source", QByteArray("[3]"), QByteArray("[\"9\"]"), QByteArray("[3]")},
        {"no source list", QByteArray("[3]"), std::nullopt, QByteArray("[3]")},
    };
    for (const PinCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one pair of folders, so the lists of the case before must go first.
        // Removing a file that is not there just returns false.
        QFile::remove(target(QStringLiteral("pins.json")));
        QFile::remove(source(QStringLiteral("pins.json")));
        // Without this, "no source list" could run with no older folder at all, which is another
        // test's case.
        QDir().mkpath(source());
        if (c.targetPins)
            put(target(QStringLiteral("pins.json")), *c.targetPins);
        if (c.sourcePins)
            put(source(QStringLiteral("pins.json")), *c.sourcePins);
        merge();
        EXPECT_EQ(contents(target(QStringLiteral("pins.json"))), c.expected);
    }
}

TEST_F(BookCacheMergeTest, NoOlderStoreOrTheSameFolderChangesNothing)
{
    put(target(QStringLiteral("pins.json")), "[1,");
    merge(); // there is no older folder
    // No pins.json.lock appears, so the merge ended before it took the lock.
    EXPECT_EQ(namesIn(target()), QStringList{QStringLiteral("pins.json")});
    EXPECT_EQ(contents(target(QStringLiteral("pins.json"))), QByteArray("[1,"));

    // The same folder under another spelling.
    put(target(QStringLiteral("9/A.epub")), "a");
    // The path resolves to the target only because folder 9 exists by now. As text the two paths
    // differ, so comparing the strings would not show that they are one folder.
    BookCache::mergeStore(target() + QStringLiteral("/9/../."), target());
    EXPECT_EQ(contents(target(QStringLiteral("pins.json"))), QByteArray("[1,"));
    // Neither a map nor a lock file was added to the book's folder.
    EXPECT_EQ(namesIn(target(QStringLiteral("9"))), QStringList{QStringLiteral("A.epub")});
}

} // namespace
} // namespace tobrin
