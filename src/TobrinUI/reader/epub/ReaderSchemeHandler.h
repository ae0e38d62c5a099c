#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>

namespace tobrin {

// Serves tobrin-reader://book-<bookID>/<file> from that book's working folder and nothing else:
// GET only, a regular file inside the folder after every link is resolved, no ".." and no
// dot-file, asked for by a page of the same book (or by no page, for the reader page itself).
class ReaderSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using FolderOfBook = std::function<QString(qint64 bookID)>;
    explicit ReaderSchemeHandler(FolderOfBook folderOfBook, QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The file a request may read, or none. `initiator` is the origin that asked (empty for
    // a load that no page started).
    std::optional<QString> resolve(const QByteArray &method, const QUrl &url, const QUrl &initiator) const;

    static QByteArray mimeType(const QString &fileName);

private:
    FolderOfBook m_folderOfBook;
};

} // namespace tobrin
