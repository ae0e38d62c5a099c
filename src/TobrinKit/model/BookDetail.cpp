/*
 * Picks the edition of a book to open and converts the whole book record to and from JSON.
 * readableFiles narrows the files to those that can be opened, and preferredReadableFile searches
 * only that list, so a selected or primary edition that fails the filter is not returned. The JSON
 * pair hands nested records to their own conversions under matching keys.
 */
#include "model/BookDetail.h"

#include "model/ModelJson.h"
#include "model/ReaderFormat.h"
#include "model/ValueHash.h"

namespace tobrin {

std::vector<BookFile> BookDetail::readableFiles() const
{
    std::vector<BookFile> readable;
    for (const BookFile &file : files) {
        // isBookFormat is optional: comparing with `!= false` lets both an absent value and true
        // through, and drops only an explicit false.
        if (file.isBookFormat != false && canOpen(readerFormat(file)))
            readable.push_back(file);
    }
    return readable;
}

std::optional<BookFile> BookDetail::preferredReadableFile() const
{
    const std::vector<BookFile> readable = readableFiles();
    // Gives a copy of the first match in file order, or nullopt, which lets each rule below fall
    // through to the next.
    auto firstWhere = [&](auto predicate) -> std::optional<BookFile> {
        for (const BookFile &file : readable) {
            if (predicate(file))
                return file;
        }
        return std::nullopt;
    };
    // A recorded selection that matches no readable file is not an error; the later rules decide
    // instead. With readable files 4 (EPUB) and 7 (PDF, primary) and a selection of 9, file 7 is
    // returned.
    if (selectedReaderFileID) {
        if (auto selected = firstWhere([&](const BookFile &file) { return file.id == *selectedReaderFileID; }))
            return selected;
    }
    if (auto primary = firstWhere([](const BookFile &file) { return file.isPrimary; }))
        return primary;
    if (auto epub = firstWhere([](const BookFile &file) { return readerFormat(file) == ReaderFormat::epub; }))
        return epub;
    if (!readable.empty())
        return readable.front();
    return std::nullopt;
}

QJsonObject BookDetail::toJson() const
{
    using namespace modeljson;
    return JsonWriter()
        .set(QStringLiteral("summary"), summary.toJson())
        .setOptional(QStringLiteral("subtitle"), subtitle)
        .setOptional(QStringLiteral("description"), description)
        .setOptional(QStringLiteral("libraryName"), libraryName)
        .set(QStringLiteral("shelves"), recordArray(shelves))
        .set(QStringLiteral("fileTypes"), stringArray(fileTypes))
        .set(QStringLiteral("files"), recordArray(files))
        .setOptional(QStringLiteral("selectedReaderFileID"), selectedReaderFileID)
        .object();
}

BookDetail BookDetail::fromJson(const JsonReader &reader)
{
    using namespace modeljson;
    return BookDetail{
        .summary = BookSummary::fromJson(reader[QStringLiteral("summary")]),
        .subtitle = reader.optionalString(QStringLiteral("subtitle")),
        .description = reader.optionalString(QStringLiteral("description")),
        .libraryName = reader.optionalString(QStringLiteral("libraryName")),
        .shelves = readRecords<ShelfSummary>(reader[QStringLiteral("shelves")]),
        .fileTypes = readStrings(reader[QStringLiteral("fileTypes")]),
        .files = readRecords<BookFile>(reader[QStringLiteral("files")]),
        .selectedReaderFileID = reader.optionalInt64(QStringLiteral("selectedReaderFileID")),
    };
}

// Covers all eight fields, as the defaulted comparison does, so equal details hash alike.
size_t qHash(const BookDetail &detail, size_t seed)
{
    return hashFields(seed, detail.summary, detail.subtitle, detail.description, detail.libraryName, detail.shelves,
                      detail.fileTypes, detail.files, detail.selectedReaderFileID);
}

} // namespace tobrin
