/*
 * Turns a downloaded file into a JSON record and back, and hashes it. Both directions spell out
 * the same three keys, so renaming one on a single side makes stored records unreadable or
 * silently loses the name or type.
 */
#include "model/DownloadedBookFile.h"

#include "model/ValueHash.h"

namespace tobrin {

QJsonObject DownloadedBookFile::toJson() const
{
    return JsonWriter()
        .setData(QStringLiteral("data"), data)
        .setOptional(QStringLiteral("fileName"), fileName)
        .setOptional(QStringLiteral("mimeType"), mimeType)
        .object();
}

DownloadedBookFile DownloadedBookFile::fromJson(const JsonReader &reader)
{
    return DownloadedBookFile{
        .data = reader.data(QStringLiteral("data")),
        .fileName = reader.optionalString(QStringLiteral("fileName")),
        .mimeType = reader.optionalString(QStringLiteral("mimeType")),
    };
}

size_t qHash(const DownloadedBookFile &file, size_t seed)
{
    // Feeds the same fields that the defaulted equality compares, so equal files hash alike.
    return hashFields(seed, file.data, file.fileName, file.mimeType);
}

} // namespace tobrin
