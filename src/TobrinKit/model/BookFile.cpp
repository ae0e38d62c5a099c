/*
 * Derives the format label of a book file and converts the file record to and from JSON. The label
 * is worked out from the stored fields on each call, with pathExtension supplying the last
 * candidate, and is not itself written to the JSON.
 */
#include "model/BookFile.h"

#include "model/ValueHash.h"

namespace tobrin {

namespace {

// The text after the last "." of the name's last path component; empty without a dot.
QString pathExtension(const QString &fileName)
{
    QString name = fileName;
    // Trailing slashes go first, since the section after the last one would be empty:
    // "books/a.epub/" is cut to "books/a.epub" and yields "epub". The size check leaves a lone "/"
    // as it is.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const QString lastComponent = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts, so "a.tar.gz" gives "gz" and ".epub" gives "epub"; a name ending
    // in a dot gives an empty string.
    return dot < 0 ? QString() : lastComponent.mid(dot + 1);
}

} // namespace

QString BookFile::formatLabel() const
{
    // The order of this array is the order of precedence.
    const std::optional<QString> candidates[] = {
        fileExtension,
        bookType,
        fileName ? std::optional(pathExtension(*fileName)) : std::nullopt,
    };
    for (const auto &candidate : candidates) {
        if (!candidate)
            continue;
        const QString trimmed = candidate->trimmed();
        // A blank candidate counts as missing and the search moves on: an extension of two spaces
        // with the type " pdf " gives "PDF".
        if (!trimmed.isEmpty())
            return trimmed.toUpper();
    }
    return QStringLiteral("Unsupported");
}

QJsonObject BookFile::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("fileName"), fileName)
        .setOptional(QStringLiteral("bookType"), bookType)
        .setOptional(QStringLiteral("fileSizeKB"), fileSizeKB)
        .setOptional(QStringLiteral("fileExtension"), fileExtension)
        .set(QStringLiteral("isPrimary"), isPrimary)
        .setOptional(QStringLiteral("documentDigest"), documentDigest)
        .setOptional(QStringLiteral("isBookFormat"), isBookFormat)
        .object();
}

BookFile BookFile::fromJson(const JsonReader &reader)
{
    return BookFile{
        .id = reader.int64(QStringLiteral("id")),
        .fileName = reader.optionalString(QStringLiteral("fileName")),
        .bookType = reader.optionalString(QStringLiteral("bookType")),
        .fileSizeKB = reader.optionalInt64(QStringLiteral("fileSizeKB")),
        .fileExtension = reader.optionalString(QStringLiteral("fileExtension")),
        .isPrimary = reader.boolean(QStringLiteral("isPrimary")),
        .documentDigest = reader.optionalString(QStringLiteral("documentDigest")),
        .isBookFormat = reader.optionalBool(QStringLiteral("isBookFormat")),
    };
}

// Takes in all eight fields that operator== compares.
size_t qHash(const BookFile &file, size_t seed)
{
    return hashFields(seed, file.id, file.fileName, file.bookType, file.fileSizeKB, file.fileExtension, file.isPrimary,
                      file.documentDigest, file.isBookFormat);
}

} // namespace tobrin
