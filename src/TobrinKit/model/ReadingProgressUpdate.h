#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

struct BookFile;

// An EPUB position. `percentage` is a fraction from 0 to 1 in memory and in the outbox, and a
// percentage only in the body sent to the server (ReadingProgressUpdate::httpPayload).
struct EpubProgressPayload {
    QString cfi{};
    std::optional<QString> href{}; // the chapter document
    double percentage = 0;

    QJsonObject toJson() const;
    static EpubProgressPayload fromJson(const JsonReader &reader);
    bool operator==(const EpubProgressPayload &) const = default;
};

// A PDF position; `percentage` as for EPUB.
struct PdfProgressPayload {
    int page = 0;
    double percentage = 0;

    QJsonObject toJson() const;
    static PdfProgressPayload fromJson(const JsonReader &reader);
    bool operator==(const PdfProgressPayload &) const = default;
};

// A position in one (non-primary) file of a book. `progressPercent` is 0 to 100 throughout.
struct BookFileProgressPayload {
    qint64 bookFileId = 0;
    std::optional<QString> positionData{}; // the EPUB CFI, or the PDF page in decimal
    std::optional<QString> positionHref{}; // the EPUB href
    double progressPercent = 0;

    QJsonObject toJson() const;
    static BookFileProgressPayload fromJson(const JsonReader &reader);
    bool operator==(const BookFileProgressPayload &) const = default;
};

// One report of where the reader stands in a book. The readers build it with exactly one of
// the EPUB and PDF payloads and `progressValid` true; `fileProgress` is only set by targeting().
struct ReadingProgressUpdate {
    qint64 bookId = 0;
    std::optional<EpubProgressPayload> epubProgress{};
    std::optional<PdfProgressPayload> pdfProgress{};
    bool progressValid = false;
    std::optional<BookFileProgressPayload> fileProgress{};

    // The position as a fraction, unclamped: EPUB, else PDF, else the file percentage / 100,
    // else 0. A number that is not finite counts as 0.
    double percentage() const;

    // The copy sent to the server: the EPUB and PDF percentages become 0–100 (from the fraction
    // clamped to 0...1); the file payload is already on that scale and stays as it is.
    ReadingProgressUpdate httpPayload() const;

    // The copy aimed at one edition. For no file or a primary file, the update unchanged;
    // otherwise a fresh `fileProgress` for that file carrying the current position, with
    // `progressPercent` 100 times the clamped fraction.
    ReadingProgressUpdate targeting(const std::optional<BookFile> &file) const;

    // With `fileProgress`, only it is written (not the EPUB or PDF payload), so such an update
    // reads back without them.
    QJsonObject toJson() const;
    static ReadingProgressUpdate fromJson(const JsonReader &reader);
    bool operator==(const ReadingProgressUpdate &) const = default;
};

size_t qHash(const EpubProgressPayload &payload, size_t seed = 0);
size_t qHash(const PdfProgressPayload &payload, size_t seed = 0);
size_t qHash(const BookFileProgressPayload &payload, size_t seed = 0);
size_t qHash(const ReadingProgressUpdate &update, size_t seed = 0);

} // namespace tobrin
