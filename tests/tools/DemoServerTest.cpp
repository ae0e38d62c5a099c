// Starts the built demo server program and talks to it over HTTP as a client would.

#include "support/FakeBookBytes.h"
#include "support/WaitFor.h"
#include "support/ZipTesting.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The values of the line the program prints about itself, parsed by start() and passed on to
// signIn().
struct DemoAddress {
    QUrl url;
    QString user;
    QString password;
};

// What send() got back; the status stays 0 when no HTTP response arrived.
struct Answer {
    int status = 0;
    QByteArray body;
};

// Holds one server process and one network client for each test. A test calls start() first, then
// signIn() for a token, then send() with that token; the requests run the event loop until their
// reply is finished, so a test reads as a plain sequence.
class DemoServerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test that ends early or has no stop of its own leaves the server running. It is killed
        // and waited for here, so that no server outlives its test; one that has already stopped
        // is left alone.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(20000);
        }
    }

    // Starts the program and reads the line that tells where it listens. Its standard error goes
    // to the test's, or is kept for the test to read.
    std::optional<DemoAddress> start(const QStringList &arguments, bool keepErrors = false)
    {
        // A second call in the same test destroys the earlier QProcess, so the earlier program
        // should have ended by then.
        m_process = std::make_unique<QProcess>();
        // Only separate channels leave standard error readable through m_process; forwarded output
        // goes straight to the test's own.
        m_process->setProcessChannelMode(keepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(TOBRIN_DEMO_SERVER), arguments);
        if (!m_process->waitForStarted(20000))
            return std::nullopt;
        // The program's exit ends the wait too, so a server that gives up at once does not cost
        // the whole timeout. The line read after that is empty or malformed and fails the check of
        // its fields.
        if (!tobrin::test::waitFor(
                [&] { return m_process->canReadLine() || m_process->state() == QProcess::NotRunning; }, 60000))
            return std::nullopt;
        const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
        // Splitting at spaces relies on no value holding one: a password of two words would make
        // five fields and be turned down here.
        const QStringList fields = line.split(u' ');
        if (fields.size() != 4 || fields[0] != u"tobrin-demo-server"_s || !fields[1].startsWith(u"url=") ||
            !fields[2].startsWith(u"user=") || !fields[3].startsWith(u"password="))
            return std::nullopt;
        // The numbers are the lengths of the prefixes checked above: 4 for "url=", 5 for "user="
        // and 9 for "password=".
        return DemoAddress{QUrl(fields[1].mid(4)), fields[2].mid(5), fields[3].mid(9)};
    }

    // Sends one request and waits for its reply. An empty body sends no content type and an empty
    // token no Authorization header, which is how a test asks as a client that has not signed in.
    Answer send(const QByteArray &method, const QUrl &url, const QByteArray &body = {}, const QString &token = {})
    {
        QNetworkRequest request(url);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, body));
        // A timeout is recorded as a failure but does not stop the test; the caller then gets
        // whatever the unfinished reply holds.
        EXPECT_TRUE(tobrin::test::waitFor([&] { return reply->isFinished(); }, 20000));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    // The password is passed apart from the address so that a test can try a wrong one. The result
    // is empty when the sign-in is refused or the answer has no token, so callers check it before
    // going on.
    QString signIn(const DemoAddress &address, const QString &password)
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"username"_s, address.user}, {u"password"_s, password}}).toJson();
        const Answer answer = send("POST"_ba, address.url.resolved(QUrl(u"/api/v1/auth/login"_s)), body);
        if (answer.status != 200)
            return {};
        return QJsonDocument::fromJson(answer.body).object().value(u"accessToken"_s).toString();
    }

    // Null until start() is called, which TearDown allows for.
    std::unique_ptr<QProcess> m_process;
    QNetworkAccessManager m_network;
};

} // namespace

TEST_F(DemoServerTest, SignsInOnLoopbackAndServesBooksAndCovers)
{
    // The rounding asked for here matters only to the reading position at the end of the test.
    const auto address = start({u"--books"_s, u"40"_s, u"--password"_s, u"demo-pass"_s, u"--round-progress"_s, u"2"_s});
    ASSERT_TRUE(address);
    EXPECT_EQ(address->url.scheme(), u"http"_s);
    EXPECT_EQ(address->url.host(), u"127.0.0.1"_s);
    EXPECT_GT(address->url.port(), 0);
    EXPECT_EQ(address->user, u"reader"_s);
    EXPECT_EQ(address->password, u"demo-pass"_s);

    EXPECT_TRUE(signIn(*address, u"wrong"_s).isEmpty());
    const QString token = signIn(*address, address->password);
    ASSERT_FALSE(token.isEmpty());
    // The same request without a token is refused, so the 200 that follows is owed to the token.
    EXPECT_EQ(send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/app/books"_s))).status, 401);

    const Answer page = send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/app/books"_s)), {}, token);
    ASSERT_EQ(page.status, 200);
    // This is the total the answer states for the library, not the number of records on this page.
    EXPECT_EQ(QJsonDocument::fromJson(page.body).object().value(u"totalElements"_s).toInt(), 40);

    // Among the first books there are EPUB and PDF files and covers, each a real one.
    bool epub = false;
    bool pdf = false;
    bool cover = false;
    // Stops as soon as one of each kind has been seen, so that not every book has to be fetched.
    for (int id = 1; id <= 40 && !(epub && pdf && cover); ++id) {
        const Answer file =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/books/%1/content"_s.arg(id))), {}, token);
        // A zip's local header has 30 fixed bytes, then the entry's name. With "mimetype" as the
        // first entry, stored and without an extra field, its 8 letters run straight into the 20
        // of its content, which makes the 28 bytes compared.
        if (file.status == 200 && file.body.startsWith("PK") && file.body.mid(30, 28) == "mimetypeapplication/epub+zip")
            epub = true;
        // Trimmed first, since a line break may follow the end marker.
        if (file.status == 200 && file.body.startsWith("%PDF-") && file.body.trimmed().endsWith("%%EOF"))
            pdf = true;
        const Answer image =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/media/book/%1/cover"_s.arg(id))), {}, token);
        if (image.status == 200) {
            const QImage decoded = QImage::fromData(image.body, "JPEG");
            EXPECT_FALSE(decoded.isNull());
            // Covers are upright, so a decoded one must be narrower than it is tall.
            EXPECT_LT(decoded.width(), decoded.height());
            cover = !decoded.isNull();
        }
    }
    EXPECT_TRUE(epub);
    EXPECT_TRUE(pdf);
    EXPECT_TRUE(cover);

    // Asked to, it keeps a reading position to two decimals of a per cent, as some servers do.
    const QByteArray report =
        QJsonDocument(
            QJsonObject{{u"bookId"_s, 1},
                        {u"progressValid"_s, true},
                        {u"epubProgress"_s, QJsonObject{{u"cfi"_s, u"/6/4"_s}, {u"percentage"_s, 800.0 / 13.0}}}})
            .toJson();
    EXPECT_EQ(send("POST"_ba, address->url.resolved(QUrl(u"/api/v1/books/progress"_s)), report, token).status, 204);
    const Answer book = send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/app/books/1"_s)), {}, token);
    ASSERT_EQ(book.status, 200);
    // 800 / 13 is 61.53846..., which only rounding to two decimals turns into 61.54. The exact
    // comparison works because the JSON number and the literal are read as the same double.
    EXPECT_EQ(QJsonDocument::fromJson(book.body).object().value(u"readProgress"_s).toDouble(), 61.54);
}

// For trying a hand-over between two computers: a long EPUB and a 240-page PDF, and a KOReader-sync
// endpoint that refuses every sign-in until SIGUSR1 lets it answer again.
TEST_F(DemoServerTest, ServesLongBooksAndRefusesKOReaderSyncWhenAsked)
{
    const auto address = start({u"--books"_s, u"40"_s, u"--long-books"_s, u"--refuse-koreader-sync"_s});
    ASSERT_TRUE(address);
    const QString token = signIn(*address, address->password);
    ASSERT_FALSE(token.isEmpty());

    QByteArray longestEpub;
    int longestPdf = 0;
    // Goes through all the books, since the longest of each format is known only at the end.
    for (int id = 1; id <= 40; ++id) {
        const Answer file =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/books/%1/content"_s.arg(id))), {}, token);
        if (file.status != 200)
            continue;
        // Archive size stands in for length here: the largest EPUB is taken to be the long one.
        if (file.body.startsWith("PK") && file.body.size() > longestEpub.size())
            longestEpub = file.body;
        // The space after "/Page" keeps the "/Type /Pages" nodes of the page tree out of the
        // count.
        if (file.body.startsWith("%PDF-"))
            longestPdf = std::max(longestPdf, int(file.body.count("/Type /Page ")));
    }
    EXPECT_EQ(longestPdf, 240);
    // Entry names are not compressed in a zip, so a chapter's file name can be found in the raw
    // bytes.
    EXPECT_TRUE(longestEpub.contains("chapter-60.xhtml"));

    const QByteArray profile =
        QJsonDocument(QJsonObject{{u"username"_s, u"ko"_s}, {u"password"_s, u"secret"_s}}).toJson();
    // Creates the sync account that pull() signs in with; without it a 401 would prove nothing
    // about the refusal.
    ASSERT_EQ(send("PUT"_ba, address->url.resolved(QUrl(u"/api/v1/koreader-users/me"_s)), profile, token).status, 200);
    // Asks for a document's sync position and gives the status. It builds its own request because
    // send() knows only the bearer token, while this endpoint takes a user and the MD5 of the
    // password in hex as headers.
    const auto pull = [&] {
        QNetworkRequest request(address->url.resolved(QUrl(u"/api/koreader/syncs/progress/abc"_s)));
        request.setRawHeader("x-auth-user", "ko");
        request.setRawHeader("x-auth-key", QCryptographicHash::hash("secret", QCryptographicHash::Md5).toHex());
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        EXPECT_TRUE(tobrin::test::waitFor([&] { return reply->isFinished(); }, 20000));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // The credentials are right, so this refusal comes from the option the server was started
    // with.
    EXPECT_EQ(pull(), 401);
    // The signal switches the refusal, off now and on again with the second one. kill() returns
    // before the server has acted on it, so the new answer is polled for, with one full request in
    // each check.
    ASSERT_EQ(::kill(pid_t(m_process->processId()), SIGUSR1), 0);
    // Sync is off in the new profile: the endpoint, taking the sign-in, says so.
    EXPECT_TRUE(tobrin::test::waitFor([&] { return pull() == 403; }, 20000));
    ASSERT_EQ(::kill(pid_t(m_process->processId()), SIGUSR1), 0);
    EXPECT_TRUE(tobrin::test::waitFor([&] { return pull() == 401; }, 20000));
}

// For trying the reader in a chapter that takes seconds to lay out, and watching what it sends.
TEST_F(DemoServerTest, ServesALongChapterAndPrintsEachPositionReceived)
{
    // Standard error is kept, because the positions are printed there.
    const auto address = start({u"--books"_s, u"40"_s, u"--long-chapter"_s, u"--log-progress"_s}, true);
    ASSERT_TRUE(address);
    const QString token = signIn(*address, address->password);
    ASSERT_FALSE(token.isEmpty());

    std::optional<int> longBook;
    for (int id = 1; id <= 40 && !longBook; ++id) {
        const Answer file =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/books/%1/content"_s.arg(id))), {}, token);
        // More than 5 MiB marks the book with the long chapter. Its text is searched for in the
        // raw archive, which finds it only if the chapter is stored uncompressed.
        if (file.status == 200 && file.body.startsWith("PK") && file.body.size() > 5 * 1024 * 1024) {
            EXPECT_TRUE(file.body.contains("Paragraph 20000 of chapter 2 of"));
            EXPECT_TRUE(file.body.contains("chapter-3.xhtml"));
            longBook = id;
        }
    }
    // Has to end the test when empty, as the id is dereferenced below.
    ASSERT_TRUE(longBook);

    const QByteArray report =
        QJsonDocument(
            QJsonObject{{u"bookId"_s, *longBook},
                        {u"progressValid"_s, true},
                        {u"epubProgress"_s, QJsonObject{{u"cfi"_s, u"epubcfi(/6/6!/4/2)"_s}, {u"percentage"_s, 42.5}}}})
            .toJson();
    EXPECT_EQ(send("POST"_ba, address->url.resolved(QUrl(u"/api/v1/books/progress"_s)), report, token).status, 204);
    QByteArray errors;
    // The percentage is printed with four decimals, so 42.5 appears as 42.5000.
    const QByteArray expected = "progress of book " + QByteArray::number(*longBook) + ": 42.5000 %";
    EXPECT_TRUE(tobrin::test::waitFor(
        [&] {
            // Each read takes away what has arrived, and a line can come in pieces, so the output
            // is gathered across checks. On failure all of it is shown.
            errors += m_process->readAllStandardError();
            return errors.contains(expected) && errors.contains("epubcfi(/6/6!/4/2)");
        },
        20000))
        << errors.toStdString();
}

// For trying books of one's own: each file given is served after the generated books, titled as
// its package says (read through a deflated archive, as most books are packed), or by its file
// name when it has no package to read.
TEST_F(DemoServerTest, ServesEachGivenEpubAsABookOfItsOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The ampersand has to be escaped in the package's XML, so the title matches below only if the
    // server turns it back into a plain character.
    const tobrin::test::EpubFrame frame{u"urn:tobrin:test:plates"_s,
                                        u"Ten Plates & a Caption"_s,
                                        {u"Iris Lane"_s, u"Tom Reed"_s},
                                        {{u"chapter-1.xhtml"_s, tobrin::test::numberedChapter(u"Plates"_s, 1, 3)}},
                                        std::nullopt};
    QList<tobrin::test::ZipPart> parts;
    // Everything but the mimetype entry is deflated; EPUB wants that one stored, and the server
    // must inflate the package to read the title.
    for (const auto &[name, data] : tobrin::test::epubEntries(frame))
        parts.append({name, data, name != u"mimetype"_s});
    // The second archive holds nothing but its mimetype, so its title has to come from the file
    // name.
    const QList<std::pair<QString, QByteArray>> files = {
        {folder.filePath(u"plates.epub"_s), tobrin::test::makeZip(parts)},
        {folder.filePath(u"No Package.epub"_s),
         tobrin::test::makeStoredZip({{u"mimetype"_s, "application/epub+zip"_ba}})},
    };
    QStringList arguments = {u"--books"_s, u"5"_s};
    for (const auto &[path, bytes] : files) {
        // The file closes at the end of each round, so its bytes are on disk before the server
        // starts.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        arguments << u"--book"_s << path;
    }
    const auto address = start(arguments);
    ASSERT_TRUE(address);
    const QString token = signIn(*address, address->password);
    ASSERT_FALSE(token.isEmpty());
    const Answer page = send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/app/books"_s)), {}, token);
    ASSERT_EQ(page.status, 200);
    // Five generated books and the two given ones.
    EXPECT_EQ(QJsonDocument::fromJson(page.body).object().value(u"totalElements"_s).toInt(), 7);

    // In the order of the files, which the loop pairs by index: the generated books take ids 1 to
    // 5, so the given ones are 6 and 7.
    const struct {
        int id;
        QString title;
        QStringList authors;
    } expected[] = {{6, u"Ten Plates & a Caption"_s, {u"Iris Lane"_s, u"Tom Reed"_s}}, {7, u"No Package"_s, {}}};
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        const Answer book =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/app/books/%1"_s.arg(expected[i].id))), {}, token);
        ASSERT_EQ(book.status, 200);
        const QJsonObject record = QJsonDocument::fromJson(book.body).object();
        EXPECT_EQ(record.value(u"title"_s).toString(), expected[i].title);
        // A missing list of authors reads as an empty one, which is what the book without a
        // package expects.
        EXPECT_EQ(record.value(u"authors"_s).toVariant().toStringList(), expected[i].authors);
        EXPECT_EQ(record.value(u"primaryFileType"_s).toString(), u"EPUB"_s);
        const Answer content =
            send("GET"_ba, address->url.resolved(QUrl(u"/api/v1/books/%1/content"_s.arg(expected[i].id))), {}, token);
        EXPECT_EQ(content.status, 200);
        // Compared inside EXPECT_TRUE so that a failure does not print two whole archives.
        EXPECT_TRUE(content.body == files[i].second);
    }
}

// Each round starts a server of its own and must see it end before the next start() replaces it.
TEST_F(DemoServerTest, StopsCleanlyOnEitherStopSignalWithAFreshPasswordEachRun)
{
    QStringList passwords;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const auto address = start({u"--books"_s, u"5"_s});
        ASSERT_TRUE(address);
        // No password was given, so the program makes one of 14 characters.
        EXPECT_EQ(address->password.size(), 14);
        passwords.append(address->password);
        ASSERT_EQ(::kill(pid_t(m_process->processId()), signal), 0);
        ASSERT_TRUE(m_process->waitForFinished(20000));
        // A process that a signal kills counts as a crash exit. A normal exit with code 0 shows
        // that the program caught the signal and ended by itself.
        EXPECT_EQ(m_process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_process->exitCode(), 0);
    }
    // Both entries exist here, since a failed ASSERT in the loop would have ended the test.
    EXPECT_NE(passwords[0], passwords[1]);
}

TEST_F(DemoServerTest, RefusesArgumentsItCannotHonour)
{
    // A port above 65535, a library just outside 1 to 5000 on either side, a password that would
    // break the space-separated address line or is empty, a rounding too large or not a number,
    // and a book that is missing or is a folder.
    const QStringList cases[] = {
        {u"--port"_s, u"70000"_s},         {u"--books"_s, u"0"_s},
        {u"--password"_s, u"two words"_s}, {u"--password"_s, u""_s},
        {u"--round-progress"_s, u"7"_s},   {u"--round-progress"_s, u"two"_s},
        {u"--books"_s, u"5001"_s},         {u"--book"_s, u"/nonexistent/book.epub"_s},
        {u"--book"_s, u"/tmp"_s},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        // Run without start(), which waits for an address line that must not come. Had the server
        // accepted the arguments it would go on running, and the wait for its end would fail.
        QProcess process;
        process.start(QStringLiteral(TOBRIN_DEMO_SERVER), arguments);
        ASSERT_TRUE(process.waitForFinished(20000));
        // Refused arguments give 2, which tells them from the 0 of a normal stop or of --help.
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

// The help says how large a library it makes, and each option is there.
TEST(DemoServerHelp, SaysTheLargestLibraryAndEveryOption)
{
    QProcess process;
    process.start(QStringLiteral(TOBRIN_DEMO_SERVER), {u"--help"_s});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    // The same limits that the refused cases of 0 and 5001 books lie just outside.
    EXPECT_TRUE(help.contains(u"from 1 to 5000"_s)) << help.toStdString();
    for (const QString &option : {u"--port"_s, u"--password"_s, u"--books"_s, u"--round-progress"_s, u"--long-books"_s,
                                  u"--long-chapter"_s, u"--log-progress"_s, u"--refuse-koreader-sync"_s})
        EXPECT_TRUE(help.contains(option)) << option.toStdString();
}
