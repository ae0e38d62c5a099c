#include "library/BookFolders.h"

#include "library/BookFileNames.h"
#include "model/ReaderFormat.h"
#include "support/AtomicFile.h"
#include "support/DataFileLock.h"
#include "support/Json.h"
#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tobrin::bookfolders {

using bookfilenames::fittedName;
using bookfilenames::pathExtension;
using bookfilenames::sanitizedFileName;
using bookfilenames::splitExtension;

QString childPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

QString pinListPath(const QString &accountFolder)
{
    return childPath(accountFolder, QStringLiteral("pins.json"));
}

namespace {

namespace fs = std::filesystem;

const QString kNameMapFile = QStringLiteral(".file-names.json");

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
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

} // namespace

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

std::optional<QSet<qint64>> changePinList(QString path, QHash<qint64, bool> changes)
{
    // Another running copy may change the list at the same time: it is read, changed and
    // replaced under the lock, so each copy adds only its own changes to what the file holds.
    tryEnsureFolder(QFileInfo(path).absolutePath());
    const DataFileLock lock(path, lcBooks(), QStringLiteral("the pin list"));
    if (lock.keptOut()) {
        qCWarning(lcBooks) << "the pin list is in use by another copy of Tobrin; the change waits for the next one";
        return std::nullopt;
    }
    // A missing or damaged list counts as empty and is replaced.
    const std::optional<QSet<qint64>> before = readPinList(path);
    QSet<qint64> ids = before.value_or(QSet<qint64>());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value())
            ids.insert(it.key());
        else
            ids.remove(it.key());
    }
    if (ids == before)
        return ids;
    QList<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray array;
    for (qint64 id : sorted)
        array.append(QJsonValue(id));
    try {
        writeFileAtomically(path, QJsonDocument(array).toJson(QJsonDocument::Compact));
    } catch (const FileWriteError &error) {
        qCWarning(lcBooks).noquote() << "could not write the pin list:" << error.message();
        return std::nullopt;
    }
    return ids;
}

QSet<qint64> readPinListNow(QString path)
{
    const DataFileLock lock(path, lcBooks(), QStringLiteral("the pin list"));
    return readPinList(path).value_or(QSet<qint64>());
}

// --- the file-name map --------------------------------------------------------------------

namespace {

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

// The lock of the folder's map, held while it is read, changed and replaced.
DataFileLock nameMapLock(const QString &bookFolder)
{
    return DataFileLock(childPath(bookFolder, kNameMapFile), lcBooks(), QStringLiteral("the file-name map"));
}

const QString kNameMapInUse = QStringLiteral("Another copy of Tobrin is saving this book; nothing was changed.");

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

} // namespace

// --- an edition's file ------------------------------------------------------------------------

namespace {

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

} // namespace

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

StoreOutcome storeFile(QString bookFolder, qint64 bookID, BookFile file, DownloadedBookFile payload)
{
    try {
        ensureFolder(bookFolder);
    } catch (const FileWriteError &writeError) {
        return {std::nullopt, writeError.message()};
    }
    // Another running copy may store an edition of this book at the same time: the free name is
    // chosen, the file written and the map changed under the map's lock.
    const DataFileLock lock = nameMapLock(bookFolder);
    if (lock.keptOut())
        return {std::nullopt, kNameMapInUse};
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

// --- what the folders hold ---------------------------------------------------------------------

namespace {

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

} // namespace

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

bool removeBookFolderUnlessPinned(QString bookFolder, qint64 bookID, QString pinListPath, QHash<qint64, bool> unwritten)
{
    const DataFileLock lock(pinListPath, lcBooks(), QStringLiteral("the pin list"));
    // A copy that holds the list for so long may be pinning this very book.
    if (lock.keptOut())
        return false;
    const auto own = unwritten.constFind(bookID);
    const bool pinned =
        own != unwritten.cend() ? *own : readPinList(pinListPath).value_or(QSet<qint64>()).contains(bookID);
    return !pinned && removeBookFolder(bookFolder);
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

// --- merging an older store -------------------------------------------------------------------

namespace {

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

    const DataFileLock lock = nameMapLock(target);
    if (lock.keptOut())
        return; // the files are in place; only their names stay unknown to the map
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
    } catch (const FileWriteError &error) {
        // The files are in place; only their names stay unknown to the map.
        qCWarning(lcBooks).noquote() << "could not write a merged file-name map:" << error.message();
    }
}

} // namespace

void mergeStore(const QString &source, const QString &target)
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

    QHash<qint64, bool> pinned;
    for (const qint64 id : readPinList(pinListPath(source)).value_or(QSet<qint64>()))
        pinned.insert(id, true);
    if (!pinned.isEmpty())
        changePinList(pinListPath(target), pinned);
}

} // namespace tobrin::bookfolders
