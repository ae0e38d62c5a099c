#include "ReaderSchemeHandler.h"

#include "ReaderWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>

namespace tobrin {

ReaderSchemeHandler::ReaderSchemeHandler(FolderOfBook folderOfBook, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_folderOfBook(std::move(folderOfBook))
{
}

std::optional<QString> ReaderSchemeHandler::resolve(const QByteArray &method, const QUrl &url,
                                                    const QUrl &initiator) const
{
    if (method != "GET" || url.scheme() != ReaderWorkspace::scheme())
        return std::nullopt;
    const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(url.host());
    if (!bookID)
        return std::nullopt;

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
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment.startsWith(QLatin1Char('.')))
            return std::nullopt; // "..", "." and dot-files such as the stamp
    }

    const QString root = QFileInfo(m_folderOfBook(*bookID)).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    const QFileInfo file(QDir(root).filePath(segments.join(QLatin1Char('/'))));
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return std::nullopt; // missing, or a link that leads out of the folder
    if (!QFileInfo(canonical).isFile())
        return std::nullopt;
    return canonical;
}

void ReaderSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const std::optional<QString> path = resolve(job->requestMethod(), job->requestUrl(), job->initiator());
    if (!path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *file = new QFile(*path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(mimeType(*path), file);
}

QByteArray ReaderSchemeHandler::mimeType(const QString &fileName)
{
    if (fileName.endsWith(u".html"))
        return "text/html";
    if (fileName.endsWith(u".js"))
        return "text/javascript";
    if (fileName.endsWith(u".json"))
        return "application/json";
    if (fileName.endsWith(u".epub"))
        return "application/epub+zip";
    return "application/octet-stream";
}

} // namespace tobrin
