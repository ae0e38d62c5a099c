/*
 * Tests how the repository gets a book onto the device: it looks in the local store for a readable
 * edition, otherwise requests the preferred one, checks the file name and the end of the body,
 * stores the file under the signed-in account and records the edition in the cached detail. The
 * fixture wires a real session, catalog cache and book store to a scripted service, and tests
 * inspect the cache and store directly to see what a download left behind. Served bytes include
 * the bearer token, so a file shows whose request fetched it. The final test replaces the scripted
 * service with real HTTP requests to a local server.
 */
#include "library/CatalogRepository.h"

#include "RepositoryTesting.h"

#include "model/BookLibraryError.h"
#include "model/VellacorError.h"
#include "server/MemoryRefreshTokenStore.h"
#include "server/URLSessionVellacorService.h"
#include "support/FakeVellacorServer.h"
#include "support/FakeVellacorService.h"
#include "support/PreferenceStore.h"
#include "support/RunTask.h"
#include "support/Sleep.h"
#include "support/TempFolderTest.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using test::FakeVellacorService;
using test::runTask;
using Operation = FakeVellacorService::Operation;
using Hold = FakeVellacorService::Hold;

using test::account;
using test::s;

BookFile file(qint64 id, const char *extension, bool primary = false)
{
    BookFile f;
    f.id = id;
    f.fileExtension = s(extension);
    f.isPrimary = primary;
    return f;
}

// Book 5 with a primary EPUB edition (50) and a PDF edition (51).
BookDetail twoEditions()
{
    BookDetail detail;
    detail.summary.id = 5;
    detail.summary.title = s("Two Editions");
    detail.files = {file(50, "epub", true), file(51, "pdf")};
    return detail;
}

// Reads the file from disk through the URL handed out. If it cannot be opened the result is empty,
// which no expected content here equals.
QByteArray contentsOf(const CachedBook &book)
{
    QFile stored(book.fileURL.toLocalFile());
    if (!stored.open(QIODevice::ReadOnly))
        return {};
    return stored.readAll();
}

// The bytes of a whole file of the edition's format that begin with `text`: a PDF ends with its
// end-of-file marker, an EPUB with the end record of an (empty) zip.
QByteArray wholeFile(const BookFile &edition, const QByteArray &text)
{
    if (readerFormat(edition) == ReaderFormat::pdf)
        return text + "\n%%EOF\n";
    // The explicit lengths matter: the record is 4 signature bytes and 18 zero bytes, 22 in all,
    // and the zeros would end an ordinary C string.
    return text + QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
}

// What a download of Alice's (Bob's) EPUB edition holds.
QByteArray servedTo(const char *user)
{
    // The token for a user is "a-" and the name, so Alice's file begins with "bytes of a-alice".
    // The edition is passed only to select the EPUB ending.
    return wholeFile(file(50, "epub"), "bytes of a-" + QByteArray(user));
}

// What the fake server sends for a download: the bytes carry the user the token belongs to.
struct Download {
    // Shared between the test and the service's handler, so a test can change these fields between
    // downloads without installing a new handler.
    std::optional<QString> fileName;
    // When null, the request is answered at once; otherwise the answer waits until the hold is
    // released.
    std::shared_ptr<Hold> hold;
    std::vector<double> progressReports{0.5};
    bool cutShort = false; // the bytes end before the file does
};

// The parameters are taken by value so that they live in the coroutine's own frame. References
// could be left dangling while it is suspended.
QCoro::Task<std::any> answer(std::shared_ptr<Download> download, FakeVellacorService::Call call)
{
    // Only book content is scripted here. The fixture scripts token refreshes and logins
    // separately, and any other request that reaches this handler fails.
    if (call.operation != Operation::bookContent)
        throw VellacorError::invalidResponse(s("not scripted"));
    // Waits in short sleeps that give control back to the event loop, so the test can switch
    // accounts while the request is pending.
    while (download->hold && !download->hold->isReleased()) {
        auto wait = sleepFor(std::chrono::milliseconds(2));
        co_await std::move(wait);
    }
    const DownloadProgress progress = call.argument<DownloadProgress>(s("progress"));
    for (const double fraction : download->progressReports) {
        // Some tests call downloadBook without a progress callback, so it may be empty.
        if (progress)
            progress(fraction);
    }
    DownloadedBookFile content;
    const QByteArray text = (u"bytes of "_s + call.bearerToken).toUtf8();
    // A cut body keeps its text but lacks the ending of its format, which is the part the
    // repository checks.
    content.data = download->cutShort ? text : wholeFile(call.argument<BookFile>(s("file")), text);
    content.fileName = download->fileName;
    co_return std::any(content);
}

class CatalogRepositoryDownloadTest : public test::TempFolderTest {
protected:
    CatalogRepositoryDownloadTest()
    {
        // Copies the shared pointer into the handler under the same name instead of capturing the
        // fixture. Tests must therefore change the object it points to; assigning a new one to the
        // member would not reach the handler.
        service->setHandler([download = download](FakeVellacorService::Call call) { return answer(download, call); });
        session = std::make_shared<VellacorSession>(service, tokens, accounts, account("alice"), clock);
        // The session is given an account but no access token. This saved refresh token and the
        // scripted reply below let it obtain "a-alice" when a request needs one.
        runTask(tokens->save(s("r-alice"), account("alice")));
        service->answerEveryRefresh(FakeVellacorService::TokenReply::success({s("a-alice"), s("r-alice"), 3600, {}}));
        repository = std::make_unique<CatalogRepository>(service, session, cache, clock, books);
    }

    // Signs out and logs in through the same session the repository uses, so the repository sees
    // the change. The login reply has to be scripted before the login is made.
    void switchTo(const char *user)
    {
        runTask(session->signOut());
        service->answerLogin(
            FakeVellacorService::TokenReply::success({s("a-") + s(user), s("r-") + s(user), 3600, {}}));
        runTask(session->login(s("10.0.0.5:6060"), s(user), s("secret")));
    }

    // Reads the cached detail for a named account, so it also works for one that has signed out.
    // Nullopt covers both no cached detail and a detail without a chosen edition.
    std::optional<qint64> rememberedEdition(qint64 bookID, const char *user = "alice")
    {
        const std::optional<BookDetail> detail =
            cache->value<BookDetail>(CatalogResourceKey::bookDetail(bookID), account(user));
        return detail ? detail->selectedReaderFileID : std::nullopt;
    }

    // Declaration order matters in this list: the cache is built from the clock, so the clock has
    // to come first. The repository stands last and is destroyed before the objects it works with.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000);
    std::shared_ptr<Download> download = std::make_shared<Download>();
    std::shared_ptr<FakeVellacorService> service = std::make_shared<FakeVellacorService>();
    std::shared_ptr<MemoryRefreshTokenStore> tokens = std::make_shared<MemoryRefreshTokenStore>();
    std::shared_ptr<VellacorAccountStore> accounts =
        std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    std::shared_ptr<CatalogCache> cache = std::make_shared<CatalogCache>(pathIn(s("Catalog")), clock);
    std::shared_ptr<BookCache> books = std::make_shared<BookCache>(pathIn(s("Books")), paths());
    std::shared_ptr<VellacorSession> session;
    std::unique_ptr<CatalogRepository> repository;
};

TEST_F(CatalogRepositoryDownloadTest, AStoredEditionIsHandedOutWithoutARequestAndRemembered)
{
    struct Case {
        const char *name;
        qint64 storedEdition;
    };
    const Case cases[] = {
        {"the preferred edition", 50},
        {"only the other readable edition", 51},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the second round would find edition 50 from the first and never have to
        // fall back to 51.
        runTask(books->remove(account("alice"), 5));
        const BookDetail detail = twoEditions();
        const BookFile edition = c.storedEdition == 50 ? detail.files[0] : detail.files[1];
        // Puts the edition in the store without a download. The fake service never sends the bytes
        // "kept", so finding them later proves where the file came from.
        runTask(books->store(account("alice"), 5, edition, DownloadedBookFile{QByteArray("kept"), {}, {}}));

        std::vector<double> reports;
        const CachedBook book =
            runTask(repository->downloadBook(detail, [&reports](double fraction) { reports.push_back(fraction); }));

        // In the second case the preferred edition 50 is not on the device, and the stored 51 is
        // handed out in its place without a download.
        EXPECT_EQ(book.file.id, c.storedEdition);
        EXPECT_EQ(contentsOf(book), QByteArray("kept"));
        // A stored book reports completion once, with no partial progress before it.
        EXPECT_EQ(reports, std::vector<double>{1.0});
        EXPECT_EQ(service->count(Operation::bookContent), 0);
        EXPECT_EQ(rememberedEdition(5), c.storedEdition);
        // The remembered edition is the one the cached detail opens next time.
        EXPECT_EQ(repository->cachedBookDetail(5)->preferredReadableFile()->id, c.storedEdition);
    }
}

TEST_F(CatalogRepositoryDownloadTest, TheServersFileNameMustNameTheFormatOfTheEdition)
{
    struct Case {
        const char *name;
        std::optional<QString> fileName;
        bool accepted;
    };
    // The refused names have to stay ahead of the accepted ones: a refusal is checked by the
    // account's store being empty, and accepted books are left in it.
    const Case cases[] = {
        {"a PDF for an EPUB edition", s("Two Editions.pdf"), false},
        {"an archive for an EPUB edition", s("Two Editions.zip"), false},
        {"a KEPUB for an EPUB edition", s("Two Editions.kepub"), true},
        {"a name without extension", s("Two Editions"), true},
        {"no name", std::nullopt, true},
    };
    // Each case uses a book ID of its own, starting at 101, so an edition remembered in one case
    // cannot be mistaken for a result of the next.
    qint64 bookID = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++bookID;
        runTask(books->remove(account("alice"), bookID));
        service->clearCalls();
        download->fileName = c.fileName;
        BookDetail detail = twoEditions();
        detail.summary.id = bookID;

        std::vector<double> reports;
        auto downloading =
            repository->downloadBook(detail, [&reports](double fraction) { reports.push_back(fraction); });
        if (c.accepted) {
            const CachedBook book = runTask(std::move(downloading));
            EXPECT_EQ(book.file.id, 50);
            EXPECT_EQ(book.format, ReaderFormat::epub);
            EXPECT_EQ(contentsOf(book), servedTo("alice"));
            EXPECT_EQ(rememberedEdition(bookID), 50);
        } else {
            try {
                runTask(std::move(downloading));
                // Not fatal, so the checks on the store and the remembered edition still run and
                // show what else went wrong.
                ADD_FAILURE() << "the download was accepted";
            } catch (const VellacorError &error) {
                EXPECT_EQ(error,
                          VellacorError::invalidResponse(
                              s("Vellacor returned a different format from the selected edition.")));
            }
            EXPECT_TRUE(runTask(books->entries(account("alice"))).isEmpty());
            EXPECT_EQ(rememberedEdition(bookID), std::nullopt);
        }
        // Only the preferred edition is asked for; the server's progress is passed on and the
        // repository adds no report of its own.
        ASSERT_EQ(service->count(Operation::bookContent), 1);
        EXPECT_EQ(service->calls(Operation::bookContent).at(0).argument<BookFile>(s("file")).id, 50);
        // The fake reports 0.5 and nothing more. A 1.0 here would come from the repository, which
        // adds that report only for a book already stored.
        EXPECT_EQ(reports, std::vector<double>{0.5});
    }
}

TEST_F(CatalogRepositoryDownloadTest, ABodyThatDoesNotEndAsItsFormatMustIsNotStored)
{
    struct Case {
        const char *name;
        qint64 preferredEdition;
    };
    const Case cases[] = {{"an EPUB without its zip's end", 50}, {"a PDF without its end marker", 51}};
    qint64 bookID = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++bookID;
        service->clearCalls();
        BookDetail detail = twoEditions();
        detail.summary.id = bookID;
        // A chosen edition takes precedence over the primary one, which is how the second case
        // gets the PDF requested although 50 is marked primary.
        detail.selectedReaderFileID = c.preferredEdition;

        download->cutShort = true;
        try {
            runTask(repository->downloadBook(detail));
            ADD_FAILURE() << "a cut download was stored";
        } catch (const VellacorError &error) {
            EXPECT_EQ(error, VellacorError::invalidResponse(s("Vellacor returned an incomplete book file.")));
        }
        // Checked for the whole account, so this relies on each round removing its book at the
        // end.
        EXPECT_TRUE(runTask(books->entries(account("alice"))).isEmpty());
        EXPECT_EQ(rememberedEdition(bookID), std::nullopt);

        // The next open asks the server again.
        download->cutShort = false;
        const CachedBook book = runTask(repository->downloadBook(detail));
        // One request for the cut body and one for the whole file. A count of 1 would mean the
        // failed attempt had been kept and reused.
        EXPECT_EQ(service->count(Operation::bookContent), 2);
        EXPECT_EQ(book.file.id, c.preferredEdition);
        // Leaves the store empty for the next round's check.
        runTask(books->remove(account("alice"), bookID));
    }
}

TEST_F(CatalogRepositoryDownloadTest, TheSameBookOfTwoAccountsIsKeptTwice)
{
    const CachedBook alices = runTask(repository->downloadBook(twoEditions()));
    switchTo("bob");
    // Bob's book 5 is not Alice's: it is downloaded, not taken from her store.
    const CachedBook bobs = runTask(repository->downloadBook(twoEditions()));

    EXPECT_EQ(service->count(Operation::bookContent), 2);
    // Book and edition IDs are the same for both users, so the account is the only thing that can
    // separate the two files.
    EXPECT_NE(alices.fileURL, bobs.fileURL);
    EXPECT_EQ(contentsOf(alices), servedTo("alice"));
    EXPECT_EQ(contentsOf(bobs), servedTo("bob"));
    EXPECT_EQ(runTask(books->onDeviceIDs(account("bob"))), QSet<qint64>{5});
    // Alice's choice is still in the catalog cache after she signed out; switching accounts does
    // not clear it.
    EXPECT_EQ(rememberedEdition(5, "alice"), 50);
    EXPECT_EQ(rememberedEdition(5, "bob"), 50);
}

TEST_F(CatalogRepositoryDownloadTest, ADownloadWhoseAccountSignedOutStoresNothing)
{
    // Set before the download starts, so the answer cannot arrive ahead of the account change.
    download->hold = std::make_shared<Hold>();
    // The task starts running when it is created and not only when awaited, so the request can go
    // out while the test continues.
    auto downloading = repository->downloadBook(twoEditions());
    // The request must have left under Alice's account before the switch. Switching earlier would
    // test a download that begins without her.
    test::spinUntil([&] { return service->count(Operation::bookContent) == 1; });
    switchTo("bob");
    download->hold->release();

    try {
        runTask(std::move(downloading));
        ADD_FAILURE() << "the download was stored";
    } catch (const VellacorError &error) {
        // Bob is signed in by now, but the download began for Alice, so it ends as unauthenticated
        // and is not credited to him.
        EXPECT_EQ(error.kind(), VellacorError::Kind::authenticationRequired);
    }
    // Both accounts are checked: the file must neither be kept for Alice nor end up with Bob, and
    // the same holds for the remembered edition.
    EXPECT_TRUE(runTask(books->entries(account("alice"))).isEmpty());
    EXPECT_TRUE(runTask(books->entries(account("bob"))).isEmpty());
    EXPECT_EQ(rememberedEdition(5, "alice"), std::nullopt);
    EXPECT_EQ(rememberedEdition(5, "bob"), std::nullopt);
}

TEST_F(CatalogRepositoryDownloadTest, WithoutAReadableEditionNothingIsAsked)
{
    struct Case {
        const char *name;
        std::vector<BookFile> files;
        BookLibraryError expected;
    };
    BookFile notABook = file(60, "epub");
    notABook.isBookFormat = false;
    // With several unreadable files the error names the first one's type in capitals, so cbz
    // followed by mobi gives "CBZ". An empty list is a different error, and a file with no type
    // gets the general word "Unsupported".
    const Case cases[] = {
        {"no files", {}, BookLibraryError::missingFile()},
        {"unreadable kinds", {file(60, "cbz"), file(61, "mobi")}, BookLibraryError::unsupported(s("CBZ"))},
        {"an EPUB that is not a book", {notABook}, BookLibraryError::unsupported(s("EPUB"))},
        {"a file with no type",
         {BookFile{61, {}, {}, {}, {}, false, {}, {}}},
         BookLibraryError::unsupported(s("Unsupported"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BookDetail detail = twoEditions();
        detail.files = c.files;
        try {
            runTask(repository->downloadBook(detail));
            ADD_FAILURE() << "a book without a readable edition was handed out";
        } catch (const BookLibraryError &error) {
            EXPECT_EQ(error, c.expected);
        }
    }
    // Counted over all the cases together, since the calls are not cleared between them.
    EXPECT_EQ(service->count(Operation::bookContent), 0);
}

TEST_F(CatalogRepositoryDownloadTest, RemovingABookDropsItsPinOnlyWhenSomethingWasRemoved)
{
    // A pin can be set before the book is on the device. It is kept in waiting and shows in
    // isPinned only once a file is stored.
    runTask(books->setPinned(account("alice"), 7, true));
    EXPECT_FALSE(runTask(books->isPinned(account("alice"), 7))); // pinned, but nothing stored yet
    EXPECT_FALSE(runTask(repository->removeBook(7)));

    BookDetail detail = twoEditions();
    detail.summary.id = 7;
    runTask(repository->downloadBook(detail));
    // The pin survived the removal that found nothing.
    EXPECT_TRUE(runTask(books->isPinned(account("alice"), 7)));
    EXPECT_EQ(runTask(books->pinnedBookIDs(account("alice"))), QSet<qint64>{7});
    EXPECT_GT(runTask(books->usageBytes(account("alice"))), 0);
    EXPECT_EQ(runTask(books->entries(account("alice"))).size(), 1);

    // This time a file is removed, so the pin goes with it, and the download that follows brings
    // back an unpinned book.
    EXPECT_TRUE(runTask(repository->removeBook(7)));
    EXPECT_FALSE(runTask(books->isPinned(account("alice"), 7)));
    EXPECT_TRUE(runTask(books->onDeviceIDs(account("alice"))).isEmpty());
    runTask(repository->downloadBook(detail));
    EXPECT_FALSE(runTask(books->isPinned(account("alice"), 7)));
}

// Over the real HTTP service against a local server: an EPUB and a PDF are downloaded, one is
// pinned, and a store opened afresh on the same folder finds both and the pin.
TEST(CatalogRepositoryDownloadServer, DownloadedBooksAndPinsOutliveTheStore)
{
    // Declared first so that it is destroyed last, after the objects that keep files in it.
    QTemporaryDir folder;
    test::FakeLibraryOptions libraryOptions;
    libraryOptions.bookCount = 60;
    test::FakeVellacorServer server(test::FakeLibrary::generate(libraryOptions));
    const test::FakeBook *epubBook = nullptr;
    const test::FakeBook *pdfBook = nullptr;
    // Picks the first readable book whose primary file is an EPUB and the first whose primary file
    // is a PDF. The pointers refer to the server's own library, so the server has to stay alive
    // while they are used.
    for (const test::FakeBook &book : server.library().books) {
        const test::FakeBookFile *primary = book.primaryFile();
        if (!primary || !test::FakeLibrary::isReadable(book))
            continue;
        if (!epubBook && primary->extension == s("epub"))
            epubBook = &book;
        if (!pdfBook && primary->extension == s("pdf"))
            pdfBook = &book;
    }
    // Fatal, because both pointers are dereferenced below and the generated library might lack one
    // of the formats.
    ASSERT_TRUE(epubBook && pdfBook);

    // Declared before the service that receives its address, so it also outlives that service.
    QNetworkAccessManager network;
    auto service = std::make_shared<URLSessionVellacorService>(&network);
    auto accounts = std::make_shared<VellacorAccountStore>(std::make_shared<MemoryPreferenceStore>());
    // No account is passed here, so the session begins signed out and the login below supplies the
    // account.
    auto session = std::make_shared<VellacorSession>(service, std::make_shared<MemoryRefreshTokenStore>(), accounts);
    auto cache = std::make_shared<CatalogCache>(folder.filePath(s("Catalog")));
    const QString booksFolder = folder.filePath(s("Books"));
    const AppPaths paths = AppPaths::under(folder.path());
    auto books = std::make_shared<BookCache>(booksFolder, paths);
    CatalogRepository repository(service, session, cache, Clock::system(), books);

    const VellacorAccount signedIn =
        runTask(repository.login(server.origin().toString(), server.options().username, server.options().password));
    std::vector<CachedBook> downloaded;
    for (const test::FakeBook *book : {epubBook, pdfBook}) {
        SCOPED_TRACE(book->id);
        const BookDetail detail = runTask(repository.bookDetail(book->id, std::nullopt));
        const CachedBook stored = runTask(repository.downloadBook(detail));
        EXPECT_EQ(stored.file.id, book->primaryFile()->id);
        // Compared with the server's own content, so the transfer has to preserve the complete
        // file.
        EXPECT_EQ(contentsOf(stored), book->primaryFile()->content);
        downloaded.push_back(stored);
    }
    EXPECT_EQ(downloaded[0].format, ReaderFormat::epub);
    EXPECT_EQ(downloaded[1].format, ReaderFormat::pdf);
    // Only the PDF is pinned, so the check after reopening can tell a kept pin from one applied to
    // every stored book.
    runTask(books->setPinned(signedIn, pdfBook->id, true));
    books.reset();

    // Receives nothing but the folder and the paths, so whatever it knows about books and pins was
    // read from disk.
    BookCache reopened(booksFolder, paths);
    EXPECT_EQ(runTask(reopened.onDeviceIDs(signedIn)), (QSet<qint64>{epubBook->id, pdfBook->id}));
    EXPECT_EQ(runTask(reopened.pinnedBookIDs(signedIn)), QSet<qint64>{pdfBook->id});
    // Looks up each book by account, ID and edition, and compares the whole record with the one
    // the first store handed out.
    for (const CachedBook &book : downloaded)
        EXPECT_EQ(runTask(reopened.stored(signedIn, book.bookID, book.file)), book);
}

} // namespace
} // namespace tobrin
