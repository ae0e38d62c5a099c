/*
 * Keeps one folder per book up to date for the reader page and builds the address that opens it.
 * prepare() runs on the GUI thread: it gathers a Job, the page URL and the book's shared work,
 * then prepareInFolder() waits for the folder's gate and sends prepareFolder() to the work's
 * thread pool. There page files are refreshed one by one, while the book is checked and copied
 * only when its stamp or measured entries no longer hold. The stamp is removed before the copy is
 * replaced and written last, so its presence vouches for everything written before it.
 */
#include "ReaderWorkspace.h"

#include "EpubArchiveCheck.h"
#include "ReaderBookWork.h"
#include "ReaderScriptText.h"

#include "model/BookLibraryError.h"
#include "model/TobrinTrace.h"
#include "reader/ReaderSettings.h"
#include "support/AsyncGate.h"
#include "support/AtomicFile.h"
#include "support/OffThread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tobrin {

namespace {

[[noreturn]] void failWrite(const QString &description)
{
    throw FileWriteError(description);
}

// The epoch itself counts as no time, like an invalid date; callers then compare bytes instead of
// stamps.
bool hasModificationTime(const QString &path)
{
    const QDateTime time = QFileInfo(path).lastModified();
    return time.isValid() && time.toMSecsSinceEpoch() > 0;
}

// A file that cannot be opened counts as different, which leads the caller to copy it again. Sizes
// are compared first, so the loop reads pieces of 64 KiB only from files of equal length.
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 16) != second.read(1 << 16))
            return false;
    }
    return true;
}

// Copies `source` to `target` through "<target>.part", so a reader never meets half a file,
// and gives the copy the source's modification time when it has one.
void copyKeepingTime(const QString &source, const QString &target)
{
    const QString part = target + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a part left by an interrupted copy would make each
    // later one fail.
    QFile::remove(part);
    QFile input(source);
    if (!input.copy(part))
        failWrite(input.errorString());
    // Page files are compared by fileStamp(), size and time together; a copy with a time of its
    // own would look outdated at each preparation.
    if (hasModificationTime(source)) {
        QFile copy(part);
        // A copy whose time cannot be set is copied once more on the next preparation.
        if (copy.open(QIODevice::ReadWrite))
            copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    }
    std::error_code error;
    // Renaming within one folder swaps the finished file in as a single step, and unlike
    // QFile::rename() it may replace an existing target.
    std::filesystem::rename(part.toStdString(), target.toStdString(), error);
    if (error) {
        QFile::remove(part);
        failWrite(QString::fromStdString(error.message()));
    }
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString ReaderWorkspace::hostOfBook(qint64 bookID)
{
    return QStringLiteral("book-") + QString::number(bookID);
}

std::optional<qint64> ReaderWorkspace::bookOfHost(const QString &host)
{
    const QString prefix = QStringLiteral("book-");
    // The longest qint64, 9223372036854775807, has 19 digits, so a longer host is turned away
    // before it is parsed.
    if (!host.startsWith(prefix) || host.size() == prefix.size() || host.size() > prefix.size() + 19)
        return std::nullopt;
    for (const QChar c : QStringView(host).mid(prefix.size())) {
        // Only ASCII digits pass: a minus sign is refused too, so the host of a negative id does
        // not convert back.
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 id = host.mid(prefix.size()).toLongLong(&ok);
    // "book-007" parses to 7, but "7" differs from "007", so it is refused; otherwise two origins
    // would name the same book.
    if (!ok || QString::number(id) != host.mid(prefix.size()))
        return std::nullopt; // one spelling per book: no leading zeros
    return id;
}

QList<ReaderWorkspace::Resource> ReaderWorkspace::bundledResources()
{
    return {
        {QStringLiteral("reader.html"), QStringLiteral(":/tobrin/reader/reader.html")},
        {QStringLiteral("reader.js"), QStringLiteral(":/tobrin/reader/reader.js")},
        {QStringLiteral("reader-bridge.js"), QStringLiteral(":/tobrin/reader/reader-bridge.js")},
        {QStringLiteral("reader-sheets.js"), QStringLiteral(":/tobrin/reader/reader-sheets.js")},
        {QStringLiteral("reader-sections.js"), QStringLiteral(":/tobrin/reader/reader-sections.js")},
        {QStringLiteral("reader-locations.js"), QStringLiteral(":/tobrin/reader/reader-locations.js")},
        {QStringLiteral("reader-screens.js"), QStringLiteral(":/tobrin/reader/reader-screens.js")},
        {QStringLiteral("reader-places.js"), QStringLiteral(":/tobrin/reader/reader-places.js")},
        {QStringLiteral("reader-page.js"), QStringLiteral(":/tobrin/reader/reader-page.js")},
        {QStringLiteral("reader-links.js"), QStringLiteral(":/tobrin/reader/reader-links.js")},
        {QStringLiteral("reader-placing.js"), QStringLiteral(":/tobrin/reader/reader-placing.js")},
        {QStringLiteral("reader-reports.js"), QStringLiteral(":/tobrin/reader/reader-reports.js")},
        {QStringLiteral("reader-moves.js"), QStringLiteral(":/tobrin/reader/reader-moves.js")},
        {QStringLiteral("epub.min.js"), QStringLiteral(":/tobrin/reader/epub.min.js")},
        {QStringLiteral("qwebchannel.js"), QStringLiteral(":/qtwebchannel/qwebchannel.js")},
    };
}

ReaderWorkspace::ReaderWorkspace(AppPaths paths, QList<Resource> resources, EpubArchiveCheck::Limits archiveLimits)
    : m_paths(std::move(paths))
    , m_resources(std::move(resources))
    , m_archiveLimits(archiveLimits)
    , m_gates(std::make_shared<Gates>())
{
}

ReaderWorkspace::~ReaderWorkspace() = default;

QString ReaderWorkspace::stableRoot(qint64 bookID) const
{
    return m_paths.cachePath(AppPaths::bundleIdentifier() + QStringLiteral("/Reader/") + QString::number(bookID));
}

// The map holds weak pointers only, so the readers and running preparations that share a work
// decide how long it lives. A second call while one of them holds it returns the same work and
// thus the same threads.
std::shared_ptr<ReaderBookWork> ReaderWorkspace::openBook(qint64 bookID)
{
    if (std::shared_ptr<ReaderBookWork> open = openedBook(bookID))
        return open;
    // Works of books no reader holds any more are forgotten as new ones come.
    for (auto it = m_openBooks.begin(); it != m_openBooks.end();) {
        if (it->expired())
            it = m_openBooks.erase(it);
        else
            ++it;
    }
    auto work = std::make_shared<ReaderBookWork>(stableRoot(bookID));
    m_openBooks.insert(bookID, work);
    return work;
}

std::shared_ptr<ReaderBookWork> ReaderWorkspace::openedBook(qint64 bookID) const
{
    return m_openBooks.value(bookID).lock();
}

// Not a coroutine itself: the URL, the job and the work are all made during the call, and the
// references to session and settings are not used after it returns.
QCoro::Task<ReaderWorkspace::Prepared> ReaderWorkspace::prepare(const ReaderSession &session,
                                                                const ReaderSettings &settings, bool dark,
                                                                CancellationToken cancel)
{
    // Everything taken from the caller is copied before the first suspension.
    const QUrl index = pageUrl(session.bookID, pageQuery(session, settings, dark));
    return prepareInFolder(
        m_gates,
        Job{m_resources, m_archiveLimits, stableRoot(session.bookID), session.fileURL.toLocalFile(), std::move(cancel)},
        index, openBook(session.bookID));
}

// Static, with its arguments taken by value: the coroutine's frame owns the gates, the job and the
// work, so it does not need the workspace to outlive a suspension.
QCoro::Task<ReaderWorkspace::Prepared> ReaderWorkspace::prepareInFolder(std::shared_ptr<Gates> gates, Job job,
                                                                        QUrl index,
                                                                        std::shared_ptr<ReaderBookWork> work)
{
    // Stopped by its caller, or with the book's work. The work itself is held here, on the GUI
    // thread, never by what runs on its threads.
    const CancellationSource stopped = CancellationSource::linkedTo(work->stopping());
    // The registration must live until the coroutine ends, since it passes the caller's
    // cancellation on to the linked source. From the next line on the job carries the linked
    // token, which reports either kind of stop.
    const CancellationRegistration callerLink = job.cancel.onCancel([stopped] { stopped.cancel(); });
    job.cancel = stopped.token();
    QThreadPool *const pool = work->pool();
    const QString root = job.root;
    // One gate with a single permit per folder: two preparations of one book would otherwise write
    // the same ".part" files and remove each other's copies. Other books have other roots and do
    // not wait.
    std::shared_ptr<AsyncGate> gate = gates->value(root);
    if (!gate) {
        gate = std::make_shared<AsyncGate>(1);
        gates->insert(root, gate);
    }
    auto acquiring = gate->acquire();
    AsyncGate::Permit permit = co_await std::move(acquiring);
    try {
        // The wait for the permit may have been long; a preparation cancelled meanwhile ends here
        // without starting any work.
        job.cancel.throwIfCancelled();
        auto preparing = TobrinTrace::interval("EPUB.prepare",
                                               [job, pool] { return offThread(pool, [job] { prepareFolder(job); }); });
        co_await std::move(preparing);
    } catch (...) {
        permit.release();
        // The gate leaves the map only when its permit is back, nobody waits and the map still
        // holds this very gate. Dropped earlier, it would let a newcomer make a second gate and
        // run beside a preparation still using the first.
        if (gate->availablePermits() == 1 && gate->waitingCount() == 0 && gates->value(root) == gate)
            gates->remove(root);
        throw;
    }
    permit.release();
    if (gate->availablePermits() == 1 && gate->waitingCount() == 0 && gates->value(root) == gate)
        gates->remove(root);
    // A cancellation that arrives after the folder is finished still throws, so a caller that gave
    // up gets no result; the folder stays usable for the next opening.
    job.cancel.throwIfCancelled();
    co_return Prepared{root, index};
}

// Runs on the book's thread pool and touches only the job's own copies. It first brings the page
// files up to date, then decides by stamp and entries whether the book has to be measured and
// copied again.
void ReaderWorkspace::prepareFolder(const Job &job)
{
    const QList<Resource> &resources = job.resources;
    const QString &root = job.root;
    const QString &bookFile = job.bookFile;
    // The page must be listed and its source must exist; this is settled before the folder is
    // created or changed.
    const bool hasPage = std::any_of(resources.begin(), resources.end(), [](const Resource &r) {
        return r.name == pageName() && QFileInfo::exists(r.source);
    });
    if (!hasPage)
        throw BookLibraryError::writeFailed(BookLibraryError::epubResourcesMissingDetail());

    ensureFolder(root);
    const QDir folder(root);

    for (const Resource &resource : resources) {
        const QString target = folder.filePath(resource.name);
        if (QFileInfo::exists(target)) {
            // Resources built into the program carry no time of their own: their bytes decide.
            const bool current = hasModificationTime(resource.source) ? fileStamp(resource.source) == fileStamp(target)
                                                                      : sameBytes(resource.source, target);
            if (current)
                continue;
        }
        QFile::remove(target);
        copyKeepingTime(resource.source, target);
    }

    const QString book = folder.filePath(bookName());
    const QString stampFile = folder.filePath(stampName());
    // Taken before the check and the copy: if the book's size or time changes while they run, the
    // stored stamp will not match at the next preparation and the work is done again.
    const QString stamp = fileStamp(bookFile);
    const QString entries = folder.filePath(entriesName());
    const std::optional<QByteArray> stored = readWholeFile(stampFile);
    // Entries count only beside a matching stamp; with a missing or different one they may
    // describe an earlier book and are not even read.
    const std::optional<QByteArray> measured =
        stored && QString::fromUtf8(*stored) == stamp ? readWholeFile(entries) : std::nullopt;
    // The quick way out for an unchanged book: no measuring, and the location map stays. Only a
    // missing copy is put back.
    if (measured && measuredEntriesWeighed(*measured)) {
        if (!QFileInfo::exists(book))
            copyKeepingTime(bookFile, book);
        return;
    }
    // A new or changed book is checked before the page may read it, and the page is served only
    // the entries the check measured.
    const EpubArchiveCheck::Outcome checked = EpubArchiveCheck::measure(bookFile, job.limits, job.cancel);
    // A refusal leaves before the old stamp, copy and entries are touched.
    if (checked.refusal)
        throw EpubRefusedError(*checked.refusal);
    // The last point at which cancelling leaves the book's files as they were; from here the
    // replacement runs through.
    job.cancel.throwIfCancelled();
    // The stamp goes first and returns last. If a step between fails, the next preparation finds
    // no stamp and starts over, instead of taking a half-replaced set for a current one.
    QFile::remove(stampFile);
    QFile::remove(book);
    copyKeepingTime(bookFile, book);
    // Both files were derived from the previous book, and their contents need not fit the new one.
    QFile::remove(folder.filePath(locationsName()));
    QFile::remove(folder.filePath(partsLeftOutName()));
    writeFileAtomically(entries, measuredEntriesJson(checked.entries));
    writeFileAtomically(stampFile, stamp.toUtf8());
}

// Start values that say nothing are left out: an empty CFI, and a percent that is absent, not
// finite, zero or negative. The theme item appears for black alone, while the page and ink colours
// are sent for all themes.
QUrlQuery ReaderWorkspace::pageQuery(const ReaderSession &session, const ReaderSettings &settings, bool dark)
{
    const ReaderTheme theme = resolved(settings.theme(), dark);
    QUrlQuery query;
    if (session.startCFI && !session.startCFI->isEmpty())
        query.addQueryItem(QStringLiteral("cfi"), *session.startCFI);
    if (session.startPercent && std::isfinite(*session.startPercent) && *session.startPercent > 0)
        query.addQueryItem(QStringLiteral("percent"), numberText(*session.startPercent).value_or(QString()));
    if (theme == ReaderTheme::black)
        query.addQueryItem(QStringLiteral("theme"), QStringLiteral("dark"));
    query.addQueryItem(QStringLiteral("page"), pageHex(theme));
    query.addQueryItem(QStringLiteral("ink"), inkHex(theme));
    query.addQueryItem(QStringLiteral("fs"), numberText(settings.fontScale()).value_or(QStringLiteral("1.0")));
    query.addQueryItem(QStringLiteral("m"), QString::number(qint64(points(settings.margins()))));
    query.addQueryItem(QStringLiteral("lh"), numberText(value(settings.lineHeight())).value_or(QString()));
    query.addQueryItem(QStringLiteral("ps"), settings.publisherStyles() ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("tf"), rawValue(settings.typeface()));
    query.addQueryItem(QStringLiteral("plat"), QStringLiteral("linux"));
    return query;
}

// The query is put together by hand so that a "&", "=" or "/" inside a value cannot be taken for a
// separator: "a/b&c" becomes "a%2Fb%26c".
QUrl ReaderWorkspace::pageUrl(qint64 bookID, const QUrlQuery &query)
{
    QUrl url;
    url.setScheme(scheme());
    url.setHost(hostOfBook(bookID));
    url.setPath(QLatin1Char('/') + pageName());
    QStringList items;
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        items << percentEncoded(name) + QLatin1Char('=') + percentEncoded(value);
    QUrl withQuery = url;
    withQuery.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    // StrictMode makes the URL invalid if the query is malformed; the page then opens without its
    // query rather than not at all.
    return withQuery.isValid() ? withQuery : url;
}

QString ReaderWorkspace::fileStamp(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("0-0.0");
    const QDateTime modified = info.lastModified();
    // Milliseconds become a fraction: 2048 bytes changed 1500 ms after the epoch give "2048-1.5".
    const double seconds = modified.isValid() ? double(modified.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    return QString::number(info.size()) + QLatin1Char('-') + numberText(seconds).value_or(QStringLiteral("0.0"));
}

} // namespace tobrin
