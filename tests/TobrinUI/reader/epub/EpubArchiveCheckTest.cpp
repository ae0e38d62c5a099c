#include "reader/epub/EpubArchiveCheck.h"

#include "support/TempFolderTest.h"
#include "support/ZipTesting.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace Qt::StringLiterals;

class EpubArchiveCheckTest : public test::TempFolderTest {
protected:
    QString write(const QByteArray &bytes)
    {
        const QString path = pathIn(u"book-%1.epub"_s.arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

private:
    int m_count = 0;
};

constexpr qint64 limit = 4 * 1024 * 1024;

TEST_F(EpubArchiveCheckTest, RefusesOnlyAnEntryThatUnpacksPastTheLimitWhateverItClaims)
{
    const test::ZipPart mimetype{u"mimetype"_s, "application/epub+zip"};
    const QByteArray chapter = QByteArray("<p>Words.</p>\n").repeated(2000);
    struct Case {
        const char *name;
        QList<test::ZipPart> parts;
        std::optional<QString> refusedEntry;
    };
    const QList<Case> cases = {
        {"stored and deflated entries within the limit",
         {mimetype,
          {u"OEBPS/a.xhtml"_s, chapter},
          {u"OEBPS/b.xhtml"_s, chapter, true},
          {u"OEBPS/zeros.bin"_s, {}, true, limit}},
         std::nullopt},
        {"an entry claiming a few bytes that inflates past the limit",
         {mimetype, {u"OEBPS/a.xhtml"_s, chapter, true}, {u"OEBPS/bomb.xhtml"_s, "<p>", true, limit + 1, 3}},
         u"OEBPS/bomb.xhtml"_s},
        {"an honest entry past the limit",
         {mimetype, {u"OEBPS/big.xhtml"_s, {}, true, 2 * limit}},
         u"OEBPS/big.xhtml"_s},
        {"damaged deflate data is the page's to skip",
         {mimetype,
          {u"OEBPS/a.xhtml"_s, chapter, true},
          {u"OEBPS/broken.xhtml"_s, chapter, true, 0, std::nullopt, QByteArray(64, '\xff')}},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> refusal = EpubArchiveCheck::refusal(write(test::makeZip(c.parts)), limit);
        ASSERT_EQ(refusal.has_value(), c.refusedEntry.has_value()) << refusal.value_or(QString()).toStdString();
        if (refusal) {
            EXPECT_EQ(*refusal,
                      u"This book can’t be opened: its file “%1” unpacks to more than 4 MB."_s.arg(*c.refusedEntry));
        }
    }
    // Not a zip at all, or no file: the page says what it cannot read.
    EXPECT_FALSE(EpubArchiveCheck::refusal(write("plain text, not a book")).has_value());
    EXPECT_FALSE(EpubArchiveCheck::refusal(pathIn(u"missing.epub"_s)).has_value());
}

} // namespace
} // namespace tobrin
