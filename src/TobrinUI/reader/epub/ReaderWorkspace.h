#pragma once

#include "EpubArchiveCheck.h"

#include "model/ReaderSession.h"
#include "support/AppPaths.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace tobrin {

class AsyncGate;
class ReaderBookWork;
class ReaderSettings;

// The working folder of one EPUB book: the page, its scripts, a copy of the book, the stamp of
// that copy, the entries of the book the archive check measured and the page's location map.
// The page is served its files and the measured entries of the book under the reader scheme,
// never the book's file itself. Folders stay in the cache folder until it is cleared.
class ReaderWorkspace {
public:
    // The folder and the page to open in it.
    struct Prepared {
        QString root;
        QUrl index;
        bool operator==(const Prepared &) const = default;
    };

    // A page file copied into every folder: `name` in the folder, `source` where it comes from.
    struct Resource {
        QString name;
        QString source;
    };

    static QString scheme() { return QStringLiteral("tobrin-reader"); }
    static QString pageName() { return QStringLiteral("reader.html"); }
    static QString bookName() { return QStringLiteral("book.epub"); }
    static QString stampName() { return QStringLiteral(".stamp"); }
    static QString locationsName() { return QStringLiteral("locations.json"); }
    // The parts of the book the page could not show at an earlier opening (the reader controller's).
    static QString partsLeftOutName() { return QStringLiteral("left-out.json"); }
    // The book's entries as the archive check measured them (measuredEntriesJson).
    static QString entriesName() { return QStringLiteral("entries.json"); }
    // The folder under which the page asks for the book's entries by name.
    static QString entriesFolder() { return QStringLiteral("book"); }

    // Each book is an origin of its own, "book-<id>". A bare number would be read as an IPv4
    // address ("7" becomes "0.0.0.7", and large ids no address at all).
    static QString hostOfBook(qint64 bookID);
    static std::optional<qint64> bookOfHost(const QString &host);

    // The page, its code and libraries from the application's resources, and Qt's channel script.
    static QList<Resource> bundledResources();

    explicit ReaderWorkspace(AppPaths paths, QList<Resource> resources = bundledResources(),
                             EpubArchiveCheck::Limits archiveLimits = {});
    ~ReaderWorkspace();

    // "<cache>/com.morvex.tobrin/Reader/<bookID>"; creates nothing.
    QString stableRoot(qint64 bookID) const;

    // The work of the book while a reader holds it open: the one held already, or a new one.
    // Its preparation and its entries run on its threads and stop when its last holder lets go.
    // GUI thread.
    std::shared_ptr<ReaderBookWork> openBook(qint64 bookID);
    // The work of the book held open, or none.
    std::shared_ptr<ReaderBookWork> openedBook(qint64 bookID) const;

    // Brings the book's folder up to date and returns it with the page's address. Off the GUI
    // thread, one preparation at a time per folder. Unchanged files are left alone; a changed
    // book is checked (EpubArchiveCheck), copied again and its location map removed. Throws
    // BookLibraryError when the page is not among the resources, FileWriteError when a folder or
    // file cannot be written, EpubRefusedError for a book the page may not open, and
    // CancellationError once `cancel` is cancelled: the work off the GUI thread stops then too.
    // It runs on the book's own threads (openBook) and stops with them too.
    QCoro::Task<Prepared> prepare(const ReaderSession &session, const ReaderSettings &settings, bool dark,
                                  CancellationToken cancel = {});

    // The page's query: start position and typography, in a fixed order.
    static QUrlQuery pageQuery(const ReaderSession &session, const ReaderSettings &settings, bool dark);
    // tobrin-reader://book-<bookID>/reader.html?<query>, every value percent-encoded in full.
    static QUrl pageUrl(qint64 bookID, const QUrlQuery &query);

    // "<size>-<seconds>", the modification time in the shortest decimal text with ".0" for
    // whole seconds; what cannot be read counts as 0 ("0-0.0").
    static QString fileStamp(const QString &path);

private:
    using Gates = QHash<QString, std::shared_ptr<AsyncGate>>;
    struct Job {
        QList<Resource> resources;
        EpubArchiveCheck::Limits limits;
        QString root;
        QString bookFile;
        CancellationToken cancel;
    };
    static QCoro::Task<Prepared> prepareInFolder(std::shared_ptr<Gates> gates, Job job, QUrl index,
                                                 std::shared_ptr<ReaderBookWork> work);
    static void prepareFolder(const Job &job);

    AppPaths m_paths;
    QList<Resource> m_resources;
    EpubArchiveCheck::Limits m_archiveLimits;
    std::shared_ptr<Gates> m_gates;
    QHash<qint64, std::weak_ptr<ReaderBookWork>> m_openBooks;
};

} // namespace tobrin
