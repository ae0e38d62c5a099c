#pragma once

#include "support/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tobrin {

// The bytes of a downloaded book file with the name and content type the server sent along.
struct DownloadedBookFile {
    QByteArray data{};                 // never empty when it comes from the download endpoint
    std::optional<QString> fileName{}; // from the content disposition
    std::optional<QString> mimeType{}; // the content type, unchanged

    // "data" as Base64 text (required), "fileName" and "mimeType" left out when absent.
    QJsonObject toJson() const;
    static DownloadedBookFile fromJson(const JsonReader &reader);
    bool operator==(const DownloadedBookFile &) const = default;
};

size_t qHash(const DownloadedBookFile &file, size_t seed = 0);

} // namespace tobrin
