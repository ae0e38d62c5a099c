#pragma once

#include "model/BookFile.h"
#include "model/BookSummary.h"
#include "model/ShelfSummary.h"

#include <optional>
#include <vector>

namespace tobrin {

// One book with everything its book page shows. `summary.id` identifies the book.
struct BookDetail {
    BookSummary summary{};
    std::optional<QString> subtitle{};
    std::optional<QString> description{}; // plain text
    std::optional<QString> libraryName{};
    std::vector<ShelfSummary> shelves{}; // the user's shelves that hold the book
    QStringList fileTypes{};             // as the server lists them
    std::vector<BookFile> files{};       // every edition, in server order
    // The edition last chosen for reading on this device; the repository records it.
    std::optional<qint64> selectedReaderFileID{};

    // The files, in order, that are not marked as a non-book format and whose format label is
    // EPUB, KEPUB or PDF.
    std::vector<BookFile> readableFiles() const;

    // The edition to open, among the readable files: the selected one, else the first primary
    // one, else the first EPUB, else the first; nullopt when none is readable.
    std::optional<BookFile> preferredReadableFile() const;

    QJsonObject toJson() const;
    static BookDetail fromJson(const JsonReader &reader);
    bool operator==(const BookDetail &) const = default;
};

size_t qHash(const BookDetail &detail, size_t seed = 0);

} // namespace tobrin
