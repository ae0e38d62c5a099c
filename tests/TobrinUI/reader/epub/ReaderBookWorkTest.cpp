#include "reader/epub/ReaderBookWork.h"

#include "reader/epub/EpubZipReader.h"
#include "reader/epub/ReaderWorkspace.h"
#include "support/Cancellation.h"

#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/ZipTesting.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace Qt::StringLiterals;
using Bytes = std::shared_ptr<const EpubEntryBytes>;

constexpr qint64 mebibyte = 1024 * 1024;

class ReaderBookWorkTest : public test::TempFolderTest {
protected:
    // Writes the book's copy into the work folder and measures its entries where their data lie.
    void writeBook(const QList<test::ZipPart> &parts)
    {
        QDir().mkpath(root());
        QFile file(QDir(root()).filePath(ReaderWorkspace::bookName()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(test::makeZip(parts));
        file.close();
        EpubZipReader zip(file.fileName());
        ASSERT_TRUE(zip.entries().has_value());
        for (const EpubZipReader::Entry &entry : *zip.entries()) {
            const std::optional<qint64> start = zip.dataStart(entry);
            ASSERT_TRUE(start.has_value());
            entries.insert(entry.name,
                           EpubMeasuredEntry{entry.name, entry.method, *start, zip.dataEnd(entry, *start),
                                             qint64(entry.size), false});
        }
    }

    QString root() const { return pathIn(u"Reader/1"_s); }

    static QByteArray read(const Bytes &bytes)
    {
        QObject owner;
        QIODevice *device = bytes ? bytes->open(&owner) : nullptr;
        return device ? device->readAll() : QByteArray();
    }

    QStringList spillFolders() const
    {
        return QDir(root()).entryList({u".entries-*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Small budgets, so that a few MiB already go to files.
    const ReaderBookWork::Limits limits{1 * mebibyte, 2 * mebibyte, 2};
    QHash<QString, EpubMeasuredEntry> entries;
};

// However many requests ask for an entry at once, it is unpacked once and they all get its
// bytes; a later request gets them too, with nothing unpacked again. A large entry is kept in a
// file of the work folder, which goes with the book's work.
TEST_F(ReaderBookWorkTest, EachEntryIsUnpackedOnceForAllItsRequestsAndKeptWhileTheBookIsOpen)
{
    const QByteArray style = "p { margin: 0 }\n";
    ASSERT_NO_FATAL_FAILURE(writeBook(
        {test::ZipPart(u"OEBPS/big.png"_s, {}, true, 3 * mebibyte), test::ZipPart(u"OEBPS/style.css"_s, style, true)}));
    {
        ReaderBookWork work(root(), limits);
        std::vector<QCoro::Task<Bytes>> big;
        std::vector<QCoro::Task<Bytes>> small;
        for (int request = 0; request < 16; ++request) {
            big.push_back(work.entry(entries.value(u"OEBPS/big.png"_s)));
            small.push_back(work.entry(entries.value(u"OEBPS/style.css"_s)));
        }
        EXPECT_EQ(work.unpackings(), 2);
        std::vector<Bytes> bigBytes;
        std::vector<Bytes> smallBytes;
        for (auto &task : big)
            bigBytes.push_back(test::runTask(std::move(task)));
        for (auto &task : small)
            smallBytes.push_back(test::runTask(std::move(task)));
        ASSERT_NE(bigBytes.front(), nullptr);
        ASSERT_NE(smallBytes.front(), nullptr);
        for (const Bytes &bytes : bigBytes)
            EXPECT_EQ(bytes, bigBytes.front());
        for (const Bytes &bytes : smallBytes)
            EXPECT_EQ(bytes, smallBytes.front());

        EXPECT_FALSE(bigBytes.front()->file.isEmpty()) << "kept in a file";
        EXPECT_TRUE(bigBytes.front()->file.startsWith(root() + u"/.entries-"_s));
        EXPECT_EQ(read(bigBytes.front()), QByteArray(3 * mebibyte, '\0'));
        EXPECT_TRUE(smallBytes.front()->file.isEmpty()) << "kept in memory";
        EXPECT_EQ(read(smallBytes.front()), style);

        EXPECT_EQ(test::runTask(work.entry(entries.value(u"OEBPS/big.png"_s))), bigBytes.front());
        EXPECT_EQ(work.unpackings(), 2);
        EXPECT_EQ(spillFolders().size(), 1);
    }
    EXPECT_TRUE(spillFolders().isEmpty());
}

// Closing the book stops the entry being unpacked: its requests end as cancelled, nothing of
// it runs once the close returns, later requests unpack nothing and its files are gone.
TEST_F(ReaderBookWorkTest, ClosingTheBookStopsItsWorkAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(writeBook({test::ZipPart(u"OEBPS/huge.png"_s, {}, true, 256 * mebibyte),
                                       test::ZipPart(u"OEBPS/style.css"_s, "p {}", true)}));
    {
        ReaderBookWork work(root(), limits);
        QCoro::Task<Bytes> pending = work.entry(entries.value(u"OEBPS/huge.png"_s));
        work.stop();
        EXPECT_EQ(work.pool()->activeThreadCount(), 0);
        EXPECT_THROW(test::runTask(std::move(pending)), CancellationError);
        EXPECT_THROW(test::runTask(work.entry(entries.value(u"OEBPS/style.css"_s))), CancellationError);
    }
    EXPECT_TRUE(spillFolders().isEmpty());
}

// The book's work is one for every reader of the book while any holds it.
TEST_F(ReaderBookWorkTest, ReadersOfOneBookShareItsWorkUntilTheLastLetsGo)
{
    ReaderWorkspace workspace(paths());
    std::shared_ptr<ReaderBookWork> first = workspace.openBook(1);
    EXPECT_EQ(workspace.openBook(1), first);
    EXPECT_EQ(workspace.openedBook(1), first);
    EXPECT_NE(workspace.openBook(2), first);
    EXPECT_EQ(workspace.openedBook(2), nullptr) << "no reader held it";
    const std::weak_ptr<ReaderBookWork> held = first;
    first.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(workspace.openedBook(1), nullptr);
}

} // namespace
} // namespace tobrin
