/*
 * Stores reading progress that still has to be sent in one JSON file, together with the conflicts
 * already decided and the last acknowledged entry of each key. An operation first takes the
 * DataFileLock, then calls lockFile(), and only then reads; the order matters because the cache in
 * m_known and the file are both used under that lock. Queries copy what they need out of the
 * cached document. Changes move the document out with take(), edit it and pass it to write(),
 * which replaces the file as a whole. An exception on the way leaves the cache invalid, so the
 * next operation decodes the file again.
 */
#include "sync/FileProgressOutbox.h"

#include "support/AtomicFile.h"
#include "support/DataFileLock.h"
#include "support/Logging.h"
#include "sync/ProgressOutboxError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tobrin {

namespace {

using Status = ProgressOutboxEntry::Status;

const QString kFileName = QStringLiteral("queue-v1.json");
const QString kSubject = QStringLiteral("the reading-progress queue");
// JSON cannot hold NaN or an infinity: written, such a date would come back as null and make
// the whole file unreadable. Such times are refused before anything is read or written.
void requireFiniteTime(std::optional<Timestamp> time)
{
    // An absent time passes: a mark without a next attempt is legitimate.
    if (time && !std::isfinite(*time))
        throw ProgressOutboxError::invalidEntry();
}

bool isFinite(Timestamp time)
{
    return std::isfinite(time);
}

// The key alone is not enough: enqueue() may have replaced the entry while an older revision was
// being sent. An answer for sequence 3 must not touch the entry of the same key that now has
// sequence 8.
bool matches(const ProgressOutboxEntry &entry, const ProgressOutboxKey &key, const ProgressOutboxRevision &revision)
{
    return entry.key == key && entry.revision == revision;
}

// Copies the matching records in their order, so the result stays valid after the lock is released
// and the cached document changes.
template<typename T, typename Keep>
std::vector<T> filtered(const std::vector<T> &records, Keep keep)
{
    std::vector<T> kept;
    std::copy_if(records.begin(), records.end(), std::back_inserter(kept), keep);
    return kept;
}

// Sequence order is the order of enqueueing, which the file's own order need not be. Stable,
// because validate() does not refuse equal sequences among acknowledged entries; those keep their
// file order.
void sortBySequence(std::vector<ProgressOutboxEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.revision.sequence() < b.revision.sequence(); });
}

// This overload and the next let EncodedRecords find the memo key in either record type; a
// resolution is known by the revision of the entry it decided.
const ProgressOutboxRevision &revisionOf(const ProgressOutboxEntry &entry)
{
    return entry.revision;
}

const ProgressOutboxRevision &revisionOf(const ProgressOutboxResolution &resolution)
{
    return resolution.entry.revision;
}

// The compact JSON of records already encoded once, by revision, with the record it was made
// from: a record is encoded again only when it is not the same as then. Records of a list are
// mostly carried over unchanged from one write to the next, and encoding is most of a write.
template<typename T>
class EncodedRecords {
public:
    // Appends the JSON array of the records, as compactJson() would write it.
    void append(QByteArray &json, const std::vector<T> &records)
    {
        // Marks the records met in this write, so that the purge at the end can tell them from
        // older ones. With 10 records the purge waits until the memo holds more than 36 (2 * 10 +
        // 16), then drops those whose generation is not the current one.
        ++m_generation;
        const qsizetype start = json.size();
        json += '[';
        bool first = true;
        for (const T &record : records) {
            if (!first)
                json += ',';
            first = false;
            json += encoded(record);
        }
        json += ']';
        // Counts only this array, brackets included, not what the buffer held before; encode()
        // uses it to reserve room next time.
        m_lastSize = json.size() - start;
        // Records gone from the list are forgotten, once there are as many as there are records
        // (so that looking for them does not walk the whole memo on every write).
        if (m_known.size() > 2 * qsizetype(records.size()) + 16)
            m_known.removeIf([this](const auto &known) { return known.value().generation != m_generation; });
    }

    // The length of the array written last.
    qsizetype lastSize() const { return m_lastSize; }

private:
    // One memo entry: the text, the exact record it was made from, and the last write that used
    // it.
    struct Known {
        T record;
        QByteArray json;
        quint64 generation = 0;
    };

    // The reference points into the hash, so it holds only until the next insertion or purge;
    // append() copies the text out at once.
    const QByteArray &encoded(const T &record)
    {
        auto known = m_known.find(revisionOf(record));
        if (known == m_known.end()) {
            known = m_known.insert(revisionOf(record), Known{record, compactJson(record.toJson()), m_generation});
        } else if (!(known->record == record)) {
            // mark() changes status, times and retry count without giving a new revision, so
            // finding the revision does not prove the text current. Comparing whole records
            // catches this, and also two resolutions that share a revision: they are encoded again
            // in turn, but correctly.
            known->record = record;
            known->json = compactJson(record.toJson());
        }
        known->generation = m_generation;
        return known->json;
    }

    QHash<ProgressOutboxRevision, Known> m_known;
    quint64 m_generation = 0;
    qsizetype m_lastSize = 0;
};

} // namespace

ProgressOutboxReadError::ProgressOutboxReadError(const QString &description)
    : std::runtime_error(description.toStdString())
{
}

// The decoded file. Default values describe an empty queue, which is also what read() gives when
// no file exists.
struct FileProgressOutbox::Document {
    qint64 schema = 1;
    // The highest sequence handed out so far, not the highest still queued: it stays when entries
    // leave, so a number is not given twice.
    quint64 lastSequence = 0;
    std::vector<ProgressOutboxEntry> entries;
    // Absent and empty are different here: an absent list is left out of the JSON, an empty one is
    // written as []. A file without these members therefore does not gain them merely by being
    // rewritten.
    std::optional<std::vector<ProgressOutboxResolution>> resolutions;
    std::optional<std::vector<ProgressOutboxEntry>> acknowledgedLocalEntries;

    // Only turns JSON into values; the rules between the values are checked by validate(), which
    // read() calls before it accepts the result.
    static Document decode(const QByteArray &bytes)
    {
        const JsonReader root = JsonReader::parse(bytes);
        Document document;
        document.schema = root.int64(QStringLiteral("schema"));
        document.lastSequence = outboxjson::readCount(root[QStringLiteral("lastSequence")]);
        document.entries = root[QStringLiteral("entries")].map(&ProgressOutboxEntry::fromJson);
        document.resolutions = root.optionalMap(QStringLiteral("resolutions"), &ProgressOutboxResolution::fromJson);
        document.acknowledgedLocalEntries =
            root.optionalMap(QStringLiteral("acknowledgedLocalEntries"), &ProgressOutboxEntry::fromJson);
        return document;
    }

    // The compact JSON of the document, members in key order as in every JSON object the
    // program writes, each list through its memo of encoded records.
    QByteArray encode(EncodedRecords<ProgressOutboxEntry> &entryMemo,
                      EncodedRecords<ProgressOutboxResolution> &resolutionMemo,
                      EncodedRecords<ProgressOutboxEntry> &acknowledgedMemo) const
    {
        QByteArray json;
        // Room for the lists as long as they were last time, and a little more.
        json.reserve(acknowledgedMemo.lastSize() + entryMemo.lastSize() + resolutionMemo.lastSize() + 4096);
        // Each optional member writes its own trailing comma, while schema is present in every
        // case and comes last, so no comma is left over whichever lists are absent.
        json += '{';
        if (acknowledgedLocalEntries) {
            json += "\"acknowledgedLocalEntries\":";
            acknowledgedMemo.append(json, *acknowledgedLocalEntries);
            json += ',';
        }
        json += "\"entries\":";
        entryMemo.append(json, entries);
        json += ",\"lastSequence\":";
        json += number(qint64(lastSequence));
        json += ',';
        if (resolutions) {
            json += "\"resolutions\":";
            resolutionMemo.append(json, *resolutions);
            json += ',';
        }
        json += "\"schema\":";
        json += number(schema);
        json += '}';
        return json;
    }

    // A whole number as the JSON writer spells it.
    static QByteArray number(qint64 value)
    {
        // Wraps the number in an array and cuts off the brackets: 42 becomes [42], four
        // characters, of which mid(1, 2) keeps the two digits.
        const QByteArray array = compactJson(QJsonArray{value});
        return array.mid(1, array.size() - 2);
    }

    // With lastSequence 5, sequences 1 to 5 are accepted. Zero was never given out, as enqueue()
    // starts at lastSequence + 1, and a higher number would collide with a later enqueue.
    bool inRange(const ProgressOutboxEntry &entry) const
    {
        return entry.revision.sequence() >= 1 && entry.revision.sequence() <= lastSequence;
    }

    // Every rule a stored file must keep, checked in file order.
    void validate() const
    {
        // Comes first, because the rules below are those of schema 1 and say nothing about another
        // layout.
        if (schema != 1)
            throw ProgressOutboxError::unsupportedSchema(schema);

        // Queued entries must differ in key, in revision and in sequence. Keys, because enqueue()
        // replaces the one entry it finds for a key; sequences are checked apart from revisions,
        // since two revisions can share a number and differ in their UUID.
        QSet<ProgressOutboxKey> keys;
        QSet<ProgressOutboxRevision> revisions;
        QSet<quint64> sequences;
        for (const ProgressOutboxEntry &entry : entries) {
            checkProgressOutboxEntry(entry.key, entry.payload, entry.metadata);
            if (entry.remoteConflict)
                checkProgressOutboxRemote(*entry.remoteConflict);
            if (!inRange(entry) || keys.contains(entry.key) || revisions.contains(entry.revision) ||
                sequences.contains(entry.revision.sequence()) || !isFinite(entry.createdAt) ||
                !isFinite(entry.updatedAt))
                throw ProgressOutboxError::invalidDocument();
            keys.insert(entry.key);
            revisions.insert(entry.revision);
            sequences.insert(entry.revision.sequence());
        }

        for (const ProgressOutboxResolution &resolution :
             resolutions.value_or(std::vector<ProgressOutboxResolution>{})) {
            const ProgressOutboxEntry &entry = resolution.entry;
            checkProgressOutboxEntry(entry.key, entry.payload, entry.metadata);
            if (entry.remoteConflict)
                checkProgressOutboxRemote(*entry.remoteConflict);
            // A resolution holds the entry as it was when decided, so its status must still be
            // conflict. Keys may repeat here: one book can run into several conflicts over time.
            if (entry.status != Status::conflict || !inRange(entry) || !isFinite(resolution.decidedAt))
                throw ProgressOutboxError::invalidDocument();
        }

        // This list has its own set of keys: a key may be acknowledged at one revision and queued
        // again at a newer one. Entries here are pending, since acknowledge() moves only those.
        QSet<ProgressOutboxKey> acknowledgedKeys;
        for (const ProgressOutboxEntry &entry : acknowledgedLocalEntries.value_or(std::vector<ProgressOutboxEntry>{})) {
            checkProgressOutboxEntry(entry.key, entry.payload, entry.metadata);
            if (entry.status != Status::pending || !inRange(entry) || acknowledgedKeys.contains(entry.key) ||
                !isFinite(entry.createdAt) || !isFinite(entry.updatedAt))
                throw ProgressOutboxError::invalidDocument();
            acknowledgedKeys.insert(entry.key);
        }
    }
};

// What is remembered of the file between operations. While valid is set, document is what the file
// held when last read or written, and read() can skip decoding if the bytes have not changed.
struct FileProgressOutbox::Known {
    bool valid = false;
    bool fileExisted = false;
    QByteArray bytes;  // the file's bytes, when it existed
    Document document; // decoded and checked from them
    // The memos outlive an invalid cache: each text is checked against its record before use, so
    // they do not depend on the state of the file.
    EncodedRecords<ProgressOutboxEntry> entries;
    EncodedRecords<ProgressOutboxResolution> resolutions;
    EncodedRecords<ProgressOutboxEntry> acknowledged;
};

// An empty writer or a null clock selects the default. A given directory is used as it is, while
// the default one gets the application's subfolders added.
FileProgressOutbox::FileProgressOutbox(std::optional<QString> directory, AtomicWriter atomicWriter,
                                       std::shared_ptr<Clock> clock, const AppPaths &paths)
    : m_persist(std::move(atomicWriter))
    , m_clock(clock ? std::move(clock) : Clock::system())
{
    QString folder;
    if (directory) {
        folder = *directory;
    } else {
        // The data location is the counterpart of "Application Support"; without one, the
        // freedesktop default under the home folder takes its place.
        const QString data =
            paths.dataLocation().isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : paths.dataLocation();
        folder = data + QStringLiteral("/Tobrin/progress-sync/outbox");
    }
    // The path is made absolute and tidied before it names the mutex, so that "a//b" and "a/./b"
    // lead to the same string.
    m_fileURL = QDir::cleanPath(QFileInfo(folder + QLatin1Char('/') + kFileName).absoluteFilePath());
    // A writer passed in must replace the file whole and throw when it fails: write() takes a
    // normal return as proof that the bytes are stored.
    if (!m_persist)
        m_persist = [](const QByteArray &data, const QString &path) {
            writeFileAtomically(path, data, {.subject = kSubject});
        };
    m_lock = DataFileLock::sharedMutex(m_fileURL);
    // Held through a pointer, so that the const queries can refresh the cache too.
    m_known = std::make_shared<Known>();
}

// Needs the lock held. The returned reference points into the cache and is good only until the
// next read(), take(), keep() or write().
const FileProgressOutbox::Document &FileProgressOutbox::read() const
{
    Known &known = *m_known;
    // A link could point anywhere; it is refused and left for the user to look at.
    if (QFileInfo(m_fileURL).isSymLink()) {
        known.valid = false;
        throw ProgressOutboxError::invalidDocument();
    }

    QFile file(m_fileURL);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a file that is really absent counts as an empty queue. The link is tested again
        // because exists() follows links and reports a dangling one as absent.
        if (!QFileInfo::exists(m_fileURL) && !QFileInfo(m_fileURL).isSymLink()) {
            // If the cache already stands for an absent file, its empty document is used again as
            // it is.
            if (!known.valid || known.fileExisted) {
                known.document = Document{};
                known.bytes.clear();
                known.fileExisted = false;
                known.valid = true;
            }
            return known.document;
        }
        // A file that exists but cannot be opened must not pass for an empty queue, or the next
        // write would replace the entries in it.
        known.valid = false;
        throw ProgressOutboxReadError(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        known.valid = false;
        throw ProgressOutboxReadError(file.errorString());
    }
    file.close();

    // The same bytes decode to the same document, which passed the checks when it was read or
    // was written by this object.
    if (known.valid && known.fileExisted && bytes == known.bytes)
        return known.document;

    // Cleared before decoding and set again only at the end, so a throw in between cannot leave
    // old bytes paired with a new document. The cached document itself is replaced only after
    // validate() has passed.
    known.valid = false;
    try {
        Document document = Document::decode(bytes);
        document.validate();
        known.document = std::move(document);
    } catch (const JsonError &) {
        moveAside();
        throw;
    } catch (const ProgressOutboxError &) {
        moveAside();
        throw;
    }
    known.bytes = bytes;
    known.fileExisted = true;
    known.valid = true;
    return known.document;
}

// Lends the document out by moving it, which saves copying each entry for a change. The caller
// ends with write(), or with keep() if nothing changed; if it throws instead, the file is
// untouched and the next read() decodes it afresh.
FileProgressOutbox::Document FileProgressOutbox::take() const
{
    read();
    // The caller changes the document; until it is written, nothing is known of the file.
    m_known->valid = false;
    return std::move(m_known->document);
}

// Renames a file that did not decode or broke a rule, so its content is preserved. Once it has
// moved, the next read() finds no file and starts from an empty queue with lastSequence 0.
void FileProgressOutbox::moveAside() const
{
    const QString stamp = dateTimeFromTimestamp(m_clock->now()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_fileURL + QStringLiteral(".damaged-") + stamp;
    // An earlier damaged file is never replaced: a second one in the same second gets a number.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The first try has no number, so the second file of the same second ends in -2 and the
        // last name tried in -1000. If all are taken, the file stays in place.
        const QString target = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QFileInfo info(target);
        if (info.exists() || info.isSymLink())
            continue;
        // When even the move fails, the file stays where it is and the next operation tries again.
        QFile::rename(m_fileURL, target);
        return;
    }
}

// Must run before read(). With mayWrite the folder is created and a lock that cannot be had is an
// error; without it, an absent folder simply means there is nothing to read, and a query does not
// create it.
void FileProgressOutbox::lockFile(DataFileLock &lock, bool mayWrite) const
{
    const QString folder = QFileInfo(m_fileURL).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!mayWrite)
            return;
        ensureFolder(folder);
    }
    switch (lock.acrossProcesses()) {
    case DataFileLock::Outcome::locked:
    case DataFileLock::Outcome::withinProcess:
    case DataFileLock::Outcome::notAsked:
        return;
    // Refuses queries as well as changes: being busy is an error for both, unlike a lock that is
    // unavailable.
    case DataFileLock::Outcome::busy:
        throw ProgressOutboxError::locked();
    case DataFileLock::Outcome::unavailable:
        break;
    }
    // A reader harms nothing without the lock: the file is only ever replaced whole.
    if (mayWrite)
        throw FileWriteError(QStringLiteral("Could not create the lock file ") + lock.lockPath());
}

// Gives back a document from take() that still equals the file. Bytes and fileExisted are left
// alone, because take() did not change them; an edited document must go through write() instead.
void FileProgressOutbox::keep(Document document) const
{
    m_known->document = std::move(document);
    m_known->valid = true;
}

void FileProgressOutbox::write(Document document) const
{
    Known &known = *m_known;
    // If encoding or storing throws, the cache stays invalid, and the next read() finds out from
    // the disk which content is there.
    known.valid = false;
    const QByteArray data = document.encode(known.entries, known.resolutions, known.acknowledged);
    ensureFolder(QFileInfo(m_fileURL).absolutePath());
    m_persist(data, m_fileURL);
    // Remembering the written bytes lets the next read() recognise its own file and skip decoding.
    // The document is not validated here, so each operation must itself keep the rules of
    // validate().
    known.bytes = data;
    known.document = std::move(document);
    known.fileExisted = true;
    known.valid = true;
}

// Without an account, the entries of all accounts are returned. The lock lasts until the copy is
// complete.
std::vector<ProgressOutboxEntry> FileProgressOutbox::entries(std::optional<QString> accountID) const
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, false);
    const Document &document = read();
    auto result = filtered(document.entries, [&](const ProgressOutboxEntry &entry) {
        return !accountID || entry.key.accountID == *accountID;
    });
    sortBySequence(result);
    return result;
}

// Returned in stored order, which is the order in which the decisions were appended.
std::vector<ProgressOutboxResolution> FileProgressOutbox::resolutions(std::optional<QString> accountID) const
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, false);
    const Document &document = read();
    if (!document.resolutions)
        return {};
    return filtered(*document.resolutions, [&](const ProgressOutboxResolution &resolution) {
        return !accountID || resolution.entry.key.accountID == *accountID;
    });
}

std::vector<ProgressOutboxEntry> FileProgressOutbox::acknowledgedEntries(std::optional<QString> accountID) const
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, false);
    const Document &document = read();
    if (!document.acknowledgedLocalEntries)
        return {};
    auto result = filtered(*document.acknowledgedLocalEntries, [&](const ProgressOutboxEntry &entry) {
        return !accountID || entry.key.accountID == *accountID;
    });
    sortBySequence(result);
    return result;
}

// Gives 0 when no file exists yet.
quint64 FileProgressOutbox::lastSequence() const
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, false);
    return read().lastSequence;
}

// Adds a position or replaces the queued one of the same key. With lastSequence 7, a key queued at
// 3 is put at the end with sequence 8; a late acknowledge() for revision 3 then matches nothing
// and returns false.
ProgressOutboxEntry FileProgressOutbox::enqueue(const ProgressOutboxKey &key, const QByteArray &payload,
                                                const ProgressOutboxMetadata &metadata, Timestamp now)
{
    checkProgressOutboxEntry(key, payload, metadata);
    requireFiniteTime(now);

    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    // Checked before anything is changed, so a full counter leaves the stored queue as it was.
    if (document.lastSequence >= outboxjson::kLargestCount)
        throw ProgressOutboxError::revisionExhausted();

    // Keys are unique in a checked document; the book is compared first, as it tells most
    // entries apart at once.
    const auto previous =
        std::find_if(document.entries.begin(), document.entries.end(), [&](const ProgressOutboxEntry &entry) {
            return entry.key.bookID == key.bookID && entry.key == key;
        });
    const bool hasPrevious = previous != document.entries.end();
    // A replaced entry passes on its creation time, status, reason and remote conflict, while its
    // retry count and next attempt start over: the new payload has not been tried yet.
    ProgressOutboxEntry entry{
        .key = key,
        .revision = ProgressOutboxRevision(document.lastSequence + 1, QUuid::createUuid()),
        .payload = payload,
        .metadata = metadata,
        .createdAt = hasPrevious ? previous->createdAt : now,
        .updatedAt = now,
        .status = hasPrevious ? previous->status : Status::pending,
        .retryCount = 0,
        .nextAttemptAt = std::nullopt,
        .reason = hasPrevious ? previous->reason : std::nullopt,
        .remoteConflict = hasPrevious ? previous->remoteConflict : std::nullopt,
    };
    // A new position is a new reason to try: a blocked entry is sent again. A conflict stays
    // until the user has answered it.
    if (entry.status == Status::permanentBlocked) {
        entry.status = Status::pending;
        entry.reason = std::nullopt;
    }

    // Only now may the old entry go: the new one was copied from it through the iterator, which
    // erasing invalidates.
    if (hasPrevious)
        document.entries.erase(previous);
    document.entries.push_back(entry);
    document.lastSequence = entry.revision.sequence();
    write(std::move(document));
    return entry;
}

// Returns false without writing if the revision is no longer queued or its entry is not pending; a
// conflict is not settled by a late success.
bool FileProgressOutbox::acknowledge(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision)
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    const auto found = std::find_if(document.entries.begin(), document.entries.end(),
                                    [&](const ProgressOutboxEntry &entry) { return matches(entry, key, revision); });
    if (found == document.entries.end() || found->status != Status::pending) {
        keep(std::move(document));
        return false;
    }

    auto &acknowledged = document.acknowledgedLocalEntries;
    if (!acknowledged)
        acknowledged.emplace();
    // Drops the key's earlier acknowledged entry first, as validate() allows one for each key.
    std::erase_if(*acknowledged, [&](const ProgressOutboxEntry &entry) { return entry.key == key; });
    acknowledged->push_back(*found);
    document.entries.erase(found);
    write(std::move(document));
    return true;
}

// Records the outcome of an attempt on exactly this revision, and is also the way to settle a
// conflict in favour of the local position: status pending together with clearConflict.
bool FileProgressOutbox::mark(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision,
                              const ProgressOutboxMark &mark)
{
    requireFiniteTime(mark.now);
    requireFiniteTime(mark.nextAttemptAt);

    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    const auto found = std::find_if(document.entries.begin(), document.entries.end(),
                                    [&](const ProgressOutboxEntry &entry) { return matches(entry, key, revision); });
    if (found == document.entries.end()) {
        keep(std::move(document));
        return false;
    }
    ProgressOutboxEntry &entry = *found;

    // Going from conflict to pending would send the local position over the remote one, so it
    // needs clearConflict as an explicit decision.
    const bool leavesConflict = entry.status == Status::conflict && mark.status == Status::pending;
    if (leavesConflict && !mark.clearConflict)
        throw ProgressOutboxError::conflictRequiresExplicitResolution();
    if (mark.remoteConflict)
        checkProgressOutboxRemote(*mark.remoteConflict);
    if (leavesConflict) {
        if (!document.resolutions)
            document.resolutions.emplace();
        // Copied before the fields below change: the stored resolution must still have status
        // conflict, or validate() would reject the file on the next decode.
        document.resolutions->push_back(ProgressOutboxResolution{
            .entry = entry,
            .decision = ProgressOutboxResolution::Decision::keepLocal,
            .decidedAt = mark.now,
        });
    }
    // Throwing here also discards the resolution just added, since it exists only in the taken
    // document and not in the file.
    if (entry.retryCount >= outboxjson::kLargestCount)
        throw ProgressOutboxError::revisionExhausted();

    entry.status = mark.status;
    entry.reason = mark.reason;
    // Each successful mark adds one, whatever its status, so a fresh entry goes from 0 to 1;
    // enqueue() sets it back to 0.
    entry.retryCount += 1;
    entry.updatedAt = mark.now;
    entry.nextAttemptAt = mark.nextAttemptAt;
    // clearConflict wins if a remote conflict is given as well. With neither, the one already
    // stored stays.
    if (mark.clearConflict)
        entry.remoteConflict = std::nullopt;
    else if (mark.remoteConflict)
        entry.remoteConflict = mark.remoteConflict;
    write(std::move(document));
    return true;
}

// Settles a conflict in favour of the remote position. Unlike keeping the local one through
// mark(), this removes the entry from the queue, and only the resolution still holds it.
bool FileProgressOutbox::discardConflict(const ProgressOutboxKey &key, const ProgressOutboxRevision &revision,
                                         Timestamp now)
{
    requireFiniteTime(now);

    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    const auto found =
        std::find_if(document.entries.begin(), document.entries.end(), [&](const ProgressOutboxEntry &entry) {
            return matches(entry, key, revision) && entry.status == Status::conflict;
        });
    if (found == document.entries.end()) {
        keep(std::move(document));
        return false;
    }

    if (!document.resolutions)
        document.resolutions.emplace();
    document.resolutions->push_back(ProgressOutboxResolution{
        .entry = *found,
        .decision = ProgressOutboxResolution::Decision::keepRemote,
        .decidedAt = now,
    });
    document.entries.erase(found);
    write(std::move(document));
    return true;
}

// The predicate is asked only about entries of the given account, and it runs under the lock with
// the document taken out, so it must not call back into this outbox. If it throws, the file is
// unchanged.
std::size_t FileProgressOutbox::discardSuperseded(const QString &accountID,
                                                  const std::function<bool(const ProgressOutboxEntry &)> &superseded,
                                                  Timestamp now)
{
    requireFiniteTime(now);

    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    std::vector<ProgressOutboxEntry> kept;
    std::vector<ProgressOutboxResolution> decided;
    std::size_t dropped = 0;
    for (ProgressOutboxEntry &entry : document.entries) {
        if (entry.key.accountID != accountID || !superseded(entry)) {
            kept.push_back(std::move(entry));
            continue;
        }
        ++dropped;
        // Only a conflict leaves a record of the decision; other superseded entries are dropped
        // without one.
        if (entry.status == Status::conflict) {
            decided.push_back(ProgressOutboxResolution{
                .entry = std::move(entry),
                .decision = ProgressOutboxResolution::Decision::keepRemote,
                .decidedAt = now,
            });
        }
    }
    if (dropped == 0) {
        keep(std::move(document));
        return 0;
    }
    document.entries = std::move(kept);
    if (!decided.empty()) {
        // The list is created only when there is a decision to add, so dropping plain entries does
        // not add an empty member to the file.
        if (!document.resolutions)
            document.resolutions.emplace();
        for (ProgressOutboxResolution &resolution : decided)
            document.resolutions->push_back(std::move(resolution));
    }
    write(std::move(document));
    return dropped;
}

void FileProgressOutbox::clear(const QString &accountID)
{
    DataFileLock lock(m_lock, m_fileURL, lcSync(), kSubject);
    lockFile(lock, true);
    Document document = take();
    // One test serves both lists, queued and acknowledged. lastSequence is left alone, so entries
    // queued after a clear go on counting and cannot match a revision from before it.
    const auto ofAccount = [&](const ProgressOutboxEntry &entry) { return entry.key.accountID == accountID; };
    std::erase_if(document.entries, ofAccount);
    if (document.acknowledgedLocalEntries)
        std::erase_if(*document.acknowledgedLocalEntries, ofAccount);
    // Writes even if no entry belonged to the account.
    write(std::move(document));
}

} // namespace tobrin
