#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace tobrin {

// The filters applied to a book list. The empty value (no entries, no library) is what the
// catalogue starts with.
struct BookFilters {
    QStringList readStatuses{};        // server values, passed through unchanged
    QStringList fileTypes{};           // normalised to readable types when built or decoded
    std::optional<qint64> libraryID{}; // absent: any library
    QStringList categories{};          // genres
    QStringList tags{};

    BookFilters() = default;
    // Keeps every list as given except `fileTypes`, which is narrowed to the readable types
    // (ReadableBookPolicy::normalizedFileTypes). Assigning a field later stores it as it is.
    BookFilters(QStringList readStatuses, QStringList fileTypes, std::optional<qint64> libraryID,
                QStringList categories, QStringList tags);

    bool isEmpty() const;
    // Stored entries, duplicates included, plus one for a library.
    qsizetype activeCount() const;
    // A copy whose file types are normalised (and may be empty).
    BookFilters readableOnly() const;

    // Lists are always written, "libraryID" only when present. Reading treats every key as
    // optional and normalises the file types.
    QJsonObject toJson() const;
    static BookFilters fromJson(const JsonReader &reader);

    bool operator==(const BookFilters &) const = default;
};

size_t qHash(const BookFilters &filters, size_t seed = 0);

} // namespace tobrin
