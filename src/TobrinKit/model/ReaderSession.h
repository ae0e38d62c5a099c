#pragma once

#include "model/ReaderFormat.h"

#include <QUrl>

#include <optional>

namespace tobrin {

// What a reader needs to show a book: which book, the local file, the reader that opens it (EPUB
// or PDF: the builders refuse a format that cannot be opened) and where to start.
struct ReaderSession {
    qint64 bookID = 0;
    QString title{}; // the detail's summary title
    QUrl fileURL{};  // the cached book's file
    ReaderFormat format = ReaderFormat::unsupported;
    std::optional<QString> formatLabel{}; // a display label; the builders leave it absent
    std::optional<QString> startCFI{};    // EPUB start position
    std::optional<int> startPage{};       // PDF start position, counted from 1
    std::optional<double> startPercent{}; // a fraction from 0 to 1, despite the name
    // The page count of the file `startPage` was read in, when it was kept with it: in a file of
    // another count (replaced on the server) the start fraction decides the page instead.
    std::optional<qint64> startPageCount{};

    // The start fraction when no local position exists: the server's 0–100 `readProgress`
    // divided by 100 and limited to 0...1. A negative value gives 0, and so does a value that
    // is not a finite number (which counts as no progress); an absent one stays absent.
    static std::optional<double> startPercentFromReadProgress(std::optional<double> readProgress);

    bool operator==(const ReaderSession &) const = default;
};

} // namespace tobrin
