#pragma once

#include "EpubArchiveCheck.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tobrin {

class ReaderBookWork;
struct EpubEntryBytes;

// Serves tobrin-reader://book-<bookID>/<file> from that book's working folder and nothing else:
// GET only, a regular file inside the folder after every link is resolved, no ".." and no
// dot-file, asked for by a page of the same book (or by no page, for the reader page itself).
// The book's own entries are served under "book/<entry name>" while a reader holds the book
// open, unpacked by that book's work (once, however many requests and spellings ask for one),
// and only those the archive check measured, to no more than the size it measured, and none it
// found costing more to lay out or draw than the page can spend; the copy itself is never served.
class ReaderSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    using FolderOfBook = std::function<QString(qint64 bookID)>;
    // The work of a book a reader holds open, or none.
    using WorkOfBook = std::function<std::shared_ptr<ReaderBookWork>(qint64 bookID)>;
    explicit ReaderSchemeHandler(FolderOfBook folderOfBook, WorkOfBook workOfBook = {}, QObject *parent = nullptr);
    ~ReaderSchemeHandler() override;

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // What a request may read: a file of the folder, or an entry of the book in it.
    struct Source {
        QString file;
        std::optional<EpubMeasuredEntry> entry;
        bool operator==(const Source &) const = default;
    };

    // What a request may read, or none. `initiator` is the origin that asked (empty for a load
    // that no page started). The path is taken decoded and without its query and fragment, so
    // every spelling of one entry reads the same one. Callable from any thread.
    std::optional<Source> resolve(const QByteArray &method, const QUrl &url, const QUrl &initiator) const;

    // The style sheets a page of the book asks for at once, at "sheets?name=<entry>&name=…":
    // each a measured entry of the book, no larger than `sheetBytes`, together no larger than
    // `sheetsBytes` and no more than `sheetsAtOnce` of them; none when any is not (the page then
    // lets the engine ask for each itself). The answer holds each in the order asked, as its
    // length in decimal digits, a line feed and its bytes, or "-" and a line feed when it does
    // not unpack. Callable from any thread.
    std::optional<std::vector<EpubMeasuredEntry>> resolveSheets(const QByteArray &method, const QUrl &url,
                                                                const QUrl &initiator) const;
    static constexpr qint64 sheetBytes = 1024 * 1024;
    static constexpr qint64 sheetsBytes = 8 * 1024 * 1024;
    static constexpr int sheetsAtOnce = 1000;
    static QString sheetsPath() { return QStringLiteral("/sheets"); }

    static QByteArray mimeType(const QString &fileName);

private:
    struct MeasuredIndex {
        QDateTime modified;
        qint64 fileSize = -1;
        std::shared_ptr<const QHash<QString, EpubMeasuredEntry>> entries;
    };
    std::optional<EpubMeasuredEntry> measuredEntry(const QString &root, const QString &name) const;
    static QCoro::Task<void> serveEntry(QPointer<QWebEngineUrlRequestJob> job,
                                        QCoro::Task<std::shared_ptr<const EpubEntryBytes>> bytes, QByteArray type);
    static QCoro::Task<void> serveSheets(QPointer<QWebEngineUrlRequestJob> job,
                                         std::vector<QCoro::Task<std::shared_ptr<const EpubEntryBytes>>> sheets);

    FolderOfBook m_folderOfBook;
    WorkOfBook m_workOfBook;
    mutable QMutex m_indexLock;
    mutable QHash<QString, MeasuredIndex> m_indexes;
};

} // namespace tobrin
