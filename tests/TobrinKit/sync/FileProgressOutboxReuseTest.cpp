// An outbox object skips decoding a file it has already read or written while the file holds
// the same bytes, and encodes again only the records that changed. These tests make sure that
// what it remembers never stands in for what the file says.

#include "sync/FileProgressOutbox.h"

#include "OutboxTesting.h"
#include "support/AtomicFile.h"
#include "support/TempFolderTest.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

using Status = ProgressOutboxEntry::Status;

namespace {

class FileProgressOutboxReuseTest : public test::TempFolderTest {
protected:
    QString outboxFolder() const { return pathIn(QStringLiteral("outbox")); }
    QString filePath() const { return outboxFolder() + QStringLiteral("/queue-v1.json"); }

    FileProgressOutbox makeOutbox(FileProgressOutbox::AtomicWriter writer = {}) const
    {
        return FileProgressOutbox(outboxFolder(), std::move(writer), m_clock);
    }

    QByteArray fileBytes() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static std::vector<qint64> booksOf(const std::vector<ProgressOutboxEntry> &entries)
    {
        std::vector<qint64> books;
        for (const ProgressOutboxEntry &entry : entries)
            books.push_back(entry.key.bookID);
        return books;
    }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(1000);
};

} // namespace

TEST_F(FileProgressOutboxReuseTest, AChangeByAnotherWriterIsSeenEvenWhenTheFileKeepsItsSize)
{
    FileProgressOutbox first = makeOutbox();
    FileProgressOutbox second = makeOutbox();
    first.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 10);
    EXPECT_EQ(booksOf(first.entries()), std::vector<qint64>{1});

    const ProgressOutboxEntry two = second.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 20);
    ASSERT_TRUE(second.mark(outboxKey(2), two.revision, ProgressOutboxMark::blocked(QStringLiteral("gone"), 30)));
    const std::vector<ProgressOutboxEntry> seen = first.entries();
    EXPECT_EQ(booksOf(seen), (std::vector<qint64>{1, 2}));
    EXPECT_EQ(seen.back().status, Status::permanentBlocked);

    // The first object's next write builds on the second's, not on what it read before.
    first.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(), 40);
    EXPECT_EQ(booksOf(makeOutbox().entries()), (std::vector<qint64>{1, 2, 3}));

    // An edit that keeps the size and the rest of the file: the schema number, one digit.
    QByteArray edited = fileBytes();
    const qsizetype schema = edited.indexOf("\"schema\":1");
    ASSERT_GE(schema, 0);
    edited[schema + 9] = '2';
    writeFileAtomically(filePath(), edited);
    EXPECT_EQ(thrownBy([&] { first.entries(); }), QStringLiteral("unsupportedSchema(2)"));
}

TEST_F(FileProgressOutboxReuseTest, EveryChangedRecordIsWrittenAsTheFileWouldBeWrittenAfresh)
{
    FileProgressOutbox outbox = makeOutbox();
    std::vector<ProgressOutboxEntry> queued;
    for (qint64 book = 1; book <= 4; ++book)
        queued.push_back(outbox.enqueue(outboxKey(book), payloadFor(book), pdfMetadata(0.1 * double(book)), 10));

    // Changes in place (same revision), moves between the lists, a new revision of a key.
    ASSERT_TRUE(outbox.mark(outboxKey(1), queued[0].revision,
                            ProgressOutboxMark{.status = Status::conflict,
                                               .reason = QStringLiteral("remote"),
                                               .nextAttemptAt = 99.0,
                                               .remoteConflict = remoteAt(0.9),
                                               .now = 20}));
    ASSERT_TRUE(outbox.mark(outboxKey(1), queued[0].revision, ProgressOutboxMark::keepLocal(25)));
    ASSERT_TRUE(outbox.acknowledge(outboxKey(2), queued[1].revision));
    ASSERT_TRUE(
        outbox.mark(outboxKey(3), queued[2].revision, ProgressOutboxMark::conflict(std::nullopt, remoteAt(0.5), 30)));
    ASSERT_TRUE(outbox.discardConflict(outboxKey(3), queued[2].revision, 35));
    outbox.enqueue(outboxKey(4), payloadFor(4), pdfMetadata(0.75), 40);
    ASSERT_TRUE(outbox.mark(outboxKey(4), outbox.entries().back().revision,
                            ProgressOutboxMark::retry(QStringLiteral("later"), 50.0, 45)));

    // A fresh object, which has remembered nothing, reads what the writer reads.
    FileProgressOutbox fresh = makeOutbox();
    EXPECT_EQ(fresh.entries(), outbox.entries());
    EXPECT_EQ(fresh.resolutions(), outbox.resolutions());
    EXPECT_EQ(fresh.acknowledgedEntries(), outbox.acknowledgedEntries());
    const std::vector<ProgressOutboxEntry> entries = fresh.entries();
    ASSERT_EQ(booksOf(entries), (std::vector<qint64>{1, 4}));
    EXPECT_EQ(entries[0].retryCount, 2u);
    EXPECT_EQ(entries[0].remoteConflict, std::nullopt);
    EXPECT_EQ(entries[1].reason, QStringLiteral("later"));
    EXPECT_EQ(entries[1].metadata.fraction, 0.75);
    EXPECT_EQ(fresh.resolutions().size(), 2u);
    EXPECT_EQ(booksOf(fresh.acknowledgedEntries()), std::vector<qint64>{2});

    // The bytes are those of the document written in one piece: compact, keys in order.
    const QByteArray bytes = fileBytes();
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
    ASSERT_TRUE(parsed.isObject());
    EXPECT_EQ(parsed.toJson(QJsonDocument::Compact), bytes);
}

TEST_F(FileProgressOutboxReuseTest, AFailedWriteIsNotTakenForTheFile)
{
    int writes = 0;
    FileProgressOutbox outbox = makeOutbox([&writes](const QByteArray &data, const QString &path) {
        if (++writes == 2)
            throw FileWriteError(QStringLiteral("No space left on device"));
        writeFileAtomically(path, data);
    });
    const ProgressOutboxEntry one = outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 10);
    EXPECT_THROW(outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 20), FileWriteError);
    EXPECT_EQ(booksOf(outbox.entries()), std::vector<qint64>{1});

    // A change that fails the same way is not remembered either.
    writes = 1;
    EXPECT_THROW(outbox.mark(outboxKey(1), one.revision, ProgressOutboxMark::blocked(std::nullopt, 30)),
                 FileWriteError);
    EXPECT_EQ(outbox.entries().front().status, Status::pending);
    EXPECT_EQ(outbox.entries().front().retryCount, 0u);

    outbox.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(), 40);
    EXPECT_EQ(booksOf(makeOutbox().entries()), (std::vector<qint64>{1, 3}));
}
