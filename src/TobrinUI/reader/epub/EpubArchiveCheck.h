#pragma once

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

// Whether the reader page may open an EPUB file: every entry of the zip must unpack to no more
// than a limit. The sizes an entry claims are not trusted: each entry is inflated (and the
// output counted, not kept) just as far as the limit. An entry whose data is damaged is let
// through, for the page to skip; only an entry that unpacks to too much refuses the book.
// Blocking: run it off the GUI thread.
class EpubArchiveCheck {
public:
    // Far beyond any chapter, picture or font of a real book, and small enough that the page can
    // hold an entry of this size while it reads it.
    static constexpr std::int64_t defaultEntryLimit = 128LL * 1024 * 1024;

    // The reason the file may not be opened, for the user; none when it may be (a file that is
    // no zip at all is the page's to report).
    static std::optional<QString> refusal(const QString &path, std::int64_t entryLimit = defaultEntryLimit);
};

} // namespace tobrin
