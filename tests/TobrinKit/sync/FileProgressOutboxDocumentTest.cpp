/*
 * Checks what FileProgressOutbox does when its queue-v1.json is damaged, replaced by a link,
 * unreadable or shared between objects. A valid document is built through the outbox itself, then
 * small edits that can be nested break one rule at a time, and the error thrown is compared by
 * name. A damaged file is moved aside and reported once, while a symbolic link or an unreadable
 * path stays where it is. The clock is set by hand, so the names of the files moved aside are
 * known beforehand.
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
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

using Status = ProgressOutboxEntry::Status;

namespace {

using Edit = std::function<void(QJsonObject &)>;

// A file that is missing or cannot be opened gives the same empty result as an empty file, so the
// tests check existence or the folder's list separately where that matters.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name so that the whole list can be compared. The pattern also takes in the numbered
// names such as those ending in -2.
QStringList damagedIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("queue-v1.json.damaged-*")}, QDir::Files, QDir::Name);
}

// Changes member `key` of the object.
Edit member(const char *key, QJsonValue value)
{
    // Captured by value, because the edit is stored in a table and runs long after this call has
    // returned. An existing member is replaced and a missing one added.
    return [=](QJsonObject &object) { object.insert(QLatin1String(key), value); };
}

// Changes the nested object `record` of the object.
Edit within(const char *record, Edit change)
{
    return [=](QJsonObject &object) {
        // toObject() returns a copy, so the changed object has to be inserted again or the edit
        // would be lost. Edits nest from the outside in: within("entry", within("revision",
        // member("sequence", 9))) changes entry.revision.sequence.
        QJsonObject inner = object[QLatin1String(record)].toObject();
        change(inner);
        object.insert(QLatin1String(record), inner);
    };
}

// Changes element `index` of the list `list` of the document.
Edit element(const char *list, int index, Edit change)
{
    return [=](QJsonObject &document) {
        QJsonArray array = document[QLatin1String(list)].toArray();
        // The index must exist in the list. The cases rely on fullDocument() giving two entries,
        // one resolution and one acknowledged entry.
        QJsonObject item = array[index].toObject();
        change(item);
        array[index] = item;
        document.insert(QLatin1String(list), array);
    };
}

// The document holds payloads as base64 text, so a changed payload must be encoded likewise to get
// as far as the check of its content.
QString base64(const char *text)
{
    return QString::fromLatin1(QByteArray(text).toBase64());
}

class FileProgressOutboxDocumentTest : public test::TempFolderTest {
protected:
    QString folderFor(const QString &name) const { return pathIn(name); }
    FileProgressOutbox outboxIn(const QString &folder) const { return FileProgressOutbox(folder, {}, m_clock); }

    // A file with every list: key 1 pending (sequence 1), key 2 in conflict (2), key 3
    // acknowledged (3), key 4 discarded as a keep-remote decision (4).
    QJsonObject fullDocument() const
    {
        // The order of the enqueue calls matters: it hands out the sequences 1 to 4 that the edits
        // refer to.
        const QString folder = folderFor(QStringLiteral("baseline"));
        FileProgressOutbox outbox = outboxIn(folder);
        outbox.enqueue(outboxKey(1), payloadFor(1), pdfMetadata(), 1);
        const auto conflicted = outbox.enqueue(outboxKey(2), payloadFor(2), pdfMetadata(), 2);
        // The revision returned by enqueue() goes along with the key, so the mark names the exact
        // entry that was queued.
        outbox.mark(conflicted.key, conflicted.revision,
                    ProgressOutboxMark::conflict(QStringLiteral("remote-changed"), remoteAt(0.5), 3));
        const auto acknowledged = outbox.enqueue(outboxKey(3), payloadFor(3), pdfMetadata(), 4);
        outbox.acknowledge(acknowledged.key, acknowledged.revision);
        const auto discarded = outbox.enqueue(outboxKey(4), payloadFor(4), pdfMetadata(), 5);
        // The entry has to be in conflict before discardConflict() can settle it; the decision
        // then moves it from the entries to the resolutions.
        outbox.mark(discarded.key, discarded.revision, ProgressOutboxMark::conflict(std::nullopt, remoteAt(0.6), 6));
        outbox.discardConflict(discarded.key, discarded.revision, 7);
        return QJsonDocument::fromJson(readBytes(outbox.fileURL())).object();
    }

    // 2002-01-01T01:01:01.5Z
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(365 * 86400 + 3661.5);
};

} // namespace

TEST_F(FileProgressOutboxDocumentTest, EveryReadChecksTheWholeFileAndMovesADamagedOneAside)
{
    const QJsonObject full = fullDocument();
    // Four enqueues give 4, and marking, acknowledging or discarding takes no number. The cases
    // below use 5 and 9 as sequences beyond the last.
    ASSERT_EQ(full[QStringLiteral("lastSequence")].toInteger(), 4);
    const QJsonObject firstEntry = full[QStringLiteral("entries")][0].toObject();
    const QJsonObject firstAcknowledged = full[QStringLiteral("acknowledgedLocalEntries")][0].toObject();

    struct Case {
        const char *name;
        Edit edit;
        // The error's name as thrownBy() reports it, or "none" when the read succeeds.
        const char *outcome;
    };
    // JsonError is expected where a value cannot be decoded, invalidEntry where an entry's own
    // fields are unacceptable, and invalidDocument where an entry does not fit its list, the last
    // sequence or the other entries.
    const Case cases[] = {
        {"unchanged", [](QJsonObject &) {}, "none"},
        {"unknown keys are ignored", member("note", QStringLiteral("x")), "none"},
        {"null lists are absent", member("resolutions", QJsonValue::Null), "none"},
        {"an acknowledged entry may share key and sequence with a queued one",
         [&](QJsonObject &d) { d.insert(QStringLiteral("acknowledgedLocalEntries"), QJsonArray{firstEntry}); }, "none"},
        {"schema 2", member("schema", 2), "unsupportedSchema(2)"},
        {"schema as text", member("schema", QStringLiteral("1")), "JsonError"},
        {"no entries", [](QJsonObject &d) { d.remove(QStringLiteral("entries")); }, "JsonError"},
        {"negative last sequence", member("lastSequence", -1), "JsonError"},
        {"last sequence beyond 64 bits", member("lastSequence", 1e19), "JsonError"},
        {"two entries of one key",
         element("entries", 1,
                 [&](QJsonObject &e) {
                     // The payload is copied along with the key because it names the book it
                     // belongs to. With the key alone changed, the entry would contradict its own
                     // payload, as in the "payload of another book" case, and the duplicate key
                     // would not be what is tested.
                     e.insert(QStringLiteral("key"), firstEntry[QStringLiteral("key")]);
                     e.insert(QStringLiteral("payload"), firstEntry[QStringLiteral("payload")]);
                 }),
         "invalidDocument"},
        {"two entries of one revision",
         element("entries", 1, member("revision", firstEntry[QStringLiteral("revision")])), "invalidDocument"},
        {"two entries of one sequence", element("entries", 1, within("revision", member("sequence", 1))),
         "invalidDocument"},
        {"sequence above the last", element("entries", 0, within("revision", member("sequence", 5))),
         "invalidDocument"},
        {"sequence 0", element("entries", 0, within("revision", member("sequence", 0))), "invalidDocument"},
        {"status in another case", element("entries", 0, member("status", QStringLiteral("Pending"))), "JsonError"},
        {"upper-case format", element("entries", 0, within("metadata", member("format", QStringLiteral("PDF")))),
         "invalidEntry"},
        {"payload of another book", element("entries", 0, member("payload", base64(R"({"bookId":2})"))),
         "invalidEntry"},
        {"payload array", element("entries", 0, member("payload", base64("[1]"))), "invalidEntry"},
        {"payload not JSON", element("entries", 0, member("payload", base64("bookId"))), "JsonError"},
        {"invalid remote conflict", element("entries", 1, within("remoteConflict", member("fraction", 2))),
         "invalidEntry"},
        {"resolution of a pending entry",
         element("resolutions", 0, within("entry", member("status", QStringLiteral("pending")))), "invalidDocument"},
        {"resolution above the last sequence",
         element("resolutions", 0, within("entry", within("revision", member("sequence", 9)))), "invalidDocument"},
        {"unknown decision", element("resolutions", 0, member("decision", QStringLiteral("keepBoth"))), "JsonError"},
        {"acknowledged conflict", element("acknowledgedLocalEntries", 0, member("status", QStringLiteral("conflict"))),
         "invalidDocument"},
        {"one key acknowledged twice",
         [&](QJsonObject &d) {
             // Keys must be unique within the list; sharing one with a queued entry is allowed, as
             // a case above shows.
             d.insert(QStringLiteral("acknowledgedLocalEntries"), QJsonArray{firstAcknowledged, firstAcknowledged});
         },
         "invalidDocument"},
        {"acknowledged entry with a negative fraction",
         element("acknowledgedLocalEntries", 0, within("metadata", member("fraction", -1))), "invalidEntry"},
    };

    int number = 0;
    for (const Case &item : cases) {
        // A folder for each case, so that a file moved aside in one round cannot turn up in the
        // next one's list.
        const QString folder = folderFor(QStringLiteral("case-%1").arg(++number));
        QJsonObject changed = full;
        item.edit(changed);
        const QByteArray bytes = QJsonDocument(changed).toJson(QJsonDocument::Compact);
        writeFileAtomically(folder + QStringLiteral("/queue-v1.json"), bytes);
        const FileProgressOutbox outbox = outboxIn(folder);

        const QString outcome = thrownBy([&] { outbox.entries(); });
        EXPECT_EQ(outcome, QString::fromLatin1(item.outcome)) << item.name;
        if (outcome == QStringLiteral("none")) {
            // Reading must not rewrite the file: the unknown "note" member, for one, is still
            // there afterwards, byte for byte.
            EXPECT_EQ(readBytes(outbox.fileURL()), bytes) << item.name;
            EXPECT_TRUE(damagedIn(folder).isEmpty()) << item.name;
            continue;
        }
        // Moved aside whole, and reported once: the next read finds an empty outbox.
        EXPECT_EQ(damagedIn(folder), QStringList{QStringLiteral("queue-v1.json.damaged-20020101T010101Z")})
            << item.name;
        // The clock stands 365 days and 3661.5 seconds after the start of 2001, which is
        // 01:01:01.5 on 1 January 2002. The name drops the half second.
        EXPECT_EQ(readBytes(folder + QStringLiteral("/queue-v1.json.damaged-20020101T010101Z")), bytes) << item.name;
        EXPECT_FALSE(QFileInfo::exists(outbox.fileURL())) << item.name;
        EXPECT_EQ(thrownBy([&] { EXPECT_TRUE(outbox.entries().empty()); }), QStringLiteral("none")) << item.name;
    }
}

TEST_F(FileProgressOutboxDocumentTest, ADamagedFileIsNeverOverwrittenAndTheNextEnqueueStartsAfresh)
{
    const QString folder = folderFor(QStringLiteral("outbox"));
    FileProgressOutbox outbox = outboxIn(folder);
    const QString path = outbox.fileURL();

    // An empty file, valid JSON of the wrong kind and an object cut off before its closing brace.
    // Each failed enqueue clears the path for the next round.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("[]"), QByteArray(R"({"schema":1,"lastSequence":0)")}) {
        writeFileAtomically(path, bytes);
        // The operation that finds the damage fails without queueing anything.
        EXPECT_EQ(thrownBy([&] { outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10); }),
                  QStringLiteral("JsonError"));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    // Three damaged files in the same second: none replaced another.
    const QString base = QStringLiteral("queue-v1.json.damaged-20020101T010101Z");
    EXPECT_EQ(damagedIn(folder), (QStringList{base, base + QStringLiteral("-2"), base + QStringLiteral("-3")}));
    // The suffixes follow the order of the damage, so the plain name belongs to the empty file and
    // -2 to the array. An empty result means an empty file here, as the list above has shown that
    // it exists.
    EXPECT_EQ(readBytes(folder + QLatin1Char('/') + base), QByteArray());
    EXPECT_EQ(readBytes(folder + QLatin1Char('/') + base + QStringLiteral("-2")), QByteArray("[]"));

    const ProgressOutboxEntry entry = outbox.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 20);
    // The count starts again at 1, because the last sequence was kept in the file that was moved
    // aside.
    EXPECT_EQ(entry.revision.sequence(), 1u);
    EXPECT_EQ(outbox.entries(), std::vector{entry});
}

TEST_F(FileProgressOutboxDocumentTest, ASymbolicLinkInPlaceOfTheFileIsRefusedAndLeftAlone)
{
    const QString elsewhere = folderFor(QStringLiteral("elsewhere"));
    FileProgressOutbox real = outboxIn(elsewhere);
    const ProgressOutboxEntry entry = real.enqueue(outboxKey(), payloadFor(7), pdfMetadata(), 10);
    // Kept to show at the end that no operation reached through the link and changed the real
    // file.
    const QByteArray target = readBytes(real.fileURL());

    const QString folder = folderFor(QStringLiteral("outbox"));
    // The folder has to exist before a link can be placed in it, since no outbox has written there
    // yet.
    ASSERT_TRUE(QDir().mkpath(folder));
    FileProgressOutbox outbox = outboxIn(folder);
    ASSERT_TRUE(QFile::link(real.fileURL(), outbox.fileURL()));

    // Key and revision are those of the real entry, so an outbox that followed the link would find
    // it and could change it, instead of failing merely because the entry is unknown.
    const std::function<void()> operations[] = {
        [&] { outbox.entries(); },
        [&] { outbox.resolutions(); },
        [&] { outbox.acknowledgedEntries(); },
        [&] { outbox.enqueue(outboxKey(8), payloadFor(8), pdfMetadata(), 20); },
        [&] { outbox.acknowledge(entry.key, entry.revision); },
        [&] { outbox.mark(entry.key, entry.revision, ProgressOutboxMark::blocked(std::nullopt, 20)); },
        [&] { outbox.discardConflict(entry.key, entry.revision, 20); },
        [&] { outbox.clear(kAccount); },
    };
    // The refusal repeats with each operation, unlike damage, which is reported once, because the
    // link is not moved aside.
    for (const auto &operation : operations)
        EXPECT_EQ(thrownBy(operation), QStringLiteral("invalidDocument"));
    EXPECT_TRUE(QFileInfo(outbox.fileURL()).isSymLink());
    EXPECT_TRUE(damagedIn(folder).isEmpty());
    EXPECT_EQ(readBytes(real.fileURL()), target);
}

TEST_F(FileProgressOutboxDocumentTest, AFileThatCannotBeReadIsReportedAndKept)
{
    const QString folder = folderFor(QStringLiteral("outbox"));
    FileProgressOutbox outbox = outboxIn(folder);
    // A directory at the file's path fails to open as a file even for root, whom permission bits
    // would not stop.
    ASSERT_TRUE(QDir().mkpath(outbox.fileURL()));
    EXPECT_EQ(thrownBy([&] { outbox.entries(); }), QStringLiteral("ReadError"));
    EXPECT_TRUE(QFileInfo(outbox.fileURL()).isDir());
    // A failed read says nothing about the content, so it must not be treated as damage.
    EXPECT_TRUE(damagedIn(folder).isEmpty());
}

// Two objects on one file, one reaching it through a linked folder, used from several threads at
// once: every enqueue survives, so their read-change-write steps never interleave.
TEST_F(FileProgressOutboxDocumentTest, ObjectsOnOneFileShareItsLock)
{
    const QString realFolder = folderFor(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(realFolder));
    ASSERT_TRUE(QFile::link(realFolder, folderFor(QStringLiteral("link"))));
    // A slow writer widens the window in which an unguarded read-change-write loses an entry.
    const FileProgressOutbox::AtomicWriter slowWriter = [](const QByteArray &data, const QString &path) {
        // With the pause between reading and writing, a second thread could read the old file and
        // later write over the first one's entry if the lock did not hold it back.
        QThread::msleep(1);
        writeFileAtomically(path, data);
    };
    // The outbox folder does not exist yet when the objects are made.
    FileProgressOutbox direct(realFolder + QStringLiteral("/outbox"), slowWriter, m_clock);
    FileProgressOutbox linked(folderFor(QStringLiteral("link")) + QStringLiteral("/outbox"), slowWriter, m_clock);
    // The two paths must differ as text, or a lock chosen by the plain path would pass this test
    // as well.
    ASSERT_NE(direct.fileURL(), linked.fileURL());

    constexpr int threads = 4;
    constexpr int perThread = 15;
    EXPECT_EQ(enqueueFromThreads(direct, linked, threads, perThread), 0);
    const std::vector<ProgressOutboxEntry> entries = linked.entries();
    // Four threads with 15 enqueues each should leave 60 entries.
    ASSERT_EQ(entries.size(), size_t(threads * perThread));
    QSet<qint64> books;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Sequences run from 1 to 60 without a gap or a repeat. Two threads that had read the same
        // last sequence would both have handed out the same number.
        EXPECT_EQ(entries[i].revision.sequence(), i + 1);
        books.insert(entries[i].key.bookID);
    }
    // The set drops duplicates, so 60 books means that no entry took the place of another.
    EXPECT_EQ(books.size(), threads * perThread);
    // The object on the direct path reads the same entries, which shows that both work on one
    // file.
    EXPECT_EQ(direct.entries(), entries);
}
