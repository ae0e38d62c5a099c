/*
 * Exercises one outbox object against the JSON file behind it: what an operation returns, what it
 * leaves on disk and what it refuses. A typical test queues an entry, passes the revision it gets
 * back to mark, acknowledge or discardConflict, and reads the outcome through the object or
 * straight from the file. That revision links the steps: marking keeps it valid, while queueing
 * the same key again makes it stale. Refusals are checked by comparing the file's bytes before and
 * after, so a refused operation must leave no trace on disk.
 */
#include "sync/FileProgressOutbox.h"

#include "OutboxTesting.h"
#include "support/AtomicFile.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace tobrin;
using namespace tobrin::testing;

using Status = ProgressOutboxEntry::Status;
using Decision = ProgressOutboxResolution::Decision;

namespace {

// The helpers reach the file without going through the outbox, so a test can compare the object's
// answers with the stored document and can plant states that calls alone would not reach, such as
// a counter at its limit.
class FileProgressOutboxTest : public test::TempFolderTest {
protected:
    // Names the folder without creating it; the tests on a missing file and on the first enqueue
    // depend on its being absent.
    QString outboxFolder() const { return pathIn(QStringLiteral("outbox")); }
    QString filePath() const { return outboxFolder() + QStringLiteral("/queue-v1.json"); }

    // Makes a further object on the same file and clock. A test hands in its own writer to make
    // the write step fail; the default passes an empty function, with which the object must still
    // produce a real file.
    FileProgressOutbox makeOutbox(FileProgressOutbox::AtomicWriter writer = {}) const
    {
        return FileProgressOutbox(outboxFolder(), std::move(writer), m_clock);
    }

    // A file that cannot be opened gives the same empty array as an empty file, so comparing bytes
    // before and after means something once a first write has succeeded.
    QByteArray fileBytes() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonObject document() const { return QJsonDocument::fromJson(fileBytes()).object(); }
    // Changes the file behind the outbox's back; m_outbox must then answer from the new bytes, not
    // from what it wrote earlier.
    void writeDocument(const QJsonObject &object) const
    {
        writeFileAtomically(filePath(), QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    QStringList damagedFiles() const
    {
        return QDir(outboxFolder()).entryList({QStringLiteral("queue-v1.json.damaged-*")}, QDir::Files, QDir::Name);
    }

    // Must stay above m_outbox: members are initialised in the order they are declared, and
    // makeOutbox() copies this pointer into the object it builds.
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(1000);
    FileProgressOutbox m_outbox = makeOutbox();
};

} // namespace

TEST_F(FileProgressOutboxTest, LocationAndAMissingFile)
{
    // With no folder given, the location comes from the paths object instead.
    const FileProgressOutbox standard(std::nullopt, {}, m_clock, paths());
    EXPECT_EQ(standard.fileURL(), paths().dataPath(QStringLiteral("Tobrin/progress-sync/outbox/queue-v1.json")));
    // The path is expected in its cleaned form: "outbox/../outbox/./" comes down to "outbox", so
    // two spellings of one folder give one file path.
    const FileProgressOutbox dotted(outboxFolder() + QStringLiteral("/../outbox/./"), {}, m_clock);
    EXPECT_EQ(dotted.fileURL(), filePath());

    // Reading a missing file answers an empty outbox and creates nothing.
    EXPECT_TRUE(m_outbox.entries().empty());
    EXPECT_TRUE(m_outbox.resolutions().empty());
    EXPECT_TRUE(m_outbox.acknowledgedEntries(kAccount).empty());
    // Checked after the three reads, so a folder made by one of them would show here.
    EXPECT_FALSE(QFileInfo::exists(outboxFolder()));
}

TEST_F(FileProgressOutboxTest, TheFirstEnqueueCreatesTheFolderAndTheFile)
{
    // m_outbox has already been constructed by now, so this also shows that construction creates
    // no folder.
    EXPECT_FALSE(QFileInfo::exists(outboxFolder()));
    const ProgressOutboxEntry entry = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 50);
    EXPECT_EQ(entry.revision.sequence(), 1u);
    EXPECT_EQ(entry.createdAt, 50);
    EXPECT_EQ(entry.updatedAt, 50);
    EXPECT_EQ(entry.status, Status::pending);
    EXPECT_EQ(entry.retryCount, 0u);
    EXPECT_EQ(entry.payload, payloadFor(7));

    const QJsonObject written = document();
    EXPECT_EQ(written[QStringLiteral("schema")].toInteger(), 1);
    EXPECT_EQ(written[QStringLiteral("lastSequence")].toInteger(), 1);
    // Lists with nothing in them are left out of the document, not written as empty arrays.
    EXPECT_FALSE(written.contains(QStringLiteral("resolutions")));
    EXPECT_FALSE(written.contains(QStringLiteral("acknowledgedLocalEntries")));
    EXPECT_EQ(m_outbox.entries(), std::vector{entry});
}

TEST_F(FileProgressOutboxTest, EnqueueingAKeyAgainMakesANewRevisionAndMovesItLast)
{
    const ProgressOutboxEntry first = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(0.2), 10);
    // Gives the entry a retry count, a waiting time, a reason and a remote candidate, so that the
    // second enqueue has something to keep or to reset.
    ASSERT_TRUE(m_outbox.mark(outboxKey(), first.revision,
                              ProgressOutboxMark{.status = Status::conflict,
                                                 .reason = QStringLiteral("remote-changed"),
                                                 .nextAttemptAt = 99.0,
                                                 .remoteConflict = remoteAt(0.6),
                                                 .now = 20}));
    const ProgressOutboxEntry other = m_outbox.enqueue(outboxKey(8), payloadFor(8), pdfMetadata(), 30);

    const ProgressOutboxEntry second = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(0.4), 40);
    // Sequences are counted across the whole outbox, not per key: this key took 1, book 8 took 2,
    // so the new revision gets 3.
    EXPECT_EQ(second.revision.sequence(), 3u);
    EXPECT_NE(second.revision.token(), first.revision.token());
    // The creation time carries over from the replaced entry, 10, while the update time is that of
    // this call, 40.
    EXPECT_EQ(second.createdAt, 10);
    EXPECT_EQ(second.updatedAt, 40);
    EXPECT_EQ(second.metadata, pdfMetadata(0.4));
    // The conflict waits for the user's answer; the new position does not clear it.
    EXPECT_EQ(second.status, Status::conflict);
    EXPECT_EQ(second.reason, QStringLiteral("remote-changed"));
    EXPECT_EQ(second.remoteConflict, remoteAt(0.6));
    // The count and the waiting time described attempts to send the old position, so they start
    // again although the conflict itself stays.
    EXPECT_EQ(second.retryCount, 0u);
    EXPECT_EQ(second.nextAttemptAt, std::nullopt);

    EXPECT_EQ(m_outbox.entries(), (std::vector{other, second}));
    const QJsonArray stored = document()[QStringLiteral("entries")].toArray();
    // Two entries after three enqueues: the new revision replaced the old one of its key, and it
    // stands behind book 8 in the file as it does in memory.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1][QStringLiteral("revision")][QStringLiteral("sequence")].toInteger(), 3);
}

TEST_F(FileProgressOutboxTest, ANewPositionReleasesABlockedEntry)
{
    const ProgressOutboxEntry first = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    ASSERT_TRUE(m_outbox.mark(outboxKey(), first.revision,
                              ProgressOutboxMark::blocked(QStringLiteral("permanent-transport"), 20)));
    // Unlike a conflict, a block does not outlast a new position: status and reason are reset, and
    // only the creation time remains from before.
    const ProgressOutboxEntry second = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(0.3), 30);
    EXPECT_EQ(second.status, Status::pending);
    EXPECT_EQ(second.reason, std::nullopt);
    EXPECT_EQ(second.createdAt, 10);
    // A blocked entry would be refused here, so success confirms that the release reached the
    // stored entry and not just the returned copy.
    EXPECT_TRUE(m_outbox.acknowledge(outboxKey(), second.revision));
}

TEST_F(FileProgressOutboxTest, AStaleRevisionChangesNothing)
{
    const ProgressOutboxEntry first = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    ASSERT_TRUE(m_outbox.mark(outboxKey(), first.revision,
                              ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remoteAt(0.9), 20)));
    // The new revision is still in conflict, so keepLocal and discardConflict would be accepted
    // for it. Their refusal below can therefore come only from the stale revision, not from the
    // status.
    const ProgressOutboxEntry current = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(0.3), 30);
    const QByteArray before = fileBytes();

    EXPECT_FALSE(m_outbox.acknowledge(outboxKey(), first.revision));
    EXPECT_FALSE(m_outbox.mark(outboxKey(), first.revision, ProgressOutboxMark::keepLocal(40)));
    EXPECT_FALSE(m_outbox.discardConflict(outboxKey(), first.revision, 40));
    // The right revision under another key does not match either.
    EXPECT_FALSE(m_outbox.discardConflict(outboxKey(8), current.revision, 40));
    EXPECT_EQ(fileBytes(), before);

    // The counter-check: the same kind of call succeeds once the key and the current revision
    // agree.
    EXPECT_TRUE(m_outbox.discardConflict(outboxKey(), current.revision, 50));
}

TEST_F(FileProgressOutboxTest, AcknowledgeKeepsTheLastAcknowledgedEntryPerKey)
{
    const ProgressOutboxEntry blocked = m_outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 1);
    ASSERT_TRUE(m_outbox.mark(outboxKey(1), blocked.revision, ProgressOutboxMark::blocked(std::nullopt, 2)));
    const ProgressOutboxEntry conflicted = m_outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 3);
    ASSERT_TRUE(
        m_outbox.mark(outboxKey(2), conflicted.revision, ProgressOutboxMark::conflict(std::nullopt, remoteAt(0.5), 4)));
    const QByteArray before = fileBytes();
    // Both revisions are current, so it is the status that prevents the acknowledgement. The
    // answer is false, not an exception, and the file stays as it was.
    EXPECT_FALSE(m_outbox.acknowledge(outboxKey(1), blocked.revision));
    EXPECT_FALSE(m_outbox.acknowledge(outboxKey(2), conflicted.revision));
    EXPECT_EQ(fileBytes(), before);

    const ProgressOutboxEntry first = m_outbox.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(0.1), 5);
    ASSERT_TRUE(m_outbox.acknowledge(outboxKey(3), first.revision));
    const ProgressOutboxEntry second = m_outbox.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(0.2), 6);
    // Acknowledged before, so it starts afresh.
    EXPECT_EQ(second.createdAt, 6);
    ASSERT_TRUE(m_outbox.acknowledge(outboxKey(3), second.revision));

    // One record per key: acknowledging the second revision of book 3 replaced the first, which is
    // no longer listed.
    EXPECT_EQ(m_outbox.acknowledgedEntries(kAccount), std::vector{second});
    EXPECT_EQ(m_outbox.entries().size(), 2u);
    // Four enqueues took 1 to 4; acknowledging neither uses up a number nor gives one back.
    EXPECT_EQ(document()[QStringLiteral("lastSequence")].toInteger(), 4);
}

TEST_F(FileProgressOutboxTest, MarkRecordsAnAttempt)
{
    const ProgressOutboxEntry entry = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    ASSERT_TRUE(m_outbox.mark(outboxKey(), entry.revision,
                              ProgressOutboxMark::retry(QStringLiteral("transient-transport"), 25.0, 20)));
    ProgressOutboxEntry stored = m_outbox.entries().front();
    EXPECT_EQ(stored.retryCount, 1u);
    EXPECT_EQ(stored.nextAttemptAt, 25.0);
    EXPECT_EQ(stored.updatedAt, 20);
    // Marking changes the entry in place and keeps its revision, which is why entry.revision still
    // matches in the later calls of this test.
    EXPECT_EQ(stored.revision, entry.revision);

    ASSERT_TRUE(m_outbox.mark(outboxKey(), entry.revision,
                              ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remoteAt(0.7), 30)));
    // No candidate and no clearing keeps the remote conflict; the absent arguments clear the rest.
    ASSERT_TRUE(
        m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::conflict(std::nullopt, std::nullopt, 40)));
    stored = m_outbox.entries().front();
    EXPECT_EQ(stored.remoteConflict, remoteAt(0.7));
    EXPECT_EQ(stored.reason, std::nullopt);
    EXPECT_EQ(stored.nextAttemptAt, std::nullopt);
    // Three marks, three counts: recording a conflict adds one just as a retry does.
    EXPECT_EQ(stored.retryCount, 3u);

    // Invalid candidates and times are refused without a change.
    const QByteArray before = fileBytes();
    // The fraction of 0.5 is valid, so the page alone must cause the refusal.
    ProgressOutboxRemoteCandidate badPage = remoteAt(0.5);
    badPage.page = -1;
    // NaN needs a case of its own because it compares false with everything: a check for "below 0
    // or above 1" would catch 1.5 but let NaN through.
    for (const auto &candidate : {remoteAt(std::numeric_limits<double>::quiet_NaN()), remoteAt(1.5), badPage})
        EXPECT_EQ(thrownBy([&] {
                      m_outbox.mark(outboxKey(), entry.revision,
                                    ProgressOutboxMark::conflict(std::nullopt, candidate, 50));
                  }),
                  QStringLiteral("invalidEntry"));
    // Infinity has no form in JSON, so it has to be refused before anything is written.
    EXPECT_EQ(thrownBy([&] {
                  m_outbox.mark(outboxKey(), entry.revision,
                                ProgressOutboxMark{.status = Status::conflict,
                                                   .nextAttemptAt = std::numeric_limits<double>::infinity(),
                                                   .now = 50});
              }),
              QStringLiteral("invalidEntry"));
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(FileProgressOutboxTest, AConflictIsLeftOnlyByTheUsersDecision)
{
    const ProgressOutboxEntry entry = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    ASSERT_TRUE(m_outbox.mark(outboxKey(), entry.revision,
                              ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remoteAt(0.8), 20)));
    // Taken before the decision, because the resolution is expected to hold the entry as it stood
    // in conflict, with its candidate and its old retry count.
    const ProgressOutboxEntry inConflict = m_outbox.entries().front();

    const QByteArray before = fileBytes();
    // The key and revision match, so this is an error and not a stale call: it throws where a
    // mismatch, as two lines below, answers false.
    EXPECT_EQ(thrownBy([&] { m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::pending(30)); }),
              QStringLiteral("conflictRequiresExplicitResolution"));
    EXPECT_FALSE(m_outbox.discardConflict(outboxKey(8), entry.revision, 30));
    EXPECT_EQ(fileBytes(), before);

    // Keeping the local position: pending again, conflict cleared, decision recorded.
    ASSERT_TRUE(m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::keepLocal(30)));
    const ProgressOutboxEntry pending = m_outbox.entries().front();
    EXPECT_EQ(pending.status, Status::pending);
    EXPECT_EQ(pending.remoteConflict, std::nullopt);
    // Deciding counts as a mark too: the conflict brought the count to 1, keeping the local
    // position brings it to 2.
    EXPECT_EQ(pending.retryCount, inConflict.retryCount + 1);
    EXPECT_EQ(
        m_outbox.resolutions(kAccount),
        (std::vector{ProgressOutboxResolution{.entry = inConflict, .decision = Decision::keepLocal, .decidedAt = 30}}));

    // Keeping the remote one drops the entry; a pending entry cannot be discarded.
    EXPECT_FALSE(m_outbox.discardConflict(outboxKey(), entry.revision, 40));
    ASSERT_TRUE(
        m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::conflict(std::nullopt, remoteAt(0.9), 50)));
    // A new snapshot is needed: this second conflict has another candidate, no reason and a higher
    // retry count than the first.
    const ProgressOutboxEntry again = m_outbox.entries().front();
    ASSERT_TRUE(m_outbox.discardConflict(outboxKey(), entry.revision, 60));
    EXPECT_TRUE(m_outbox.entries().empty());
    const auto resolutions = m_outbox.resolutions();
    ASSERT_EQ(resolutions.size(), 2u);
    // Resolutions are listed in the order they were decided, and the earlier one for the same key
    // and revision is kept beside this one.
    EXPECT_EQ(resolutions[1],
              (ProgressOutboxResolution{.entry = again, .decision = Decision::keepRemote, .decidedAt = 60}));
    EXPECT_TRUE(m_outbox.resolutions(kOtherAccount).empty());
}

TEST_F(FileProgressOutboxTest, ClearRemovesOneAccountAndKeepsHistoryAndSequence)
{
    const ProgressOutboxEntry mine = m_outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 1);
    // The account is part of the key: the same book under another account is a separate entry and
    // does not replace the first.
    const ProgressOutboxEntry theirs = m_outbox.enqueue(outboxKey(1, kOtherAccount), payloadFor(1), pdfMetadata(), 2);
    const ProgressOutboxEntry acknowledgedMine = m_outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 3);
    const ProgressOutboxEntry acknowledgedTheirs =
        m_outbox.enqueue(outboxKey(2, kOtherAccount), payloadFor(2), pdfMetadata(), 4);
    ASSERT_TRUE(m_outbox.acknowledge(acknowledgedMine.key, acknowledgedMine.revision));
    ASSERT_TRUE(m_outbox.acknowledge(acknowledgedTheirs.key, acknowledgedTheirs.revision));
    const ProgressOutboxEntry decided = m_outbox.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(), 5);
    ASSERT_TRUE(
        m_outbox.mark(decided.key, decided.revision, ProgressOutboxMark::conflict(std::nullopt, remoteAt(0.5), 6)));
    // Leaves a resolution for the account about to be cleared, so the test can tell history from
    // queued and acknowledged entries.
    ASSERT_TRUE(m_outbox.discardConflict(decided.key, decided.revision, 7));

    m_outbox.clear(kAccount);
    EXPECT_TRUE(m_outbox.entries(kAccount).empty());
    EXPECT_EQ(m_outbox.entries(), std::vector{theirs});
    EXPECT_EQ(m_outbox.acknowledgedEntries(), std::vector{acknowledgedTheirs});
    // The user's decisions outlast clearing, although the account's queued and acknowledged
    // entries are gone.
    EXPECT_EQ(m_outbox.resolutions(kAccount).size(), 1u);
    // The five enqueues above took 1 to 5, so the next is 6. Clearing must not turn the counter
    // back, or a new entry would repeat the sequence of a removed one.
    EXPECT_EQ(m_outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 8).revision.sequence(), 6u);
    EXPECT_NE(mine.revision.sequence(), 6u);
}

TEST_F(FileProgressOutboxTest, ClearWritesTheEmptyDocumentWhenThereIsNoFile)
{
    // Clearing writes even with nothing to remove, whereas reading a missing file creates nothing.
    m_outbox.clear(kAccount);
    const QJsonObject written = document();
    // This check proves that a document exists: a missing file would also read as 0 and as an
    // empty list in the two checks below.
    EXPECT_EQ(written[QStringLiteral("schema")].toInteger(), 1);
    EXPECT_EQ(written[QStringLiteral("lastSequence")].toInteger(), 0);
    EXPECT_TRUE(written[QStringLiteral("entries")].toArray().isEmpty());
}

TEST_F(FileProgressOutboxTest, RefusedArgumentsAndFailedWritesLeaveTheFileAsItWas)
{
    m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    const QByteArray before = fileBytes();

    // The payload has to belong to the key: the default key is accepted with the payload for 7 and
    // refused with the one for 8.
    EXPECT_EQ(thrownBy([&] { m_outbox.enqueue(outboxKey(), payloadFor(8), pdfMetadata(), 20); }),
              QStringLiteral("invalidEntry"));
    // Text that does not parse is reported as a JSON error, apart from valid JSON that does not
    // fit the entry.
    EXPECT_EQ(thrownBy([&] { m_outbox.enqueue(outboxKey(), QByteArray("{"), pdfMetadata(), 20); }),
              QStringLiteral("JsonError"));
    // A time JSON cannot hold would make the file unreadable.
    EXPECT_EQ(thrownBy([&] {
                  m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), std::numeric_limits<double>::quiet_NaN());
              }),
              QStringLiteral("invalidEntry"));

    // A second object on the same file whose writer always throws. The arguments passed to it are
    // valid, so the call gets as far as the write, and the writer's own exception must reach the
    // caller.
    FileProgressOutbox failing = makeOutbox(
        [](const QByteArray &, const QString &) { throw FileWriteError(QStringLiteral("No space left on device")); });
    EXPECT_THROW(failing.enqueue(outboxKey(8), payloadFor(8), pdfMetadata(), 20), FileWriteError);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(m_outbox.entries().size(), 1u);
}

TEST_F(FileProgressOutboxTest, RevisionsAndRetriesStopAtTheLargestCount)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const ProgressOutboxEntry entry = m_outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);

    QJsonObject full = document();
    // Replaces the stored counter with 9223372036854775807, the largest signed 64-bit value, so
    // that the next sequence would overflow.
    full.insert(QStringLiteral("lastSequence"), largest);
    writeDocument(full);
    // Read after planting the value, since the refused enqueue has to be compared with this state
    // and not with the first write.
    const QByteArray atLimit = fileBytes();
    EXPECT_EQ(thrownBy([&] { m_outbox.enqueue(outboxKey(8), payloadFor(8), pdfMetadata(), 20); }),
              QStringLiteral("revisionExhausted"));
    EXPECT_EQ(fileBytes(), atLimit);
    // Everything else still works.
    EXPECT_EQ(m_outbox.entries(), std::vector{entry});
    // A mark keeps the entry's revision and needs no new sequence, so the exhausted counter does
    // not stand in its way.
    EXPECT_TRUE(m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::pending(30)));

    // Read again so that the edit builds on the mark just written.
    QJsonObject retried = document();
    QJsonArray entries = retried[QStringLiteral("entries")].toArray();
    QJsonObject stored = entries[0].toObject();
    stored.insert(QStringLiteral("retryCount"), largest);
    // Qt's JSON containers hand out copies, so the changed entry must be put back into the array
    // and the array back into the document; otherwise the file would keep the old count.
    entries[0] = stored;
    retried.insert(QStringLiteral("entries"), entries);
    writeDocument(retried);
    const QByteArray retriedBytes = fileBytes();
    // The count must survive exactly: read as a double it would round up to 9223372036854775808.
    EXPECT_EQ(m_outbox.entries().front().retryCount, quint64(largest));
    // One more attempt would pass the limit, so the whole mark is refused and the entry keeps its
    // earlier state on disk.
    EXPECT_EQ(thrownBy([&] { m_outbox.mark(outboxKey(), entry.revision, ProgressOutboxMark::pending(40)); }),
              QStringLiteral("revisionExhausted"));
    EXPECT_EQ(fileBytes(), retriedBytes);
}
