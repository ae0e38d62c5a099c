#pragma once

#include "support/Cancellation.h"
#include "support/UserFacingError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tobrin {

// A book the reader will not open; the message says why.
class EpubRefusedError : public std::runtime_error, public UserFacingError {
public:
    explicit EpubRefusedError(const QString &reason)
        : std::runtime_error(reason.toStdString())
    {
    }
    QString message() const override { return QString::fromUtf8(what()); }
};

// What the reader page may unpack of a book.
struct EpubArchiveLimits {
    // Far beyond any chapter, picture or font of a real book, and small enough that the page can
    // hold an entry of this size while it reads it.
    std::int64_t entryBytes = 128LL * 1024 * 1024;
    // What the read entries may inflate to in all: a few seconds of work, and more than the
    // largest illustrated books hold compressed.
    std::int64_t totalInflatedBytes = 2048LL * 1024 * 1024;
};

// An entry of the book as the check found it: where its data lie in the file, how they are packed
// and what they unpack to (counted, not claimed). The application serves the page these entries
// and no others.
struct EpubMeasuredEntry {
    QString name;
    quint16 method = 0;
    qint64 dataStart = 0;
    qint64 dataEnd = 0;
    qint64 size = 0;
    // Its data do not unpack to their end: the page is told it cannot be read.
    bool damaged = false;
    // A document (chapter or SVG picture) that unpacks but costs more to lay out or draw than
    // the page can spend: the page shows it as a part it cannot show, and it is never served.
    bool heavy = false;
    bool operator==(const EpubMeasuredEntry &) const = default;
};

// The entries the page may read, under their names, as a JSON document; and back. Nothing is
// read back from a document that is not one of these.
QByteArray measuredEntriesJson(const std::vector<EpubMeasuredEntry> &entries);
std::optional<std::vector<EpubMeasuredEntry>> measuredEntriesFromJson(const QByteArray &json);
// Whether the document was written by a check that weighs documents: one written before holds
// no weights, and its book is checked again.
bool measuredEntriesWeighed(const QByteArray &json);

// Whether the reader page may open an EPUB file. Only the entries the page will read are looked
// at: the container, the package and everything its manifest lists (chapters, pictures, styles,
// fonts, the contents). Each of them must unpack to no more than a limit, all of them together
// to no more than a budget, and no two may share their data; each document among them is weighed
// as it unpacks (EpubDocumentWeigher). The sizes an entry claims are not
// trusted: each entry is inflated (and the output counted, not kept) just as far as the limits.
// An entry whose data is damaged is let through, for the page to skip; an entry the book never
// reads is neither unpacked nor a reason to refuse it. When the package cannot be read, every
// entry counts as read. Blocking: run it off the GUI thread.
class EpubArchiveCheck {
public:
    using Limits = EpubArchiveLimits;

    // The reason the file may not be opened, for the user; none when it may be (a file that is
    // no zip at all is the page's to report). Throws CancellationError as soon as `cancel` is
    // cancelled.
    static std::optional<QString> refusal(const QString &path, const Limits &limits = {},
                                          const CancellationToken &cancel = {});

    // The refusal, and for a book that may be opened the entries it reads, measured: the last
    // entry of each name, as a reader that looks names up finds it. None for a file that is no zip.
    struct Outcome {
        std::optional<QString> refusal;
        std::vector<EpubMeasuredEntry> entries;
    };
    static Outcome measure(const QString &path, const Limits &limits = {}, const CancellationToken &cancel = {});
};

} // namespace tobrin
