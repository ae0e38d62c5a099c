#pragma once

#include "model/BookRating.h"
#include "support/Clock.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace tobrin {

// One book as a catalogue list shows it. Identity: `id`; equality and hashing cover every
// field, so two rows of one book that differ anywhere are different values.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC, in memory and in JSON.
struct BookSummary {
    qint64 id = 0;
    QString title{};
    QStringList authors{};               // server order; may be empty
    std::optional<QString> readStatus{}; // the server's word, unchanged
    std::optional<qint64> personalRating{};
    std::optional<QString> seriesName{};
    std::optional<double> seriesNumber{}; // fractions allowed
    std::optional<qint64> libraryID{};
    std::optional<Timestamp> addedOn{};
    std::optional<Timestamp> lastReadTime{};
    std::optional<double> readProgress{}; // percent, 0 to 100 (not a fraction)
    std::optional<qint64> primaryFileID{};
    std::optional<QString> primaryFileType{}; // as the server names it, untrimmed
    std::optional<QString> primaryFileName{};
    // One upper-case entry ("EPUB" or "PDF") per readable file; absent until the repository
    // has learned them.
    std::optional<QStringList> availableFileTypes{};
    std::optional<Timestamp> coverUpdatedOn{}; // source of coverRevision()
    bool isPhysical = false;
    std::optional<QString> publisher{};
    QStringList categories{}; // shown as genres
    QStringList tags{};
    std::optional<QString> language{};
    std::optional<QString> isbn13{};
    std::optional<QString> isbn10{};
    std::optional<Timestamp> publishedDate{}; // midnight UTC of the publication day
    std::optional<qint64> pageCount{};
    std::optional<qint64> fileSizeKB{}; // kilobytes of 1024 bytes
    std::vector<BookRating> ratings{};

    // The authors joined with ", "; empty without authors.
    QString authorLine() const;

    // The version text of the cover, which names its thumbnail file: "none" without a cover
    // date, otherwise the date's seconds since 1970 in the shortest decimal form that reads
    // back as the same number, with ".0" after a whole number ("100.0", "100.25", "-86400.0").
    QString coverRevision() const;

    // Which fields contain the trimmed search text, ignoring case: "Title", "Author", "Tag",
    // "Genre" and "Series", in that order, joined by " · "; nullopt for a blank text or no match.
    std::optional<QString> searchMatchLabel(const QString &query) const;

    // "EPUB" or "PDF" for a primary file of a readable type (upper-cased, not trimmed), else the
    // first readable entry of availableFileTypes (EPUB before PDF); nullopt otherwise.
    std::optional<QString> preferredReadableFileType() const;

    QJsonObject toJson() const;
    // Sets the members of the JSON form on a JsonWriter or a JsonTextWriter.
    template<typename Writer>
    void writeJson(Writer &writer) const;
    static BookSummary fromJson(const JsonReader &reader);
    bool operator==(const BookSummary &) const = default;
};

size_t qHash(const BookSummary &book, size_t seed = 0);

} // namespace tobrin
