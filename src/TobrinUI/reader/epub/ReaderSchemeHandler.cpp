/*
 * Answers the page's requests for its own files and for the entries of the book it shows. A
 * request is first resolved against its method, address and initiator, then either streamed from a
 * file in the book's folder or handed to that book's work, which yields the unpacked bytes through
 * a coroutine. A list of entries can also be asked for at once and comes back as one framed
 * answer. Entries are looked up in an index cached per folder, and an unpacked entry may arrive
 * after its job is gone, so the job is held weakly across each wait.
 */
#include "ReaderSchemeHandler.h"

#include "ReaderBookWork.h"
#include "ReaderWorkspace.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMutexLocker>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>

namespace tobrin {

// workOfBook may be empty: entries are then refused while plain files are still served.
// folderOfBook is called unchecked, so it must be callable.
ReaderSchemeHandler::ReaderSchemeHandler(FolderOfBook folderOfBook, WorkOfBook workOfBook, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_folderOfBook(std::move(folderOfBook))
    , m_workOfBook(std::move(workOfBook))
{
}

ReaderSchemeHandler::~ReaderSchemeHandler() = default;

std::optional<EpubMeasuredEntry> ReaderSchemeHandler::measuredEntry(const QString &root, const QString &name) const
{
    const QString path = QDir(root).filePath(ReaderWorkspace::entriesName());
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // The lock is held through the reading and the lookup, because index refers into the shared
    // table; the entry is returned as a copy and outlives it.
    QMutexLocker locker(&m_indexLock);
    MeasuredIndex &index = m_indexes[root];
    // Either a new time or a new size reloads the index. Both are taken before the file is read,
    // so a file replaced during the reading differs at the next call and is read again.
    if (!index.entries || index.modified != info.lastModified() || index.fileSize != info.size()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const std::optional<std::vector<EpubMeasuredEntry>> entries = measuredEntriesFromJson(file.readAll());
        auto byName = std::make_shared<QHash<QString, EpubMeasuredEntry>>();
        // An index that cannot be parsed becomes an empty table and is kept as such until the file
        // changes, so it is not parsed again at each request. Of two entries with the same name
        // the later one stays.
        for (const EpubMeasuredEntry &entry : entries.value_or(std::vector<EpubMeasuredEntry>{}))
            byName->insert(entry.name, entry);
        index = {info.lastModified(), info.size(), std::move(byName)};
    }
    const auto found = index.entries->constFind(name);
    if (found == index.entries->constEnd())
        return std::nullopt;
    return *found;
}

std::optional<ReaderSchemeHandler::Source> ReaderSchemeHandler::resolve(const QByteArray &method, const QUrl &url,
                                                                        const QUrl &initiator) const
{
    if (method != "GET" || url.scheme() != ReaderWorkspace::scheme())
        return std::nullopt;
    const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(url.host());
    if (!bookID)
        return std::nullopt;

    // The checks below see the decoded path: "/a%2F..%2Fb" becomes "/a/../b", splits into "a",
    // ".." and "b", and is refused for its second segment.
    const QString path = url.path(QUrl::FullyDecoded);
    if (initiator.isEmpty() || initiator.scheme() == u"null" || initiator.toString() == u"null") {
        // Only the reader page itself is opened without a page asking for it.
        if (path != QLatin1Char('/') + ReaderWorkspace::pageName())
            return std::nullopt;
    } else if (initiator.scheme() != ReaderWorkspace::scheme() || initiator.host() != url.host()) {
        return std::nullopt;
    }

    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.contains(u'\\'))
        return std::nullopt;
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    // An empty segment is refused too, so "/", "/a//b" and "/a/" resolve to nothing.
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment.startsWith(QLatin1Char('.')))
            return std::nullopt; // "..", "." and dot-files such as the stamp
    }

    // The root must be canonical because the file's canonical path is compared with it further
    // down; it is empty when the folder does not exist.
    const QString root = QFileInfo(m_folderOfBook(*bookID)).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    std::optional<EpubMeasuredEntry> entry;
    QString name = segments.join(QLatin1Char('/'));
    // Needs a segment after the folder's name. The rest is joined again, since an entry's own name
    // may hold slashes, and must be found in the index; no file of that name is looked for on
    // disk.
    if (segments.size() > 1 && segments.first() == ReaderWorkspace::entriesFolder()) {
        // The book's entries are read by a page, from its copy of the book.
        if (initiator.isEmpty() || !(entry = measuredEntry(root, segments.mid(1).join(QLatin1Char('/')))))
            return std::nullopt;
        // A document past what the page can lay out or draw is served to nothing that asks
        // for it: a picture in a style sheet, another picture's copy of it.
        if (entry->heavy)
            return std::nullopt;
        // The file to check is now the book itself; the entry returned beside it tells which part
        // of it is wanted.
        name = ReaderWorkspace::bookName();
    } else if (name == ReaderWorkspace::bookName()) {
        return std::nullopt; // the page reads the book only as its measured entries
    }
    const QFileInfo file(QDir(root).filePath(name));
    const QString canonical = file.canonicalFilePath();
    // The slash added to the root keeps a sibling folder out: with root "/x/1", the path "/x/12/f"
    // starts with the root but not with "/x/1/".
    if (canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return std::nullopt; // missing, or a link that leads out of the folder
    if (!QFileInfo(canonical).isFile())
        return std::nullopt;
    return Source{canonical, entry};
}

// All or nothing: one unknown name or one size over a limit refuses the whole list. The entries
// come back in the order of the names asked, which is the order of the answer, and a name given
// twice is counted and served twice.
std::optional<std::vector<EpubMeasuredEntry>>
ReaderSchemeHandler::resolveSheets(const QByteArray &method, const QUrl &url, const QUrl &initiator) const
{
    if (method != "GET" || url.scheme() != ReaderWorkspace::scheme() || url.path(QUrl::FullyDecoded) != sheetsPath())
        return std::nullopt;
    const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(url.host());
    if (!bookID || initiator.scheme() != ReaderWorkspace::scheme() || initiator.host() != url.host())
        return std::nullopt; // only a page of the same book reads its entries
    const QString root = QFileInfo(m_folderOfBook(*bookID)).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(QDir(root).filePath(ReaderWorkspace::bookName())).isFile())
        return std::nullopt;
    const QStringList names = QUrlQuery(url).allQueryItemValues(QStringLiteral("name"), QUrl::FullyDecoded);
    if (names.isEmpty() || names.size() > sheetsAtOnce)
        return std::nullopt;
    std::vector<EpubMeasuredEntry> entries;
    entries.reserve(names.size());
    qint64 total = 0;
    for (const QString &name : names) {
        std::optional<EpubMeasuredEntry> entry = measuredEntry(root, name);
        // The order matters: the entry must exist before its size is read, and its size is added
        // to the total only once it is within the limit for one sheet. These are the measured
        // sizes, so nothing is unpacked to decide.
        if (!entry || entry->size > sheetBytes || (total += entry->size) > sheetsBytes)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

void ReaderSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    // The path for several sheets is taken out before resolve(), which would treat it as the name
    // of a file in the folder.
    if (job->requestUrl().path(QUrl::FullyDecoded) == sheetsPath()) {
        const std::optional<std::vector<EpubMeasuredEntry>> entries =
            resolveSheets(job->requestMethod(), job->requestUrl(), job->initiator());
        const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(job->requestUrl().host());
        const std::shared_ptr<ReaderBookWork> work = m_workOfBook && bookID ? m_workOfBook(*bookID) : nullptr;
        if (!entries || !work) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        // Each is unpacked as for a request of its own, and shared with those.
        std::vector<QCoro::Task<std::shared_ptr<const EpubEntryBytes>>> sheets;
        sheets.reserve(entries->size());
        // The work is asked for all the sheets before any of them is awaited.
        for (const EpubMeasuredEntry &entry : *entries)
            sheets.push_back(work->entry(entry));
        serveSheets(QPointer<QWebEngineUrlRequestJob>(job), std::move(sheets));
        return;
    }
    const std::optional<Source> source = resolve(job->requestMethod(), job->requestUrl(), job->initiator());
    if (!source) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (source->entry) {
        // Only a reader that holds the book open reads its entries, on that book's own threads.
        const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(job->requestUrl().host());
        const std::shared_ptr<ReaderBookWork> work = m_workOfBook && bookID ? m_workOfBook(*bookID) : nullptr;
        if (!work) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        serveEntry(QPointer<QWebEngineUrlRequestJob>(job), work->entry(*source->entry), mimeType(source->entry->name));
        return;
    }
    // The job is the file's parent, so the file stays open while the reply is read and is deleted
    // with the job, also when it cannot be opened.
    auto *file = new QFile(source->file, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(mimeType(source->file), file);
}

QCoro::Task<void> ReaderSchemeHandler::serveEntry(QPointer<QWebEngineUrlRequestJob> job,
                                                  QCoro::Task<std::shared_ptr<const EpubEntryBytes>> bytes,
                                                  QByteArray type)
{
    // A job the page gives up is gone when the bytes come; the bytes stay for the next request.
    std::shared_ptr<const EpubEntryBytes> entry;
    try {
        entry = co_await std::move(bytes);
    } catch (...) {
        entry = nullptr; // the book's work stopped
    }
    // The job must be looked at after the wait, not before it: the pointer is cleared if the job
    // was destroyed meanwhile.
    if (!job)
        co_return;
    QIODevice *device = entry ? entry->open(job.data()) : nullptr;
    if (!device) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        co_return;
    }
    // Streamed from the kept bytes (or their file) as the page reads them.
    job->reply(type, device);
}

// Builds one answer of frames in the order asked: the size in decimal, a newline, then that many
// bytes, so a sheet "a{}" is sent as "3\na{}". A sheet that could not be had is "-\n", which keeps
// the later ones in their places.
QCoro::Task<void>
ReaderSchemeHandler::serveSheets(QPointer<QWebEngineUrlRequestJob> job,
                                 std::vector<QCoro::Task<std::shared_ptr<const EpubEntryBytes>>> sheets)
{
    QByteArray answer;
    for (QCoro::Task<std::shared_ptr<const EpubEntryBytes>> &sheet : sheets) {
        std::shared_ptr<const EpubEntryBytes> entry;
        try {
            // Moved into a local so that the finished task is destroyed with this block and not
            // only with the whole vector.
            QCoro::Task<std::shared_ptr<const EpubEntryBytes>> bytes = std::move(sheet);
            entry = co_await std::move(bytes);
        } catch (...) {
            entry = nullptr; // the book's work stopped
        }
        if (!job)
            co_return; // the page gave up the request (its window closed)
        // Lives for one pass of the loop, so a device made its child is deleted before the next
        // sheet is opened.
        QObject owner;
        QIODevice *device = entry ? entry->open(&owner) : nullptr;
        // The reading is bounded whatever the device holds, and a short or failed read shows as a
        // size other than the entry's.
        const QByteArray bytes = device ? device->read(sheetBytes + 1) : QByteArray();
        if (!device || bytes.size() != entry->size) {
            answer += "-\n";
            continue;
        }
        answer += QByteArray::number(bytes.size()) + '\n' + bytes;
    }
    // The job is still there: resolveSheets() refuses an empty list, so the loop checked it after
    // its last wait, and nothing has suspended since. As the buffer's parent it keeps the answer
    // alive while it is read.
    auto *buffer = new QBuffer(job.data());
    buffer->setData(answer);
    buffer->open(QIODevice::ReadOnly);
    job->reply("application/octet-stream", buffer);
}

QByteArray ReaderSchemeHandler::mimeType(const QString &fileName)
{
    if (fileName.endsWith(u".html"))
        return "text/html";
    if (fileName.endsWith(u".js"))
        return "text/javascript";
    if (fileName.endsWith(u".json"))
        return "application/json";
    // The types a book's documents, style sheets, pictures and fonts must carry to be taken
    // for what they are; the rest as the system knows them.
    static const QHash<QString, QByteArray> bookTypes = {
        {QStringLiteral("xhtml"), "application/xhtml+xml"},
        {QStringLiteral("xht"), "application/xhtml+xml"},
        {QStringLiteral("htm"), "text/html"},
        {QStringLiteral("xml"), "application/xml"},
        {QStringLiteral("opf"), "application/oebps-package+xml"},
        {QStringLiteral("ncx"), "application/x-dtbncx+xml"},
        {QStringLiteral("css"), "text/css"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
    };
    // Without a dot, section() returns the whole name, so a file called just "css" would pass for
    // a style sheet; hence the test for a dot. Lower case lets "COVER.JPG" find "jpg".
    const QString extension = fileName.section(u'.', -1).toLower();
    if (fileName.contains(u'.') && bookTypes.contains(extension))
        return bookTypes.value(extension);
    // Matches by the name alone and never opens the file, which matters because an entry's name is
    // no file on disk.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QByteArray("application/octet-stream") : type.name().toUtf8();
}

} // namespace tobrin
