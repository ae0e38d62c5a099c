#include "reader/epub/ReaderSchemeHandler.h"

#include "support/TempFolderTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

class ReaderSchemeHandlerTest : public test::TempFolderTest {
protected:
    ReaderSchemeHandlerTest()
        : handler([this](qint64 id) { return pathIn(QStringLiteral("Reader/") + QString::number(id)); })
    {
        for (const char *name : {"Reader/1/reader.html", "Reader/1/book.epub", "Reader/1/.stamp",
                                 "Reader/1/fonts/a.ttf", "Reader/2/book.epub", "Reader/outside.txt"}) {
            QDir().mkpath(QFileInfo(pathIn(QLatin1String(name))).absolutePath());
            QFile file(pathIn(QLatin1String(name)));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        QFile::link(pathIn(QStringLiteral("Reader/outside.txt")), pathIn(QStringLiteral("Reader/1/out.txt")));
        QFile::link(pathIn(QStringLiteral("Reader/1/book.epub")), pathIn(QStringLiteral("Reader/1/in.epub")));
        QFile::link(pathIn(QStringLiteral("Reader")), pathIn(QStringLiteral("Reader/1/up")));
    }

    ReaderSchemeHandler handler;
};

TEST_F(ReaderSchemeHandlerTest, ServesOnlyRegularFilesInsideTheBooksOwnFolder)
{
    const QUrl own(QStringLiteral("tobrin-reader://book-1"));
    struct Case {
        QByteArray method;
        QString url;
        QUrl initiator;
        std::optional<QString> file; // relative to the temporary folder
    };
    auto url = [](const char *text) { return QString::fromLatin1(text); };
    const std::vector<Case> cases = {
        {"GET", url("tobrin-reader://book-1/reader.html?cfi=x"), QUrl(), QStringLiteral("Reader/1/reader.html")},
        {"GET", url("tobrin-reader://book-1/book.epub"), own, QStringLiteral("Reader/1/book.epub")},
        {"GET", url("tobrin-reader://book-1/fonts/a.ttf"), own, QStringLiteral("Reader/1/fonts/a.ttf")},
        {"GET", url("tobrin-reader://book-1/in.epub"), own, QStringLiteral("Reader/1/book.epub")},
        {"GET", url("tobrin-reader://book-1/book.epub"), QUrl(), std::nullopt}, // only the page without initiator
        {"POST", url("tobrin-reader://book-1/book.epub"), own, std::nullopt},
        {"HEAD", url("tobrin-reader://book-1/book.epub"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/.stamp"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/../outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/fonts/../../outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/%2e%2e/outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/out.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/up/outside.txt"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/fonts"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-1/missing.js"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-2/book.epub"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-2/book.epub"), QUrl(QStringLiteral("tobrin-reader://book-2")),
         QStringLiteral("Reader/2/book.epub")},
        {"GET", url("tobrin-reader://book-1/book.epub"), QUrl(QStringLiteral("https://1")), std::nullopt},
        {"GET", url("tobrin-reader://1/book.epub"), own, std::nullopt},
        {"GET", url("tobrin-reader://book-01/book.epub"), own, std::nullopt},
        {"GET", url("file:///etc/hostname"), own, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.url.toStdString() + " from " +
                     c.initiator.toString().toStdString());
        const std::optional<QString> resolved = handler.resolve(c.method, QUrl(c.url), c.initiator);
        if (c.file)
            EXPECT_EQ(resolved, QFileInfo(pathIn(*c.file)).canonicalFilePath());
        else
            EXPECT_EQ(resolved, std::nullopt);
    }
}

} // namespace
} // namespace tobrin
