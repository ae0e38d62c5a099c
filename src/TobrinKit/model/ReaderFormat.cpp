/*
 * Sorts a book file into a reader format by its format label, and gives each format its title and
 * whether it can be opened.
 */
#include "model/ReaderFormat.h"

#include "model/BookFile.h"

namespace tobrin {

QString title(ReaderFormat format)
{
    switch (format) {
    case ReaderFormat::epub:
        return QStringLiteral("EPUB");
    case ReaderFormat::pdf:
        return QStringLiteral("PDF");
    case ReaderFormat::unsupported:
        return QStringLiteral("Unsupported");
    }
    // Reached only by a value outside the listed cases.
    return {};
}

bool canOpen(ReaderFormat format)
{
    return format != ReaderFormat::unsupported;
}

ReaderFormat readerFormat(const BookFile &file)
{
    // Lower-cased once so that the comparisons below ignore case; "KEPUB" gives epub.
    const QString label = file.formatLabel().toLower();
    if (label == QLatin1StringView("epub") || label == QLatin1StringView("kepub"))
        return ReaderFormat::epub;
    if (label == QLatin1StringView("pdf"))
        return ReaderFormat::pdf;
    return ReaderFormat::unsupported;
}

} // namespace tobrin
