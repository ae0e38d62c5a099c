/*
 * Exercises BookCache against real files in a temporary folder: storing editions of a book,
 * finding them again, pinning, listing and removing them, each under one account. A test usually
 * arranges the disk with put or store, runs one cache task to its end with runTask, and then
 * compares both the answer and the bytes left on disk. Two small JSON files carry much of the
 * state under test: the name map in a book's folder, which ties an edition id to its file name,
 * and the pin list in the account's folder. Lookups consult that map before the disk's file names,
 * so several tests damage it or let it disagree with the folder.
 */
#include "library/BookCache.h"

#include "model/BookLibraryError.h"
#include "support/FileTesting.h"
#include "support/FullDisk.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace tobrin {
namespace {

using test::contents;
using test::namesIn;
using test::put;

using test::runTask;

using test::account;

// Leaves the extension and the type unset, so that whatever extension comes back from a store was
// derived by the cache.
BookFile edition(qint64 id, std::optional<QString> fileName = std::nullopt, bool primary = false)
{
    BookFile file;
    file.id = id;
    file.fileName = std::move(fileName);
    file.isPrimary = primary;
    return file;
}

// The optional name here is the one the server sent with the download. It is separate from the
// edition's own name and wins over it when both are given.
DownloadedBookFile payload(const QByteArray &data, std::optional<QString> fileName = std::nullopt)
{
    return DownloadedBookFile{data, std::move(fileName), std::nullopt};
}

// A missing file, broken JSON or JSON that is not an object all come back as an empty object, so a
// comparison fails with a readable difference instead of a crash.
QJsonObject nameMap(const QString &bookFolder)
{
    return QJsonDocument::fromJson(contents(bookFolder + QStringLiteral("/.file-names.json")).value_or(QByteArray()))
        .object();
}

// Starts every store at once and only then waits for them, as concurrent downloads would.
QCoro::Task<QList<CachedBook>> storeTogether(BookCache *cache, VellacorAccount owner, qint64 bookID,
                                             QList<BookFile> files)
{
    // The tasks are held in a vector because a QCoro task can be moved but not copied. The owner
    // and the files are taken by value, so the coroutine's own copies live as long as the stores
    // it started.
    std::vector<QCoro::Task<CachedBook>> running;
    for (const BookFile &file : files)
        running.push_back(cache->store(owner, bookID, file, payload(QByteArray::number(file.id))));
    QList<CachedBook> books;
    // Awaiting in the order of starting, not of finishing, keeps books[i] the result for files[i],
    // which the concurrent test relies on.
    for (QCoro::Task<CachedBook> &task : running)
        books.append(co_await std::move(task));
    co_return books;
}

class BookCacheTest : public test::TempFolderTest {
protected:
    // Spelled out rather than asked of the cache, so that a change of the default location shows
    // up as a failure.
    QString booksRoot() const { return paths().dataPath(QStringLiteral("com.morvex.tobrin/Books")); }
    // Only builds the path and creates nothing, so a test can use it for a folder that must not
    // exist or that holds something unexpected.
    QString bookFolder(qint64 bookID, const VellacorAccount &owner) const
    {
        return m_cache.accountFolder(owner) + QLatin1Char('/') + QString::number(bookID);
    }
    QString bookFolder(qint64 bookID) const { return bookFolder(bookID, m_alice); }

    // Blocks until the store has ended. An error thrown inside the task comes out of this call,
    // which the tests of failed writes depend on.
    CachedBook store(qint64 bookID, const BookFile &file, const DownloadedBookFile &bytes)
    {
        return runTask(m_cache.store(m_alice, bookID, file, bytes));
    }
    std::optional<CachedBook> stored(qint64 bookID, const BookFile &file)
    {
        return runTask(m_cache.stored(m_alice, bookID, file));
    }

    const VellacorAccount m_alice = account("alice");
    // Without a folder of its own the cache takes its root from paths(). The base class is
    // constructed before this member, so the temporary locations are ready by then.
    BookCache m_cache{std::nullopt, paths()};
};

TEST_F(BookCacheTest, BooksLiveInAFolderPerAccountUnderTheDataLocation)
{
    EXPECT_EQ(m_cache.root(), booksRoot());
    // Holds before anything is stored: the root does not wait for the first book.
    EXPECT_TRUE(QFileInfo(booksRoot()).isDir());
    EXPECT_EQ(m_cache.accountFolder(m_alice), booksRoot() + QLatin1Char('/') + m_alice.keyFnv1aHex());

    const CachedBook book = store(42, edition(7, QStringLiteral("Dune.epub")), payload("spice"));
    const QString path = bookFolder(42) + QStringLiteral("/Dune.epub");
    // The edition as stored takes its extension from the name when it had none.
    BookFile expected = edition(7, QStringLiteral("Dune.epub"));
    // The lookup further down passes an edition without an extension and must still return this
    // same value, so stored() fills the extension in just as store() does.
    expected.fileExtension = QStringLiteral("epub");
    EXPECT_EQ(book, (CachedBook{42, expected, QUrl::fromLocalFile(path), ReaderFormat::epub}));
    EXPECT_EQ(contents(path), QByteArray("spice"));
    EXPECT_EQ(nameMap(bookFolder(42)), (QJsonObject{{QStringLiteral("7"), QStringLiteral("Dune.epub")}}));
    EXPECT_EQ(stored(42, edition(7, QStringLiteral("Dune.epub"))), book);
}

// The first edition keeps the server's name. The second finds it taken and puts its edition id
// before the extension: Title.epub becomes Title-72.epub for edition 72.
TEST_F(BookCacheTest, EditionsSharingAServerNameGetDistinctFiles)
{
    const CachedBook first = store(5, edition(71), payload("first", QStringLiteral("Title.epub")));
    const CachedBook second = store(5, edition(72), payload("second", QStringLiteral("Title.epub")));
    EXPECT_EQ(first.file.fileName, QStringLiteral("Title.epub"));
    EXPECT_EQ(second.file.fileName, QStringLiteral("Title-72.epub"));
    EXPECT_EQ(second.file.fileExtension, QStringLiteral("epub"));
    EXPECT_EQ(nameMap(bookFolder(5)),
              (QJsonObject{{QStringLiteral("71"), QStringLiteral("Title.epub")},
                           {QStringLiteral("72"), QStringLiteral("Title-72.epub")}}));

    // The same edition stored again replaces its own file in place.
    store(5, edition(72), payload("second, again", QStringLiteral("Title.epub")));
    // The lock file stays behind after a store and is part of the expected listing. A third book
    // file here would mean that edition 72 had been given a new name instead of its mapped one.
    EXPECT_EQ(namesIn(bookFolder(5)),
              (QStringList{QStringLiteral(".file-names.json"), QStringLiteral(".file-names.json.lock"),
                           QStringLiteral("Title-72.epub"), QStringLiteral("Title.epub")}));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/Title-72.epub")), QByteArray("second, again"));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/Title.epub")), QByteArray("first"));

    // These editions carry no name of their own, so only the name map can lead to the right file.
    EXPECT_EQ(stored(5, edition(71))->file.fileName, QStringLiteral("Title.epub"));
    EXPECT_EQ(stored(5, edition(72))->file.fileName, QStringLiteral("Title-72.epub"));
}

TEST_F(BookCacheTest, AFileTheMapDoesNotKnowIsNeverOverwritten)
{
    put(bookFolder(5) + QStringLiteral("/Title.epub"), "left by someone");
    put(bookFolder(5) + QStringLiteral("/Title-72.epub"), "also left");
    put(bookFolder(5) + QStringLiteral("/README"), "notes");

    // A name counts as taken when a file has it, even if the map lists no owner. Title.epub is
    // occupied, then Title-72.epub, so a counter follows the id and gives Title-72-1.epub. README
    // has no extension, so its suffix simply goes at the end.
    EXPECT_EQ(store(5, edition(72), payload("new", QStringLiteral("Title.epub"))).file.fileName,
              QStringLiteral("Title-72-1.epub"));
    EXPECT_EQ(store(5, edition(9), payload("readme", QStringLiteral("README"))).file.fileName,
              QStringLiteral("README-9"));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/Title.epub")), QByteArray("left by someone"));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/Title-72.epub")), QByteArray("also left"));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/README")), QByteArray("notes"));
    EXPECT_EQ(contents(bookFolder(5) + QStringLiteral("/Title-72-1.epub")), QByteArray("new"));
}

// Six stores want the same name at once. Choosing a free name and adding it to the map have to
// exclude each other within a folder; otherwise two editions could pick one file, or one map write
// could drop another's entry.
TEST_F(BookCacheTest, ConcurrentDownloadsIntoOneFolderKeepEveryName)
{
    QList<BookFile> files;
    for (qint64 id = 1; id <= 6; ++id)
        files.append(edition(id, QStringLiteral("Same.pdf")));
    const QList<CachedBook> books = runTask(storeTogether(&m_cache, m_alice, 3, files));

    QSet<QString> names;
    for (const CachedBook &book : books) {
        names.insert(*book.file.fileName);
        // Each payload is its edition's id as text, so bytes that landed under another edition's
        // name are noticed.
        EXPECT_EQ(contents(book.fileURL.toLocalFile()), QByteArray::number(book.file.id));
    }
    EXPECT_EQ(names.size(), 6);
    EXPECT_EQ(nameMap(bookFolder(3)).size(), 6);
    // The index id - 1 works because the ids run from 1 to 6 and the results keep the order of the
    // files.
    for (const BookFile &file : files)
        EXPECT_EQ(stored(3, file)->file.fileName, books[int(file.id - 1)].file.fileName);
}

struct NamingCase {
    const char *label;
    BookFile file;
    std::optional<QString> serverName;
    QString expected;
};

// The server's name comes first, then the edition's own, then one made from the id with the
// extension, the type or "bin" behind it. A type is used as written, so PDF stays in capitals. A
// server name of blanks still counts as given: it is cleaned down to nothing and becomes plain
// "book", not "book-9.bin".
TEST_F(BookCacheTest, FileNamesFollowTheEditionAndTheServersName)
{
    BookFile typed = edition(9);
    typed.bookType = QStringLiteral("PDF");
    BookFile extended = edition(9);
    extended.fileExtension = QStringLiteral("epub");
    const NamingCase cases[] = {
        {"no name, an extension", extended, std::nullopt, QStringLiteral("book-9.epub")},
        {"no name, a type", typed, std::nullopt, QStringLiteral("book-9.PDF")},
        {"no name at all", edition(9), std::nullopt, QStringLiteral("book-9.bin")},
        {"the edition's own name", edition(9, QStringLiteral("Own.pdf")), std::nullopt, QStringLiteral("Own.pdf")},
        {"the server's name wins", edition(9, QStringLiteral("Own.pdf")), QStringLiteral("Sent.pdf"),
         QStringLiteral("Sent.pdf")},
        {"blanks and separators", edition(9), QStringLiteral(" a/b:c\\d.epub "), QStringLiteral("a-b-c-d.epub")},
        {"only blanks", edition(9), QStringLiteral("   "), QStringLiteral("book")},
    };
    // Each case stores into a folder of its own, from 101 upwards, so that no earlier entry for
    // edition 9 can decide the name.
    qint64 bookID = 100;
    for (const NamingCase &c : cases) {
        SCOPED_TRACE(c.label);
        const CachedBook book = store(++bookID, c.file, payload("x", c.serverName));
        EXPECT_EQ(book.file.fileName, c.expected);
        EXPECT_EQ(book.fileURL, QUrl::fromLocalFile(bookFolder(bookID) + QLatin1Char('/') + c.expected));
        // Looked up with the edition as it was before the store, often without any name, so the
        // answer has to come through the map.
        EXPECT_EQ(stored(bookID, c.file), book);
    }
}

struct HostileName {
    QString serverName;
    QString expected; // empty: checked by its properties
};

TEST_F(BookCacheTest, NamesFromTheServerStayInsideTheirBookFolder)
{
    const QString longBase(400, QLatin1Char('x'));
    // Each of these characters takes two bytes in UTF-8, 600 in all: the limit has to be measured
    // in bytes, not in characters.
    const QString longAccented(300, QChar(0x00e9));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // 4 bytes on disk
    // Lone surrogates are written as U+FFFD, 3 bytes each.
    const QString loneSurrogates(100, QChar(0xd800));
    // Separators turn into dashes before leading dots are dropped, so "../x.epub" passes through
    // "..-x.epub" to "-x.epub". The cut lengths follow from 255 bytes: the emoji name keeps 4 + 1
    // + 250 bytes, and the surrogates keep 83 characters, 249 bytes and 5 for ".epub", since an
    // 84th would make 257.
    const HostileName names[] = {
        {QStringLiteral("../x.epub"), QStringLiteral("-x.epub")},
        {QStringLiteral("../../../../etc/passwd"), QStringLiteral("-..-..-..-etc-passwd")},
        {QStringLiteral("/etc/cron.d/job.pdf"), QStringLiteral("-etc-cron.d-job.pdf")},
        {QStringLiteral(".file-names.json"), QStringLiteral("file-names.json")},
        {QStringLiteral("..."), QStringLiteral("book")},
        {QStringLiteral("."), QStringLiteral("book")},
        {QStringLiteral(".."), QStringLiteral("book")},
        {QStringLiteral(". .hidden.epub"), QStringLiteral("hidden.epub")},
        {QStringLiteral("a/b:c.pdf"), QStringLiteral("a-b-c.pdf")},
        {QStringLiteral("tab\there\nnul") + QChar(0) + QStringLiteral("\x7f.epub"), QStringLiteral("tabherenul.epub")},
        {longBase + QStringLiteral(".epub"), QString()},
        {longAccented + QStringLiteral(".pdf"), QString()},
        {longBase, QString()},
        // Cut to 255 bytes, the name must stay visible: its over-long extension goes instead.
        {emoji + QStringLiteral(".") + QString(252, QLatin1Char('a')),
         emoji + QStringLiteral(".") + QString(250, QLatin1Char('a'))},
        {loneSurrogates + QStringLiteral(".epub"), QString(83, QChar::ReplacementCharacter) + QStringLiteral(".epub")},
        // Nothing but its extension: the name keeps the extension, and with it its format.
        {QStringLiteral(".epub"), QStringLiteral("book.epub")},
        {QStringLiteral(" . ..pdf"), QStringLiteral("book.pdf")},
        // White space that a cut leaves at the end goes too.
        {QStringLiteral("a") + QString(300, QLatin1Char(' ')) + QStringLiteral("b"), QStringLiteral("a")},
        // U+FEFF, which Qt drops from the start of a name it reads back from disk.
        {QChar(QChar::ByteOrderMark) + QStringLiteral("Dune.epub"), QStringLiteral("Dune.epub")},
        {QString(QChar(QChar::ByteOrderMark)), QStringLiteral("book")},
        {QChar(QChar::ByteOrderMark) + QStringLiteral(" .Du") + QChar(QChar::ByteOrderMark) + QStringLiteral("ne.pdf"),
         QStringLiteral("Dune.pdf")},
    };
    // Gathers the number of every folder this loop should create, for the check of the whole
    // account folder afterwards.
    QStringList folders;
    qint64 bookID = 0;
    for (const HostileName &name : names) {
        SCOPED_TRACE(name.serverName.left(40).toStdString());
        const QString folder = bookFolder(++bookID);
        folders.append(QString::number(bookID));
        const BookFile file = edition(1);
        const QByteArray bytes = "book " + QByteArray::number(bookID);
        const CachedBook book = store(bookID, file, payload(bytes, name.serverName));
        const QString path = book.fileURL.toLocalFile();
        const QString storedName = QFileInfo(path).fileName();

        // A separator that survived in the name would move the file into another folder and change
        // this path.
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
        EXPECT_EQ(book.file.fileName, storedName);
        // Hidden files are not counted as books, so a stored name starting with a dot would make
        // the download invisible to the cache.
        EXPECT_FALSE(storedName.startsWith(QLatin1Char('.')));
        EXPECT_LE(storedName.toUtf8().size(), 255);
        // For the long names without a spelled-out result, the text after the last dot must
        // survive the cut, because the format is read from it. A long name without a dot has only
        // the general checks above.
        if (!name.expected.isEmpty()) {
            EXPECT_EQ(storedName, name.expected);
        } else if (name.serverName.contains(QLatin1Char('.'))) {
            EXPECT_EQ(storedName.section(QLatin1Char('.'), -1), name.serverName.section(QLatin1Char('.'), -1));
        }
        EXPECT_EQ(contents(path), bytes);
        QStringList expectedNames{QStringLiteral(".file-names.json"), QStringLiteral(".file-names.json.lock"),
                                  storedName};
        expectedNames.sort();
        EXPECT_EQ(namesIn(folder), expectedNames);
        // The map has to hold the cleaned name and not the one the server sent, or the lookup
        // below would miss the file.
        EXPECT_EQ(nameMap(folder), (QJsonObject{{QStringLiteral("1"), storedName}}));
        EXPECT_EQ(stored(bookID, file), book);

        // The rule gives a name it made back unchanged.
        const qint64 again = bookID + 1000;
        // Adding 1000 keeps the second round clear of the first: case 1 uses folders 1 and 1001.
        folders.append(QString::number(again));
        EXPECT_EQ(store(again, file, payload(bytes, storedName)).file.fileName, storedName);
    }
    // Nothing was written beside the book folders.
    folders.sort();
    // The listing is complete, so a file that escaped its book folder into the account folder
    // would appear as an extra name. Folder 50 is filled only after this check and so is not among
    // the expected ones.
    EXPECT_EQ(namesIn(m_cache.accountFolder(m_alice)), folders);

    // The suffix for a second edition of a long name still fits in one file name.
    const QString longName = longBase + QStringLiteral(".epub");
    // Both names are cut to the same text and collide. The suffix "-99.epub" takes 8 bytes, which
    // leaves 247 for the base, so the base must be shortened further before the suffix is added,
    // not after.
    store(50, edition(98), payload("first", longName));
    const CachedBook second = store(50, edition(99), payload("second", longName));
    EXPECT_TRUE(second.file.fileName->endsWith(QStringLiteral("-99.epub")));
    EXPECT_EQ(second.file.fileName->toUtf8().size(), 255);
    EXPECT_EQ(contents(second.fileURL.toLocalFile()), QByteArray("second"));
}

TEST_F(BookCacheTest, ADamagedNameMapCountsAsEmptyAndIsReplacedOnTheNextStore)
{
    // The text breaks off before its closing brace. The entry for edition 1 is still legible in it
    // but must not be salvaged.
    put(bookFolder(4) + QStringLiteral("/.file-names.json"), "{\"1\": \"Old.epub\", \"2\": 3");
    put(bookFolder(4) + QStringLiteral("/Old.epub"), "old");
    // Without a map entry a non-primary edition is looked for under its own name only.
    EXPECT_EQ(stored(4, edition(1, QStringLiteral("Mine.epub"))), std::nullopt);
    EXPECT_EQ(stored(4, edition(1, QStringLiteral("Old.epub")))->file.fileName, QStringLiteral("Old.epub"));

    store(4, edition(2, QStringLiteral("New.epub")), payload("new"));
    // Only the new entry is there: the store started from an empty map instead of merging with the
    // damaged one.
    EXPECT_EQ(nameMap(bookFolder(4)), (QJsonObject{{QStringLiteral("2"), QStringLiteral("New.epub")}}));

    // A map that is valid JSON of another shape is damaged too.
    put(bookFolder(4) + QStringLiteral("/.file-names.json"), "[\"New.epub\"]");
    store(4, edition(3, QStringLiteral("Third.pdf")), payload("third"));
    EXPECT_EQ(nameMap(bookFolder(4)), (QJsonObject{{QStringLiteral("3"), QStringLiteral("Third.pdf")}}));
}

// When neither the map nor its own name leads to a file, a primary edition may take the one
// visible file of its format. The PDF and the hidden file do not compete, which leaves Older
// Name.epub.
TEST_F(BookCacheTest, APrimaryEditionFindsTheFolderOnlyFileOfItsFormat)
{
    const BookFile primary = edition(1, QStringLiteral("Server Name.epub"), /*primary=*/true);
    put(bookFolder(6) + QStringLiteral("/Older Name.epub"), "older");
    put(bookFolder(6) + QStringLiteral("/cover.pdf"), "another format");
    put(bookFolder(6) + QStringLiteral("/.hidden.epub"), "hidden");

    const std::optional<CachedBook> found = stored(6, primary);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file.fileName, QStringLiteral("Older Name.epub"));
    EXPECT_EQ(found->fileURL, QUrl::fromLocalFile(bookFolder(6) + QStringLiteral("/Older Name.epub")));
    EXPECT_EQ(found->format, ReaderFormat::epub);

    // Not for another edition, and not when the choice is not unique.
    BookFile secondary = primary;
    secondary.isPrimary = false;
    EXPECT_EQ(stored(6, secondary), std::nullopt);
    // Two files now read as EPUB. Either could be the edition, so the lookup gives up rather than
    // picking one.
    put(bookFolder(6) + QStringLiteral("/Second.kepub"), "kepub reads as EPUB");
    EXPECT_EQ(stored(6, primary), std::nullopt);
}

// Other.epub is the only EPUB in the folder and would match by format, but the map assigns it to
// edition 2. Taking it would open one edition under the id of another.
TEST_F(BookCacheTest, APrimaryEditionNeverTakesAFileTheMapGivesToAnotherEdition)
{
    store(6, edition(2), payload("edition two", QStringLiteral("Other.epub")));
    const BookFile primary = edition(1, QStringLiteral("Primary.epub"), /*primary=*/true);
    EXPECT_EQ(stored(6, primary), std::nullopt);
}

// An entry whose file is gone still blocks the edition's own name, unlike a map with no entry at
// all: Own.pdf is not returned to a non-primary edition. A primary one gets it as the folder's
// only PDF.
TEST_F(BookCacheTest, AMapEntryForAGoneFileFindsNothingForAnotherEdition)
{
    store(6, edition(3), payload("mapped", QStringLiteral("Mapped.pdf")));
    QFile::remove(bookFolder(6) + QStringLiteral("/Mapped.pdf"));
    put(bookFolder(6) + QStringLiteral("/Own.pdf"), "own name");
    EXPECT_EQ(stored(6, edition(3, QStringLiteral("Own.pdf"))), std::nullopt);
    EXPECT_EQ(stored(6, edition(3, QStringLiteral("Own.pdf"), /*primary=*/true))->file.fileName,
              QStringLiteral("Own.pdf"));
}

TEST_F(BookCacheTest, AFailedWriteIsWriteFailedWithTheSystemsDescription)
{
    // A file occupies the path where a directory has to be made, so the store fails before any
    // data can be written.
    put(bookFolder(9), "a plain file where the book folder belongs");
    try {
        store(9, edition(1, QStringLiteral("Book.epub")), payload("bytes"));
        FAIL() << "the book folder cannot be made";
    } catch (const BookLibraryError &error) {
        EXPECT_EQ(error.kind(), BookLibraryError::Kind::writeFailed);
        EXPECT_FALSE(error.payload().isEmpty());
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Could not save the book on this device. ")));
    }

    // A map that cannot be replaced fails the store after the data is in place.
    QDir().mkpath(bookFolder(10) + QStringLiteral("/.file-names.json/blocked"));
    EXPECT_THROW(store(10, edition(1, QStringLiteral("Book.epub")), payload("bytes")), BookLibraryError);
    EXPECT_EQ(contents(bookFolder(10) + QStringLiteral("/Book.epub")), QByteArray("bytes"));
}

TEST_F(BookCacheTest, ABookThatDoesNotFitIsNotKeptAndTheOldFileStays)
{
    for (const test::FullDisk::Kind kind : test::FullDisk::available(pathIn(QStringLiteral("probe")))) {
        test::FullDisk disk(kind, pathIn(QStringLiteral("disk-%1").arg(int(kind))));
        SCOPED_TRACE(disk.name());
        ASSERT_TRUE(disk.ready());
        BookCache cache(disk.folder(), paths());
        const BookFile small = edition(1, QStringLiteral("Small.epub"));
        // Stored while there is still room, filled with 'o' so that the old bytes can be told from
        // the 'n' of the later attempts.
        const CachedBook kept = runTask(cache.store(m_alice, 7, small, payload(QByteArray(9 * 1024, 'o'))));

        disk.fill();
        const struct {
            const char *label;
            qint64 bookID;
            BookFile file;
            QByteArray bytes;
        } stores[] = {
            {"a book stored again", 7, small, QByteArray(9 * 1024, 'n')},
            {"a new book", 8, edition(2, QStringLiteral("New.pdf")), QByteArray(20 * 1024, 'n')},
        };
        // Storing book 7 again needs space for a full new copy while the old one stays, so it must
        // fail without touching that file. Emptying the old file first would free the room but
        // lose the book.
        for (const auto &attempt : stores) {
            SCOPED_TRACE(attempt.label);
            try {
                runTask(cache.store(m_alice, attempt.bookID, attempt.file, payload(attempt.bytes)));
                // Records the failure without leaving the test, so the checks of the old file
                // still run.
                ADD_FAILURE() << "a book was stored on a full disk";
            } catch (const BookLibraryError &error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("Could not save the book on this device. There is not "
                                         "enough space on this device to save “%1”.")
                              .arg(*attempt.file.fileName));
            }
        }
        EXPECT_EQ(contents(kept.fileURL.toLocalFile()), QByteArray(9 * 1024, 'o'));
        // Book 8 must not be reported even if its folder was created before the write failed.
        EXPECT_EQ(runTask(cache.onDeviceIDs(m_alice)), QSet<qint64>{7});
        EXPECT_EQ(runTask(cache.stored(m_alice, 8, edition(2, QStringLiteral("New.pdf")))), std::nullopt);
        disk.makeRoom();
    }
}

// Pinned out of order on purpose: 305, 12, 40 and 77, then 77 removed, must be written as
// [12,40,305]. None of these books has a file yet, so a pin does not require a download.
TEST_F(BookCacheTest, PinsAreKeptAscendingInTheAccountFolder)
{
    for (qint64 id : {305, 12, 40, 77})
        runTask(m_cache.setPinned(m_alice, id, true));
    runTask(m_cache.setPinned(m_alice, 77, false));
    const QString pinsFile = m_cache.accountFolder(m_alice) + QStringLiteral("/pins.json");
    EXPECT_EQ(contents(pinsFile), QByteArray("[12,40,305]"));

    // Only books with a visible file count as pinned; the list keeps the others.
    store(40, edition(1, QStringLiteral("notes.txt")), payload("any kind of file"));
    put(bookFolder(12) + QStringLiteral("/.file-names.json"), "{}");
    EXPECT_EQ(runTask(m_cache.pinnedBookIDs(m_alice)), QSet<qint64>{40});
    EXPECT_TRUE(runTask(m_cache.isPinned(m_alice, 40)));
    EXPECT_FALSE(runTask(m_cache.isPinned(m_alice, 12)));
    EXPECT_FALSE(runTask(m_cache.isPinned(m_alice, 77)));

    // A new store reads the list back.
    BookCache reopened(std::nullopt, paths());
    EXPECT_EQ(runTask(reopened.pinnedBookIDs(m_alice)), QSet<qint64>{40});
    // Unpinning works on the list and not on what is shown: 12 is removed although it was not
    // reported as pinned, and 305 survives the rewrite.
    runTask(reopened.setPinned(m_alice, 12, false));
    EXPECT_EQ(contents(pinsFile), QByteArray("[40,305]"));
}

TEST_F(BookCacheTest, ADamagedPinListCountsAsEmptyAndIsRewrittenOnTheNextChange)
{
    const QString pinsFile = m_cache.accountFolder(m_alice) + QStringLiteral("/pins.json");
    // A list cut short, a number that is not whole, and an object in place of an array. One bad
    // element discards the whole list, so the 1 in "[1, 2.5]" is not kept either.
    for (const QByteArray &damaged : {QByteArray("[1, 2"), QByteArray("[1, 2.5]"), QByteArray("{\"1\": 1}")}) {
        SCOPED_TRACE(damaged.toStdString());
        put(pinsFile, damaged);
        store(1, edition(1, QStringLiteral("One.epub")), payload("1"));
        // A new cache for each case, so that nothing read from an earlier list can answer. Book 1
        // has a visible file, so only the damaged list can make its pin false.
        BookCache cache(std::nullopt, paths());
        EXPECT_FALSE(runTask(cache.isPinned(m_alice, 1)));
        runTask(cache.setPinned(m_alice, 3, true));
        EXPECT_EQ(contents(pinsFile), QByteArray("[3]"));
    }
}

TEST_F(BookCacheTest, EntriesReportEachBookFolderWithVisibleFiles)
{
    put(bookFolder(9) + QStringLiteral("/small.epub"), QByteArray(10, 'a'));
    put(bookFolder(9) + QStringLiteral("/large.pdf"), QByteArray(30, 'b'));
    put(bookFolder(9) + QStringLiteral("/.file-names.json"), QByteArray(500, ' '));
    put(bookFolder(10) + QStringLiteral("/notes.txt"), QByteArray(7, 'c'));
    put(bookFolder(100) + QStringLiteral("/Book.epub"), QByteArray(5, 'd'));
    put(bookFolder(100) + QStringLiteral("/inner/ignored.epub"), QByteArray(50, 'e'));
    put(bookFolder(11) + QStringLiteral("/.file-names.json"), "{}");
    put(m_cache.accountFolder(m_alice) + QStringLiteral("/tmp/loose.epub"), "not a book folder");
    put(m_cache.accountFolder(m_alice) + QStringLiteral("/12a/loose.epub"), "not a book folder");
    put(m_cache.accountFolder(m_alice) + QStringLiteral("/13"), "a file, not a folder");

    // The order is that of the folder names as text, which puts 100 before 9. Sizes count visible
    // files directly in the folder: book 9 has 10 + 30 = 40 without its 500 hidden bytes, and book
    // 100 has 5 without the 50 in its subfolder. Folder 11 has nothing visible, and the others are
    // not folders named by a number.
    const QList<BookCacheEntry> expected{
        {10, 7, QStringLiteral("notes.txt")},
        {100, 5, QStringLiteral("Book.epub")},
        {9, 40, QStringLiteral("large.pdf")},
    };
    EXPECT_EQ(runTask(m_cache.entries(m_alice)), expected);
    // The sum of the entries above, 7 + 5 + 40; the loose files in folders that belong to no book
    // are left out.
    EXPECT_EQ(runTask(m_cache.usageBytes(m_alice)), 52);

    // On the device means a readable file: notes alone do not make a book readable.
    EXPECT_EQ(runTask(m_cache.onDeviceIDs(m_alice)), (QSet<qint64>{9, 100}));
    EXPECT_TRUE(runTask(m_cache.isOnDevice(m_alice, 9)));
    EXPECT_FALSE(runTask(m_cache.isOnDevice(m_alice, 10)));
    EXPECT_FALSE(runTask(m_cache.isOnDevice(m_alice, 11)));
    EXPECT_FALSE(runTask(m_cache.isOnDevice(m_alice, 404)));
}

TEST_F(BookCacheTest, RemovingABookDeletesItsFolderAndLeavesThePin)
{
    store(21, edition(1, QStringLiteral("Gone.epub")), payload("bytes"));
    runTask(m_cache.setPinned(m_alice, 21, true));

    EXPECT_TRUE(runTask(m_cache.remove(m_alice, 21)));
    EXPECT_FALSE(QFileInfo::exists(bookFolder(21)));
    // The result tells whether a folder was removed, so a second call on the same book answers
    // false and does not throw.
    EXPECT_FALSE(runTask(m_cache.remove(m_alice, 21)));
    EXPECT_FALSE(runTask(m_cache.isPinned(m_alice, 21)));
    // The pin stays in the list but is not shown while the book has no file, so it applies again
    // once the book is downloaded.
    EXPECT_EQ(contents(m_cache.accountFolder(m_alice) + QStringLiteral("/pins.json")), QByteArray("[21]"));

    put(bookFolder(22), "a plain file");
    // Only a folder counts as a book. Something else at its path is left alone and reported as not
    // removed.
    EXPECT_FALSE(runTask(m_cache.remove(m_alice, 22)));
    EXPECT_TRUE(QFileInfo(bookFolder(22)).isFile());
}

TEST_F(BookCacheTest, RemovingALinkedFolderNeverDeletesWhatItPointsTo)
{
    const QString elsewhere = pathIn(QStringLiteral("elsewhere"));
    put(elsewhere + QStringLiteral("/precious.epub"), "keep");
    // Creating a link does not create its parent folders, and nothing has been stored for this
    // account yet.
    QDir().mkpath(m_cache.accountFolder(m_alice));
    ASSERT_TRUE(QFile::link(elsewhere, bookFolder(23)));
    // The link itself has to be removed. Deleting recursively through it would empty a folder
    // outside the cache.
    EXPECT_TRUE(runTask(m_cache.remove(m_alice, 23)));
    EXPECT_FALSE(QFileInfo(bookFolder(23)).isSymLink());
    EXPECT_EQ(contents(elsewhere + QStringLiteral("/precious.epub")), QByteArray("keep"));
}

TEST_F(BookCacheTest, TheSameBookIdUnderTwoAccountsKeepsTwoFiles)
{
    // The same user name on another server is a different account with a different key, and so has
    // its own folder, files and pin list.
    const VellacorAccount other = account("alice", "https://library.example.org");
    const BookFile file = edition(1, QStringLiteral("Same.epub"));
    const CachedBook mine = store(7, file, payload("mine"));
    const CachedBook theirs = runTask(m_cache.store(other, 7, file, payload("theirs")));

    EXPECT_NE(mine.fileURL, theirs.fileURL);
    EXPECT_EQ(theirs.file.fileName, QStringLiteral("Same.epub"));
    EXPECT_EQ(contents(mine.fileURL.toLocalFile()), QByteArray("mine"));
    EXPECT_EQ(contents(theirs.fileURL.toLocalFile()), QByteArray("theirs"));
    EXPECT_EQ(runTask(m_cache.stored(other, 7, file)), theirs);

    runTask(m_cache.setPinned(other, 7, true));
    EXPECT_TRUE(runTask(m_cache.remove(m_alice, 7)));
    EXPECT_EQ(stored(7, file), std::nullopt);
    EXPECT_EQ(runTask(m_cache.stored(other, 7, file)), theirs);
    EXPECT_EQ(runTask(m_cache.onDeviceIDs(m_alice)), QSet<qint64>());
    EXPECT_EQ(runTask(m_cache.onDeviceIDs(other)), QSet<qint64>{7});
    EXPECT_EQ(runTask(m_cache.pinnedBookIDs(other)), QSet<qint64>{7});
    // Pinning for the other account, and removing and looking up books for this one, must not
    // create a pin list here.
    EXPECT_FALSE(QFileInfo::exists(m_cache.accountFolder(m_alice) + QStringLiteral("/pins.json")));
}

} // namespace
} // namespace tobrin
