#pragma once

#include "support/Cancellation.h"
#include "support/UserFacingError.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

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

// Whether the reader page may open an EPUB file. Only the entries the page will read are looked
// at: the container, the package and everything its manifest lists (chapters, pictures, styles,
// fonts, the contents). Each of them must unpack to no more than a limit, all of them together
// to no more than a budget, and no two may share their data. The sizes an entry claims are not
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
};

} // namespace tobrin
