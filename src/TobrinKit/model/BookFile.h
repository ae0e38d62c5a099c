#pragma once

#include "support/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// One file (edition) of a book. Identity: `id`.
struct BookFile {
    qint64 id = 0;
    std::optional<QString> fileName{};
    std::optional<QString> bookType{};      // the server's type word ("EPUB", "PDF", …)
    std::optional<qint64> fileSizeKB{};     // kilobytes of 1024 bytes
    std::optional<QString> fileExtension{}; // as the server gives it
    bool isPrimary = false;
    // Names the edition in the KOReader-sync exchange and in the progress outbox's keys.
    std::optional<QString> documentDigest{};
    std::optional<bool> isBookFormat{}; // absent when the server does not say

    // The first of the extension, the type and the file name's extension that is not blank,
    // trimmed and upper-cased; "Unsupported" when all are absent or blank. The extension wins
    // over the type: 'cbz' with the type 'EPUB' is "CBZ".
    QString formatLabel() const;

    QJsonObject toJson() const;
    static BookFile fromJson(const JsonReader &reader);
    bool operator==(const BookFile &) const = default;
};

size_t qHash(const BookFile &file, size_t seed = 0);

} // namespace tobrin
