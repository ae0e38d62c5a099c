/*
 * Checks how ReaderWorkspace fills a book's cache folder with the page's resources, a copy of the
 * book, its stamp and its measured entries, and what a later preparation leaves alone or does
 * again. The fixture writes a book with a fixed modification time, since stamps are made of size
 * and time. Tests prepare once, change one thing, prepare again and compare contents, or the
 * identities that snapshot collects, which also reveal a rewrite with equal bytes. The last test
 * needs no folder: it checks the page address built from session and settings.
 */
#include "reader/epub/ReaderWorkspace.h"

#include "reader/epub/EpubArchiveCheck.h"

#include "model/BookLibraryError.h"
#include "model/TobrinTrace.h"
#include "reader/ReaderSettings.h"
#include "support/PreferenceStore.h"

#include "support/FakeBookBytes.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace tobrin {
namespace {

using test::runTask;

// Replaces the file's content and gives it an exact modification time, which makes its stamp
// predictable. A failed ASSERT_TRUE leaves this function only, so the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes, qint64 modifiedMs)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.flush(); // else closing writes the buffer after the time is set
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What changes when a file is written, replaced or has its time set: its inode and its status
// change time (which no one can set back).
struct FileIdentity {
    quint64 inode = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

// Maps the names of the files directly in the folder to their identities. Without QDir::Hidden the
// listing would leave out .stamp. A file whose stat fails is missing from the map.
std::map<QString, FileIdentity> snapshot(const QString &folder)
{
    std::map<QString, FileIdentity> files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        struct stat status { };
        // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2'000'000'005. The
        // cast comes before the multiplication, so it is done in 64 bits, where present-day times
        // of about 1.7e18 fit.
        if (::stat(QFile::encodeName(info.filePath()).constData(), &status) == 0)
            files[info.fileName()] = {quint64(status.st_ino),
                                      qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
    }
    return files;
}

// Keeps the names of begun trace intervals and ignores their ends. The lock covers calls to begin
// from several threads; names is read without it, after the preparation has finished.
class RecordingSink : public TraceSink {
public:
    void begin(const char *name, quint64) override
    {
        std::lock_guard lock(m_mutex);
        names.push_back(name);
    }
    void end(const char *, quint64) override { }
    std::vector<std::string> names;

private:
    std::mutex m_mutex;
};

class ReaderWorkspaceTest : public test::TempFolderTest {
protected:
    ReaderWorkspaceTest()
        : m_store(std::make_shared<MemoryPreferenceStore>())
        , m_settings(m_store, ReaderTheme::automatic)
    {
        m_session.bookID = 42;
        m_session.title = QStringLiteral("Book");
        m_session.fileURL = QUrl::fromLocalFile(pathIn(QStringLiteral("downloads/book.epub")));
        m_session.format = ReaderFormat::epub;
        // The time has half a second in it, so the book's stamp ends in 1700000000.5 and a copy
        // that kept whole seconds only would not match it.
        writeFile(m_session.fileURL.toLocalFile(), test::makeEpub(QStringLiteral("id"), QStringLiteral("Book"), {}),
                  1'700'000'000'500);
    }

    // Waits for the preparation to finish. An error it ends with is thrown from here, which the
    // test without a page relies on.
    ReaderWorkspace::Prepared prepare(ReaderWorkspace &workspace)
    {
        return runTask(workspace.prepare(m_session, m_settings, false));
    }

    QString work(const QString &name) const
    {
        return QDir(paths().cachePath(QStringLiteral("com.morvex.tobrin/Reader/42"))).filePath(name);
    }

    std::shared_ptr<MemoryPreferenceStore> m_store;
    ReaderSettings m_settings;
    ReaderSession m_session;
};

TEST_F(ReaderWorkspaceTest, FirstOpeningFillsTheFolderAndAReopenWritesNothing)
{
    ReaderWorkspace workspace(paths());
    auto sink = std::make_shared<RecordingSink>();
    // The sink and the environment variable apply to the whole process, so both are put back
    // before the first expectation; an ASSERT that ends the test early cannot leave them to the
    // next one.
    const auto previousSink = TobrinTrace::setSink(sink);
    qputenv("TOBRIN_INSTRUMENTS", "1");
    const ReaderWorkspace::Prepared first = prepare(workspace);
    qunsetenv("TOBRIN_INSTRUMENTS");
    TobrinTrace::setSink(previousSink);

    EXPECT_EQ(sink->names, std::vector<std::string>{"EPUB.prepare"});
    EXPECT_EQ(first.root, paths().cachePath(QStringLiteral("com.morvex.tobrin/Reader/42")));
    EXPECT_EQ(first.index.scheme(), QStringLiteral("tobrin-reader"));
    EXPECT_EQ(first.index.host(), QStringLiteral("book-42"));
    EXPECT_EQ(first.index.path(), QStringLiteral("/reader.html"));
    const QList<ReaderWorkspace::Resource> resources = ReaderWorkspace::bundledResources();
    QStringList names;
    for (const ReaderWorkspace::Resource &resource : resources) {
        SCOPED_TRACE(resource.name.toStdString());
        names << resource.name;
        // A file that cannot be read counts as empty, so two missing files would compare equal
        // without this check.
        EXPECT_FALSE(readFile(work(resource.name)).isEmpty());
        EXPECT_EQ(readFile(work(resource.name)), readFile(resource.source));
    }
    EXPECT_EQ(
        names,
        (QStringList{QStringLiteral("reader.html"), QStringLiteral("reader.js"), QStringLiteral("reader-bridge.js"),
                     QStringLiteral("reader-sheets.js"), QStringLiteral("reader-sections.js"),
                     QStringLiteral("reader-locations.js"), QStringLiteral("reader-screens.js"),
                     QStringLiteral("reader-places.js"), QStringLiteral("reader-page.js"),
                     QStringLiteral("reader-links.js"), QStringLiteral("reader-placing.js"),
                     QStringLiteral("reader-reports.js"), QStringLiteral("reader-moves.js"),
                     QStringLiteral("epub.min.js"), QStringLiteral("qwebchannel.js")}));
    EXPECT_EQ(readFile(work(QStringLiteral("book.epub"))), readFile(m_session.fileURL.toLocalFile()));
    EXPECT_EQ(QString::fromUtf8(readFile(work(QStringLiteral(".stamp")))),
              ReaderWorkspace::fileStamp(m_session.fileURL.toLocalFile()));
    // The copy has the stamp of the original, so copying has to carry over the modification time
    // as well as the bytes.
    EXPECT_EQ(ReaderWorkspace::fileStamp(work(QStringLiteral("book.epub"))),
              ReaderWorkspace::fileStamp(m_session.fileURL.toLocalFile()));
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("locations.json"))));
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("book.epub.part"))));
    // The entries the page will be served, as the check measured them.
    const auto measured = measuredEntriesFromJson(readFile(work(QStringLiteral("entries.json"))));
    ASSERT_TRUE(measured.has_value());
    QStringList measuredNames;
    for (const EpubMeasuredEntry &entry : *measured)
        measuredNames << entry.name;
    EXPECT_TRUE(measuredNames.contains(QStringLiteral("META-INF/container.xml")))
        << measuredNames.join(u' ').toStdString();

    writeFile(work(QStringLiteral("locations.json")), "[\"epubcfi(/6/2)\"]", 1'700'000'000'000);
    const auto before = snapshot(first.root);
    // Change times come from a clock that advances in steps of some milliseconds. Without the
    // pause, a file rewritten in place could show the same time as before and pass as untouched.
    QThread::msleep(20);
    EXPECT_EQ(prepare(workspace), first);
    EXPECT_EQ(snapshot(first.root), before);
}

TEST_F(ReaderWorkspaceTest, AChangedBookIsCopiedAgainAndLosesItsLocationMap)
{
    ReaderWorkspace workspace(paths());
    prepare(workspace);
    writeFile(work(QStringLiteral("locations.json")), "[]", 1'700'000'000'000);
    const QByteArray newer = test::makeEpub(QStringLiteral("id"), QStringLiteral("Book"), {}, 5);
    writeFile(m_session.fileURL.toLocalFile(), newer, 1'700'000'100'000);

    // Size and time no longer match the stored stamp. The map belongs to the former content, so it
    // goes, and the new stamp shows 1'700'000'100'000 ms as 1700000100.0.
    prepare(workspace);
    EXPECT_EQ(readFile(work(QStringLiteral("book.epub"))), newer);
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("locations.json"))));
    EXPECT_EQ(QString::fromUtf8(readFile(work(QStringLiteral(".stamp")))),
              QString::number(newer.size()) + QStringLiteral("-1700000100.0"));
}

TEST_F(ReaderWorkspaceTest, ADeletedCopyUnderAMatchingStampIsCopiedAgainAndKeepsItsMap)
{
    ReaderWorkspace workspace(paths());
    prepare(workspace);
    writeFile(work(QStringLiteral("locations.json")), "[]", 1'700'000'000'000);
    QFile::remove(work(QStringLiteral("book.epub")));
    const auto stampBefore = snapshot(work(QString()))[QStringLiteral(".stamp")];
    QThread::msleep(20);

    // The original is unchanged, so its stamp still matches and the missing copy alone must cause
    // the copying. The map still fits the content and stays, and .stamp is not even rewritten.
    prepare(workspace);
    EXPECT_EQ(readFile(work(QStringLiteral("book.epub"))), readFile(m_session.fileURL.toLocalFile()));
    EXPECT_EQ(readFile(work(QStringLiteral("locations.json"))), "[]");
    EXPECT_EQ(snapshot(work(QString()))[QStringLiteral(".stamp")], stampBefore);
}

// A book measured before its documents were weighed is measured again, so that a document the
// page cannot lay out is known as one however long ago the book was first opened.
TEST_F(ReaderWorkspaceTest, ABookMeasuredBeforeDocumentsWereWeighedIsMeasuredAgain)
{
    ReaderWorkspace workspace(paths());
    prepare(workspace);
    const QByteArray measured = readFile(work(QStringLiteral("entries.json")));
    ASSERT_TRUE(measuredEntriesWeighed(measured));
    // The entries are kept as they are and whatever else the file holds is dropped, which must be
    // enough for the list to count as unweighed. Book and stamp stay the same, so nothing else
    // asks for a new measurement.
    const QByteArray unweighed = "{\"entries\":" +
        QJsonDocument(QJsonDocument::fromJson(measured).object().value(QStringLiteral("entries")).toArray())
            .toJson(QJsonDocument::Compact) +
        "}";
    writeFile(work(QStringLiteral("entries.json")), unweighed, 1'700'000'000'000);

    prepare(workspace);
    EXPECT_EQ(readFile(work(QStringLiteral("entries.json"))), measured);
}

TEST_F(ReaderWorkspaceTest, OnlyAResourceThatChangedIsReplaced)
{
    const QString sources = pathIn(QStringLiteral("resources"));
    writeFile(sources + QStringLiteral("/reader.html"), "<html></html>", 1'600'000'000'000);
    writeFile(sources + QStringLiteral("/epub.min.js"), "// epub", 1'600'000'000'000);
    // The second argument takes the place of the bundled resources, so the test can change their
    // sources.
    ReaderWorkspace workspace(paths(),
                              {{QStringLiteral("reader.html"), sources + QStringLiteral("/reader.html")},
                               {QStringLiteral("epub.min.js"), sources + QStringLiteral("/epub.min.js")}});
    const QString root = prepare(workspace).root;
    const auto before = snapshot(root);
    writeFile(sources + QStringLiteral("/epub.min.js"), "// epub, next", 1'600'000'500'000);
    QThread::msleep(20);

    prepare(workspace);
    const auto after = snapshot(root);
    // The source of epub.min.js went from 7 bytes to 13 and became 500 seconds newer, so its stamp
    // is now 13-1600000500.0. The other files keep inode and change time, which rules out a
    // rewrite with equal bytes.
    EXPECT_EQ(after.at(QStringLiteral("reader.html")), before.at(QStringLiteral("reader.html")));
    EXPECT_EQ(after.at(QStringLiteral("book.epub")), before.at(QStringLiteral("book.epub")));
    EXPECT_NE(after.at(QStringLiteral("epub.min.js")), before.at(QStringLiteral("epub.min.js")));
    EXPECT_EQ(readFile(work(QStringLiteral("epub.min.js"))), "// epub, next");
    EXPECT_EQ(ReaderWorkspace::fileStamp(work(QStringLiteral("epub.min.js"))), QStringLiteral("13-1600000500.0"));
}

TEST_F(ReaderWorkspaceTest, WithoutThePageNothingIsPrepared)
{
    ReaderWorkspace workspace(paths(), {{QStringLiteral("reader.html"), pathIn(QStringLiteral("absent.html"))}});
    try {
        prepare(workspace);
        FAIL() << "prepared without a page";
    } catch (const BookLibraryError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Could not save the book on this device. The EPUB reader resources are missing."));
    }
    // The book itself could be read, yet a failed preparation leaves no copy of it in the folder.
    EXPECT_FALSE(QFile::exists(work(QStringLiteral("book.epub"))));
}

TEST_F(ReaderWorkspaceTest, FileStamps)
{
    // A stamp is the size, a dash and the time in seconds: 12'500 ms gives 12.5, and 12'000 ms
    // gives 12.0, with its decimal kept. A missing file gives zeros, not an error.
    writeFile(pathIn(QStringLiteral("half")), QByteArray(512, 'x'), 12'500);
    writeFile(pathIn(QStringLiteral("whole")), QByteArray(512, 'x'), 12'000);
    EXPECT_EQ(ReaderWorkspace::fileStamp(pathIn(QStringLiteral("half"))), QStringLiteral("512-12.5"));
    EXPECT_EQ(ReaderWorkspace::fileStamp(pathIn(QStringLiteral("whole"))), QStringLiteral("512-12.0"));
    EXPECT_EQ(ReaderWorkspace::fileStamp(pathIn(QStringLiteral("missing"))), QStringLiteral("0-0.0"));
}

TEST(ReaderWorkspaceQueryTest, CarriesStartAndTypographyInOrderFullyEncoded)
{
    struct Case {
        const char *name;
        std::optional<QString> cfi;
        std::optional<double> percent;
        ReaderTheme theme;
        bool dark;
        ReaderTypeface typeface;
        ReaderMargins margins;
        double fontScale;
        QString query;
    };
    const QString tail = QStringLiteral("&plat=linux");
    // A start that says nothing is left out: an empty CFI and 0.0 in the first row, an infinite
    // percent in the last. Automatic turns dark with the dark flag, while sepia keeps its own
    // colours in spite of it. The margins give 0, 28 or 56, and ps is 1 for the publisher's
    // typeface only. In the last row + & = # and % must be escaped, or they would split or end the
    // value.
    const std::vector<Case> cases = {
        {"no start", QString(), 0.0, ReaderTheme::automatic, false, ReaderTypeface::publisher, ReaderMargins::normal,
         1.0, QStringLiteral("page=%23f5f3ef&ink=%232a2724&fs=1.0&m=28&lh=1.6&ps=1&tf=publisher") + tail},
        {"automatic when dark", std::nullopt, std::nullopt, ReaderTheme::automatic, true, ReaderTypeface::sans,
         ReaderMargins::narrow, 1.2,
         QStringLiteral("theme=dark&page=%23000000&ink=%23d8d8d8&fs=1.2&m=0&lh=1.6&ps=0&tf=sans") + tail},
        {"start position", QStringLiteral("epubcfi(/6/4[c1]!/4/2,/1:0)"), 0.25, ReaderTheme::sepia, true,
         ReaderTypeface::serif, ReaderMargins::wide, 0.5,
         QStringLiteral(
             "cfi=epubcfi%28%2F6%2F4%5Bc1%5D%21%2F4%2F2%2C%2F1%3A0%29&percent=0.25&page=%23f3ead8&ink=%234a3f2f&"
             "fs=0.5&m=56&lh=1.6&ps=0&tf=serif") +
             tail},
        {"odd characters", QStringLiteral("a+b&c=d #e%"), std::numeric_limits<double>::infinity(), ReaderTheme::black,
         false, ReaderTypeface::publisher, ReaderMargins::normal, 2.0,
         QStringLiteral("cfi=a%2Bb%26c%3Dd%20%23e%25&theme=dark&page=%23000000&ink=%23d8d8d8&fs=2.0&m=28&lh=1.6&ps=1&"
                        "tf=publisher") +
             tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, so that no setting carries over from the row before.
        auto store = std::make_shared<MemoryPreferenceStore>();
        ReaderSettings settings(store, c.theme);
        settings.setTypeface(c.typeface);
        settings.setMargins(c.margins);
        settings.setFontScale(c.fontScale);
        ReaderSession session;
        session.bookID = 7;
        session.startCFI = c.cfi;
        session.startPercent = c.percent;
        const QUrl url = ReaderWorkspace::pageUrl(7, ReaderWorkspace::pageQuery(session, settings, c.dark));
        // The default form of query() may decode some escapes; the fully encoded one shows what
        // the address really carries.
        EXPECT_EQ(url.query(QUrl::FullyEncoded), c.query);
        EXPECT_EQ(url.toString(QUrl::RemoveQuery), QStringLiteral("tobrin-reader://book-7/reader.html"));
    }
}

} // namespace
} // namespace tobrin
