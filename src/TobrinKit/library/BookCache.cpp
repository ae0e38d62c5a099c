#include "library/BookCache.h"

#include "model/BookLibraryError.h"
#include "model/ReaderFormat.h"
#include "support/AsyncGate.h"
#include "support/AtomicFile.h"
#include "support/Json.h"
#include "support/OffThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tobrin {

namespace {

namespace fs = std::filesystem;

const QString kNameMapFile = QStringLiteral(".file-names.json");
const QString kPinsFile = QStringLiteral("pins.json");
// The longest file name most Linux file systems accept, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString childPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

bool isHidden(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

// Anything at the path, a dangling symbolic link included.
bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The names in a folder, hidden ones included, in the file system's order; nullopt when the
// folder cannot be listed.
std::optional<QStringList> listNames(const QString &folder)
{
    std::error_code error;
    fs::directory_iterator it(toPath(folder), error);
    if (error)
        return std::nullopt;
    QStringList names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;
        names.append(fromPath(it->path().filename()));
    }
    return names;
}

// A book folder's name: an optional sign, then one or more decimal digits, within 64 bits.
std::optional<qint64> bookIDFromName(const QString &name)
{
    qsizetype digitsFrom = (name.startsWith(QLatin1Char('+')) || name.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (name.size() <= digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < name.size(); ++i) {
        if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong does not take a "+"; the digits alone are checked above.
    const qint64 value = name.startsWith(QLatin1Char('+')) ? name.mid(1).toLongLong(&ok) : name.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// --- the pin list -------------------------------------------------------------------------

// The ids of a pin list; nullopt when it is missing, unreadable or not an array of integers.
std::optional<QSet<qint64>> readPinList(const QString &path)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    try {
        const JsonReader reader = JsonReader::parse(*bytes);
        if (!reader.isArray())
            return std::nullopt;
        QSet<qint64> ids;
        for (const JsonReader &element : reader.toArray())
            ids.insert(element.toInt64());
        return ids;
    } catch (const JsonError &) {
        return std::nullopt;
    }
}

void writePinList(const QString &path, const QSet<qint64> &ids)
{
    QList<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray array;
    for (qint64 id : sorted)
        array.append(QJsonValue(id));
    writeFileAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// --- the file-name map --------------------------------------------------------------------

using NameMap = QHash<QString, QString>;

struct NameMapFile {
    bool readable = false;      // the file could be read at all
    std::optional<NameMap> map; // absent when the bytes are not an object of strings
};

NameMapFile readNameMapFile(const QString &bookFolder)
{
    NameMapFile result;
    const std::optional<QByteArray> bytes = readWholeFile(childPath(bookFolder, kNameMapFile));
    if (!bytes)
        return result;
    result.readable = true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return result;
    NameMap map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return result;
        map.insert(it.key(), it.value().toString());
    }
    result.map = std::move(map);
    return result;
}

// A missing, unreadable or damaged map counts as empty; the next store replaces it.
NameMap readNameMap(const QString &bookFolder)
{
    return readNameMapFile(bookFolder).map.value_or(NameMap());
}

void writeNameMap(const QString &bookFolder, const NameMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    writeFileAtomically(childPath(bookFolder, kNameMapFile), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// --- file names ---------------------------------------------------------------------------

// The text after the last "." of the name's last path component; empty without one.
QString pathExtension(const QString &name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : last.mid(dot + 1);
}

// A name split at its last "." into the part before it and ".extension"; a name without a
// dot, or with nothing after the last one, is all base.
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of `text` whose UTF-8 form fits in `bytes`, never splitting a character.
QString utf8Prefix(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype units =
            (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) ? 2 : 1;
        const qsizetype size = QStringView(text).mid(end, units).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += units;
    }
    return text.left(end);
}

// base + suffix + extension, the base shortened so that the whole fits in one file name. The
// extension goes only when it alone would leave no room.
QString fittedName(const QString &base, const QString &suffix, QString dotExtension)
{
    qsizetype room = kMaxNameBytes - utf8Size(suffix) - utf8Size(dotExtension);
    if (room < 1) {
        dotExtension.clear();
        room = kMaxNameBytes - utf8Size(suffix);
    }
    return utf8Prefix(base, room) + suffix + dotExtension;
}

// The name without its leading dots and surrounding white space, which would hide it or make
// it "." or "..".
QString visibleName(QString name)
{
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.'))) {
        qsizetype dots = 0;
        while (dots < name.size() && name[dots] == QLatin1Char('.'))
            ++dots;
        name = name.mid(dots).trimmed();
    }
    return name;
}

// A visible name cut to the longest name the file system takes, measured in the UTF-8 bytes it
// is written as. The extension stays when a visible part of the base stays with it; otherwise
// the whole name is cut, so a cut name always starts where the name did.
QString cutName(const QString &name)
{
    const auto [base, dotExtension] = splitExtension(name);
    const QString kept = utf8Prefix(base, kMaxNameBytes - utf8Size(dotExtension));
    if (!dotExtension.isEmpty() && !visibleName(kept).isEmpty())
        return kept + dotExtension;
    return utf8Prefix(name, kMaxNameBytes).trimmed();
}

// A server's name made into one file name inside the book folder: no control characters, no
// path separators, never hidden (so never the file-name map, "." or ".."), at most 255 bytes as
// written with its extension kept where it can be. A lone surrogate cannot be written as it is;
// it becomes U+FFFD, the character it would be written as. Applying the rule to a name it made
// gives that name again, so a name found in the file-name map leads back to its file.
QString sanitizedFileName(const QString &raw)
{
    QString name;
    name.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
            name.append(c);
            name.append(raw[++i]);
        } else if (c.isSurrogate()) {
            name.append(QChar(QChar::ReplacementCharacter));
        } else if (c.category() != QChar::Other_Control) {
            name.append(c);
        }
    }
    name = name.trimmed();
    for (const QChar separator : {QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('\\')})
        name.replace(separator, QLatin1Char('-'));
    // Only dots and spaces before the extension: the name keeps its extension, and so its format.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && dot + 1 < name.size() && visibleName(name.left(dot)).isEmpty())
        name = QStringLiteral("book") + name.mid(dot);
    name = visibleName(name);
    if (utf8Size(name) > kMaxNameBytes)
        name = cutName(name);
    if (name.isEmpty())
        return QStringLiteral("book");
    return name;
}

// The edition under another name; its extension, when it had none, follows the name.
BookFile withFileName(BookFile file, const std::optional<QString> &name)
{
    if (!name || name->isEmpty())
        return file;
    file.fileName = *name;
    if (!file.fileExtension) {
        const QString extension = pathExtension(*name);
        if (!extension.isEmpty())
            file.fileExtension = extension;
    }
    return file;
}

// The name an edition asks for before it is made safe.
QString rawFileName(const BookFile &file)
{
    if (file.fileName)
        return *file.fileName;
    const QString extension = file.fileExtension.value_or(file.bookType.value_or(QStringLiteral("bin")));
    return QStringLiteral("book-") + QString::number(file.id) + QLatin1Char('.') + extension;
}

QString filePathFor(const QString &bookFolder, const BookFile &file)
{
    return childPath(bookFolder, sanitizedFileName(rawFileName(file)));
}

CachedBook cachedBook(qint64 bookID, const BookFile &edition, const QString &path)
{
    return CachedBook{bookID, edition, QUrl::fromLocalFile(path), readerFormat(edition)};
}

// True when another edition's entry in the map names `name`.
bool claimedByAnotherEdition(const NameMap &map, const QString &key, const QString &name)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.key() != key && it.value() == name)
            return true;
    }
    return false;
}

// --- work on the thread pool ----------------------------------------------------------------

std::optional<CachedBook> lookUpStoredFile(QString bookFolder, qint64 bookID, BookFile file)
{
    const NameMap map = readNameMap(bookFolder);
    const QString key = QString::number(file.id);
    const auto entry = map.constFind(key);
    BookFile candidate = entry != map.constEnd() ? withFileName(file, *entry) : file;
    QString path = filePathFor(bookFolder, candidate);

    if (!somethingAt(path) && file.isPrimary) {
        // Files stored before the map existed: the primary edition takes the folder's one
        // file of its format, unless the map gives that file to another edition.
        const ReaderFormat format = readerFormat(file);
        QStringList matches;
        for (const QString &name : listNames(bookFolder).value_or(QStringList())) {
            if (isHidden(name) || QFileInfo(childPath(bookFolder, name)).isDir())
                continue;
            if (claimedByAnotherEdition(map, key, name))
                continue;
            BookFile named;
            named.id = file.id;
            named.fileName = name;
            if (readerFormat(named) == format)
                matches.append(name);
        }
        if (matches.size() != 1)
            return std::nullopt;
        path = childPath(bookFolder, matches.front());
        candidate = withFileName(file, matches.front());
    }

    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    return cachedBook(bookID, candidate, path);
}

struct StoreOutcome {
    std::optional<CachedBook> book;
    QString error; // the system's description when the book is absent
};

StoreOutcome storeFile(QString bookFolder, qint64 bookID, BookFile file, DownloadedBookFile payload)
{
    const BookFile named = withFileName(file, payload.fileName ? payload.fileName : file.fileName);
    const QString wanted = sanitizedFileName(rawFileName(named));
    NameMap map = readNameMap(bookFolder);
    const QString key = QString::number(file.id);

    // A name is free for this edition when no other edition claims it and nothing lies under
    // it, or the map already gives it to this edition (a new download replaces it). A file
    // the map does not know was left by someone else and is never overwritten.
    const auto isFree = [&](const QString &name) {
        if (claimedByAnotherEdition(map, key, name))
            return false;
        const auto entry = map.constFind(key);
        return !somethingAt(childPath(bookFolder, name)) || (entry != map.constEnd() && *entry == name);
    };
    QString name = wanted;
    if (!isFree(name)) {
        const auto [base, dotExtension] = splitExtension(wanted);
        for (qint64 n = 0;; ++n) {
            QString suffix = QLatin1Char('-') + key;
            if (n > 0)
                suffix += QLatin1Char('-') + QString::number(n);
            name = fittedName(base, suffix, dotExtension);
            if (isFree(name))
                break;
        }
    }
    const QString path = childPath(bookFolder, name);

    try {
        ensureFolder(bookFolder);
        writeFileAtomically(path, payload.data);
        map.insert(key, name);
        writeNameMap(bookFolder, map);
    } catch (const FileWriteError &writeError) {
        return {std::nullopt, writeError.message()};
    }
    // The edition carries the name that is on disk, also when the server's name had to change,
    // exactly as a later lookup through the map describes it.
    return {cachedBook(bookID, withFileName(file, name), path), QString()};
}

// Visible files (not folders, not hidden) of a folder; empty when it cannot be listed.
QStringList visibleFiles(const QString &folder)
{
    QStringList files;
    for (const QString &name : listNames(folder).value_or(QStringList())) {
        if (!isHidden(name) && !QFileInfo(childPath(folder, name)).isDir())
            files.append(name);
    }
    return files;
}

bool hasStoredFile(const QString &bookFolder)
{
    return !visibleFiles(bookFolder).isEmpty();
}

bool holdsReadableFile(const QString &bookFolder)
{
    const QStringList files = visibleFiles(bookFolder);
    return std::any_of(files.begin(), files.end(), [](const QString &name) {
        BookFile named;
        named.fileName = name;
        return canOpen(readerFormat(named));
    });
}

// The book ids of the account folder's entries that are folders named by an id.
QList<std::pair<QString, qint64>> bookFolders(const QString &accountFolder)
{
    QList<std::pair<QString, qint64>> folders;
    for (const QString &name : listNames(accountFolder).value_or(QStringList())) {
        const std::optional<qint64> id = bookIDFromName(name);
        if (id && QFileInfo(childPath(accountFolder, name)).isDir())
            folders.append({name, *id});
    }
    return folders;
}

QSet<qint64> onDeviceIDsIn(QString accountFolder)
{
    QSet<qint64> ids;
    for (const auto &[name, id] : bookFolders(accountFolder)) {
        if (holdsReadableFile(childPath(accountFolder, QString::number(id))))
            ids.insert(id);
    }
    return ids;
}

QSet<qint64> withStoredFile(QString accountFolder, QSet<qint64> ids)
{
    QSet<qint64> stored;
    for (qint64 id : ids) {
        if (hasStoredFile(childPath(accountFolder, QString::number(id))))
            stored.insert(id);
    }
    return stored;
}

bool removeBookFolder(QString bookFolder)
{
    if (!QFileInfo(bookFolder).isDir())
        return false;
    // remove_all never follows a symbolic link: a linked book folder loses the link, and what
    // it points to stays.
    std::error_code error;
    fs::remove_all(toPath(bookFolder), error);
    return !error;
}

QList<BookCacheEntry> entriesIn(QString accountFolder)
{
    QStringList names = listNames(accountFolder).value_or(QStringList());
    std::sort(names.begin(), names.end());
    QList<BookCacheEntry> entries;
    for (const QString &name : names) {
        const std::optional<qint64> id = bookIDFromName(name);
        const QString folder = childPath(accountFolder, name);
        if (!id || !QFileInfo(folder).isDir())
            continue;
        BookCacheEntry entry{*id, 0, std::nullopt};
        qint64 largest = -1;
        for (const QString &file : visibleFiles(folder)) {
            const qint64 size = std::max<qint64>(QFileInfo(childPath(folder, file)).size(), 0);
            entry.bytes += size;
            if (size >= largest) {
                largest = size;
                entry.fileName = file;
            }
        }
        if (entry.fileName)
            entries.append(entry);
    }
    return entries;
}

void writePinsQuietly(QString path, QSet<qint64> ids)
{
    try {
        writePinList(path, ids);
    } catch (const FileWriteError &) {
        // The pins hold in memory for this run; the next change writes the list again.
    }
}

// --- merging an older store -------------------------------------------------------------------

QString standardized(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool copyQuietly(const QString &from, const QString &to)
{
    std::error_code error;
    fs::copy(toPath(from), toPath(to), fs::copy_options::recursive, error);
    return !error;
}

bool sameContents(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (QFileInfo(first).isDir() || QFileInfo(second).isDir())
        return false;
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!a.atEnd() || !b.atEnd()) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left != right || a.error() != QFileDevice::NoError || b.error() != QFileDevice::NoError)
            return false;
        if (left.isEmpty())
            break;
    }
    return true;
}

// A name that names a file directly inside a folder, not a path.
bool isSingleComponent(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

void mergeBookFolder(const QString &source, const QString &target)
{
    if (!somethingAt(target)) {
        copyQuietly(source, target);
        return;
    }
    const std::optional<QStringList> names = listNames(source);
    if (!names)
        return;
    for (const QString &name : *names) {
        if (!isHidden(name) && !somethingAt(childPath(target, name)))
            copyQuietly(childPath(source, name), childPath(target, name));
    }

    const NameMapFile targetFile = readNameMapFile(target);
    if (targetFile.readable && !targetFile.map)
        return; // a damaged map of the current store is left for the user's next download
    const NameMap targetMap = targetFile.map.value_or(NameMap());
    NameMap merged = targetMap;
    const NameMap sourceMap = readNameMap(source);
    for (auto it = sourceMap.begin(); it != sourceMap.end(); ++it) {
        const QString &name = it.value();
        if (merged.contains(it.key()) || isHidden(name) || !isSingleComponent(name))
            continue;
        if (sameContents(childPath(source, name), childPath(target, name)))
            merged.insert(it.key(), name);
    }
    if (merged == targetMap)
        return;
    try {
        writeNameMap(target, merged);
    } catch (const FileWriteError &) {
        // The files are in place; only their names stay unknown to the map.
    }
}

} // namespace

// --- BookCache --------------------------------------------------------------------------------

// Holds one folder's turn in its queue; the next caller goes on when this is destroyed.
class BookCache::FolderLock {
public:
    FolderLock() = default;
    FolderLock(std::shared_ptr<Gates> gates, QString key, std::shared_ptr<AsyncGate> gate, AsyncGate::Permit permit)
        : m_gates(std::move(gates))
        , m_key(std::move(key))
        , m_gate(std::move(gate))
        , m_permit(std::move(permit))
    {
    }
    FolderLock(FolderLock &&) noexcept = default;
    FolderLock &operator=(FolderLock &&other) noexcept
    {
        if (this != &other) {
            release();
            m_gates = std::move(other.m_gates);
            m_key = std::move(other.m_key);
            m_gate = std::move(other.m_gate);
            m_permit = std::move(other.m_permit);
        }
        return *this;
    }
    ~FolderLock() { release(); }

private:
    void release()
    {
        if (!m_permit.isHeld())
            return;
        m_permit.release();
        // An idle queue is forgotten, so the table holds only folders in use.
        if (m_gate->availablePermits() == 1 && m_gate->waitingCount() == 0) {
            const auto it = m_gates->constFind(m_key);
            if (it != m_gates->constEnd() && *it == m_gate)
                m_gates->erase(it);
        }
    }

    std::shared_ptr<Gates> m_gates;
    QString m_key;
    std::shared_ptr<AsyncGate> m_gate;
    AsyncGate::Permit m_permit;
};

BookCache::BookCache(std::optional<QString> directory, const AppPaths &paths)
    : m_gates(std::make_shared<Gates>())
{
    if (directory) {
        m_root = QDir::cleanPath(*directory);
    } else {
        const QString relative = AppPaths::bundleIdentifier() + QStringLiteral("/Books");
        m_root = paths.dataLocation().isEmpty() ? paths.temporaryPath(relative) : paths.dataPath(relative);
    }
    tryEnsureFolder(m_root);
}

BookCache::~BookCache() = default;

std::shared_ptr<BookCache> BookCache::standard()
{
    static const auto cache = std::make_shared<BookCache>();
    return cache;
}

QString BookCache::accountFolder(const VellacorAccount &account) const
{
    return childPath(m_root, account.keyFnv1aHex());
}

QString BookCache::bookFolder(const VellacorAccount &account, qint64 bookID) const
{
    return childPath(accountFolder(account), QString::number(bookID));
}

QCoro::Task<BookCache::FolderLock> BookCache::lockFolder(QString folder)
{
    const std::shared_ptr<Gates> gates = m_gates;
    std::shared_ptr<AsyncGate> gate = gates->value(folder);
    if (!gate) {
        gate = std::make_shared<AsyncGate>(1);
        gates->insert(folder, gate);
    }
    QCoro::Task<AsyncGate::Permit> acquiring = gate->acquire();
    AsyncGate::Permit permit = co_await std::move(acquiring);
    co_return FolderLock(gates, folder, gate, std::move(permit));
}

QSet<qint64> &BookCache::pinsOf(const VellacorAccount &account)
{
    const QString folder = accountFolder(account);
    auto it = m_pinned.find(folder);
    if (it == m_pinned.end())
        it = m_pinned.insert(folder, readPinList(childPath(folder, kPinsFile)).value_or(QSet<qint64>()));
    return *it;
}

QCoro::Task<std::optional<CachedBook>> BookCache::stored(VellacorAccount account, qint64 bookID, BookFile file)
{
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread([folder, bookID, file = std::move(file)] { return lookUpStoredFile(folder, bookID, file); });
    std::optional<CachedBook> found = co_await std::move(work);
    co_return found;
}

QCoro::Task<CachedBook> BookCache::store(VellacorAccount account, qint64 bookID, BookFile file,
                                         DownloadedBookFile payload)
{
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread([folder, bookID, file = std::move(file), payload = std::move(payload)]() mutable {
        return storeFile(folder, bookID, std::move(file), std::move(payload));
    });
    StoreOutcome outcome = co_await std::move(work);
    if (!outcome.book)
        throw BookLibraryError::writeFailed(outcome.error);
    co_return std::move(*outcome.book);
}

QCoro::Task<QSet<qint64>> BookCache::onDeviceIDs(VellacorAccount account)
{
    auto work = offThread([folder = accountFolder(account)] { return onDeviceIDsIn(folder); });
    QSet<qint64> ids = co_await std::move(work);
    co_return ids;
}

QCoro::Task<bool> BookCache::isOnDevice(VellacorAccount account, qint64 bookID)
{
    auto work = offThread([folder = bookFolder(account, bookID)] { return holdsReadableFile(folder); });
    const bool holds = co_await std::move(work);
    co_return holds;
}

QCoro::Task<QSet<qint64>> BookCache::pinnedBookIDs(VellacorAccount account)
{
    auto work =
        offThread([folder = accountFolder(account), pins = pinsOf(account)] { return withStoredFile(folder, pins); });
    QSet<qint64> ids = co_await std::move(work);
    co_return ids;
}

QCoro::Task<bool> BookCache::isPinned(VellacorAccount account, qint64 bookID)
{
    if (!pinsOf(account).contains(bookID))
        co_return false;
    auto work = offThread([folder = bookFolder(account, bookID)] { return hasStoredFile(folder); });
    const bool stored = co_await std::move(work);
    co_return stored;
}

QCoro::Task<void> BookCache::setPinned(VellacorAccount account, qint64 bookID, bool pinned)
{
    QSet<qint64> &pins = pinsOf(account);
    if (pinned)
        pins.insert(bookID);
    else
        pins.remove(bookID);
    const QString pinsFile = childPath(accountFolder(account), kPinsFile);
    QCoro::Task<FolderLock> locking = lockFolder(pinsFile);
    const FolderLock lock = co_await std::move(locking);
    // The set as it is now: a later change waiting behind this write writes its own state.
    auto work = offThread([pinsFile, pins = pinsOf(account)] { writePinsQuietly(pinsFile, pins); });
    co_await std::move(work);
}

QCoro::Task<bool> BookCache::remove(VellacorAccount account, qint64 bookID)
{
    const QString folder = bookFolder(account, bookID);
    QCoro::Task<FolderLock> locking = lockFolder(folder);
    const FolderLock lock = co_await std::move(locking);
    auto work = offThread([folder] { return removeBookFolder(folder); });
    const bool removed = co_await std::move(work);
    co_return removed;
}

QCoro::Task<QList<BookCacheEntry>> BookCache::entries(VellacorAccount account)
{
    auto work = offThread([folder = accountFolder(account)] { return entriesIn(folder); });
    QList<BookCacheEntry> found = co_await std::move(work);
    co_return found;
}

QCoro::Task<qint64> BookCache::usageBytes(VellacorAccount account)
{
    QCoro::Task<QList<BookCacheEntry>> listing = entries(std::move(account));
    const QList<BookCacheEntry> all = co_await std::move(listing);
    qint64 total = 0;
    for (const BookCacheEntry &entry : all)
        total += entry.bytes;
    co_return total;
}

void BookCache::mergeStore(const QString &source, const QString &target)
{
    if (standardized(source) == standardized(target))
        return;
    const std::optional<QStringList> names = listNames(source);
    if (!names)
        return;
    for (const QString &name : *names) {
        // Only folders named by a book id hold books; the old pin list is merged below.
        if (bookIDFromName(name) && QFileInfo(childPath(source, name)).isDir())
            mergeBookFolder(childPath(source, name), childPath(target, name));
    }

    const std::optional<QSet<qint64>> targetPins = readPinList(childPath(target, kPinsFile));
    const QSet<qint64> sourcePins = readPinList(childPath(source, kPinsFile)).value_or(QSet<qint64>());
    const QSet<qint64> current = targetPins.value_or(QSet<qint64>());
    const QSet<qint64> merged = current | sourcePins;
    if (merged != current)
        writePinsQuietly(childPath(target, kPinsFile), merged);
}

} // namespace tobrin
