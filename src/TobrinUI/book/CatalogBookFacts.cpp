/*
 * Turns a book's summary, its optional detail and the user's progress into the label and value
 * lines and the rating texts of a book page. Two lookups pick the book out of the store, and
 * everything after them works from its arguments. Type, size and name of the readable file come
 * first from the detail's preferred file and then from the summary, and the copy label and file
 * line are built on those three. The two fact lists pass their lines through one helper that drops
 * missing values, so a list's order is simply the order of the calls.
 */
#include "book/CatalogBookFacts.h"

#include "kit/Formats.h"
#include "model/ReadableBookPolicy.h"
#include "model/ReaderFormat.h"
#include "store/CatalogStore.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tobrin {

// Returns a copy, so the caller's detail stays as it was when the store later replaces its own.
std::optional<BookDetail> bookPageDetail(const CatalogStore &store, qint64 bookID)
{
    const std::optional<BookDetail> &detail = store.bookDetail();
    if (detail && detail->summary.id == bookID)
        return detail;
    return std::nullopt;
}

std::optional<BookSummary> bookPageSummary(const CatalogStore &store, qint64 bookID)
{
    if (const std::optional<BookDetail> detail = bookPageDetail(store, bookID))
        return detail->summary;
    return store.summary(bookID);
}

namespace CatalogBookFacts {

namespace {

// Treats a missing and an empty value alike, so callers can pass optional fields and joined lists
// without checking them first.
void add(QList<Fact> &facts, const QString &label, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        facts.append(Fact{label, *value});
}

std::optional<BookFile> preferredFile(const std::optional<BookDetail> &detail)
{
    return detail ? detail->preferredReadableFile() : std::nullopt;
}

// The type is upper-cased before the lookup, so a stored "epub" is found as "EPUB". A summary
// without a primary type counts as not readable.
bool primaryIsReadable(const BookSummary &summary)
{
    return summary.primaryFileType && ReadableBookPolicy::fileTypes().contains(summary.primaryFileType->toUpper());
}

std::optional<QString> joined(const QStringList &parts, const QString &separator)
{
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(separator);
}

} // namespace

std::optional<QString> readableFileType(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    if (const std::optional<BookFile> file = preferredFile(detail))
        return title(readerFormat(*file));
    return summary.preferredReadableFileType();
}

std::optional<qint64> readableFileSizeKB(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    if (const std::optional<BookFile> file = preferredFile(detail)) {
        // The summary's size describes the primary file, so it may stand in only when the
        // preferred file is that one. For another file the answer is none, as the primary's size
        // would be wrong for it.
        if (file->fileSizeKB)
            return file->fileSizeKB;
        return file->isPrimary ? summary.fileSizeKB : std::nullopt;
    }
    // Without a preferred file the primary file's size counts only if the reader can open that
    // type; otherwise the page would show the size of a file it cannot offer.
    return primaryIsReadable(summary) ? summary.fileSizeKB : std::nullopt;
}

std::optional<QString> readableFileName(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    if (const std::optional<BookFile> file = preferredFile(detail)) {
        // Same rule as for the size: the summary's name belongs to the primary file and is not
        // lent to another one.
        if (file->fileName)
            return file->fileName;
        return file->isPrimary ? summary.primaryFileName : std::nullopt;
    }
    return primaryIsReadable(summary) ? summary.primaryFileName : std::nullopt;
}

std::optional<QString> sizeText(qint64 kilobytes, const QLocale &locale)
{
    const std::optional<qint64> bytes = Formats::bytesFromKilobytes(kilobytes);
    if (!bytes)
        return std::nullopt;
    return Formats::byteCount(*bytes, locale);
}

std::optional<QString> yourCopyLabel(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    // Decided before any file is looked at, so a physical book shows neither format nor size even
    // if the detail lists files.
    if (summary.isPhysical)
        return QStringLiteral("Physical");
    QStringList parts;
    if (const std::optional<QString> type = readableFileType(summary, detail))
        parts << *type;
    // A size that cannot be turned into text is left out, and the format then stands alone,
    // without a separator.
    if (const std::optional<qint64> size = readableFileSizeKB(summary, detail))
        if (const std::optional<QString> text = sizeText(*size))
            parts << *text;
    return joined(parts, QStringLiteral(" · "));
}

std::optional<QString> fileSummary(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    const std::optional<QString> name = readableFileName(summary, detail);
    const std::optional<qint64> sizeKB = readableFileSizeKB(summary, detail);
    // A size that has no text counts as no size, so the line falls back to the name alone and,
    // failing that, to the format.
    const std::optional<QString> size = sizeKB ? sizeText(*sizeKB) : std::nullopt;
    if (name && size)
        return *name + QStringLiteral(" · ") + *size;
    if (size)
        return size;
    if (name)
        return name;
    return readableFileType(summary, detail);
}

QString languageName(const QString &code)
{
    QLocale::Language language = QLocale::codeToLanguage(code);
    if (language == QLocale::AnyLanguage || language == QLocale::C) {
        // A regional code ("en-US", "pt_BR") names its language before the separator.
        const qsizetype separator = code.indexOf(QRegularExpression(QStringLiteral("[-_]")));
        // A code that starts with a separator has no language part to try, so it stays unknown and
        // is returned unchanged below.
        if (separator > 0)
            language = QLocale::codeToLanguage(code.left(separator));
    }
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    return Formats::titleCasedCode(QLocale::languageToString(language));
}

QString dateText(const QDate &date, const QLocale &locale)
{
    // The pattern fixes the order of the parts; the locale supplies the month name.
    return locale.toString(date, QStringLiteral("MMM d, yyyy"));
}

QString lastReadLabel(Timestamp timestamp, const QDateTime &now, const QLocale &locale)
{
    // Both moments are turned into local time before their days are compared, so the day changes
    // at local midnight. A book read at 23:50 and looked at 00:30 says "Yesterday", though only 40
    // minutes have passed.
    const QDateTime when = dateTimeFromTimestamp(timestamp).toLocalTime();
    const QString time = locale.toString(when.time(), QLocale::ShortFormat);
    const QDate today = now.toLocalTime().date();
    if (when.date() == today)
        return QStringLiteral("Today, ") + time;
    if (when.date() == today.addDays(-1))
        return QStringLiteral("Yesterday, ") + time;
    return dateText(when.date(), locale) + QStringLiteral(", ") + time;
}

QList<Fact> detailFacts(const BookSummary &summary, const ShownProgress &progress,
                        const std::optional<BookDetail> &detail, const QDateTime &now, const QLocale &locale)
{
    QList<Fact> facts;
    add(facts, QStringLiteral("Publisher"), summary.publisher);
    if (summary.publishedDate)
        // The publication day is given as its midnight in UTC; another time zone must not move it.
        add(facts, QStringLiteral("Published"),
            dateText(dateTimeFromTimestamp(*summary.publishedDate).toUTC().date(), locale));
    if (summary.pageCount)
        add(facts, QStringLiteral("Pages"), QString::number(*summary.pageCount));
    if (summary.language && !summary.language->isEmpty())
        add(facts, QStringLiteral("Language"), languageName(*summary.language));
    if (detail)
        add(facts, QStringLiteral("Library"), detail->libraryName);
    // Unlike the publication day, this is a moment in time, so it is shown as the day it was for
    // the user.
    if (summary.addedOn)
        add(facts, QStringLiteral("Added"),
            dateText(dateTimeFromTimestamp(*summary.addedOn).toLocalTime().date(), locale));
    add(facts, QStringLiteral("Your copy"), yourCopyLabel(summary, detail));
    if (!progress.readStatus.isEmpty())
        add(facts, QStringLiteral("Status"), Formats::titleCasedCode(progress.readStatus));
    if (progress.lastRead)
        add(facts, QStringLiteral("Last read"), lastReadLabel(*progress.lastRead, now, locale));
    return facts;
}

QList<Fact> fileInfoFacts(const BookSummary &summary, const std::optional<BookDetail> &detail)
{
    QList<Fact> facts;
    add(facts, QStringLiteral("ISBN-13"), summary.isbn13);
    add(facts, QStringLiteral("ISBN-10"), summary.isbn10);
    add(facts, QStringLiteral("File"), fileSummary(summary, detail));
    if (detail) {
        const std::vector<BookFile> readable = detail->readableFiles();
        // With a single readable file this line would only echo "File". Files without a name are
        // skipped, and if none has a name the joined text is empty and add() drops the line.
        if (readable.size() >= 2) {
            QStringList names;
            for (const BookFile &file : readable)
                if (file.fileName)
                    names << *file.fileName;
            add(facts, QStringLiteral("Files"), names.join(QStringLiteral(", ")));
        }
        QStringList shelves;
        for (const ShelfSummary &shelf : detail->shelves)
            shelves << shelf.name;
        add(facts, QStringLiteral("Shelves"), joined(shelves, QStringLiteral(", ")));
    }
    if (summary.personalRating)
        add(facts, QStringLiteral("Your rating"), QString::number(*summary.personalRating) + QStringLiteral(" / 10"));
    return facts;
}

std::optional<BookRating> headlineRating(const std::vector<BookRating> &ratings)
{
    std::optional<BookRating> best;
    // Only a strictly greater count replaces the best. Counts of none, 40 and 40 give the second
    // rating: 40 beats 0, and the third does not beat 40.
    for (const BookRating &rating : ratings)
        if (!best || rating.reviewCount.value_or(0) > best->reviewCount.value_or(0))
            best = rating;
    return best;
}

QString starString(double value)
{
    int filled = 0;
    if (std::isfinite(value)) {
        // A value of 7 becomes 3.5 and gives four filled stars, while 5 is not halved and gives
        // all five. Negative values end at zero stars through the clamp.
        const double scaled = value > 5 ? value / 2 : value;
        // Clamped while still a real number: no finite value can overflow the count.
        filled = int(std::clamp(std::round(scaled), 0.0, 5.0));
    }
    return QString(filled, QChar(0x2605)) + QString(5 - filled, QChar(0x2606));
}

QString ratingLine(const BookRating &rating, const QLocale &locale)
{
    // Rounded before the test for a whole number, so 3.96 becomes 4.0 and prints as "4", while
    // 4.25 prints with one decimal as 4.3. A value that is not finite prints as 0.
    const double value = std::isfinite(rating.value) ? Formats::roundedHalfAwayFromZero(rating.value, 1) : 0.0;
    const QString valueText = locale.toString(value, 'f', value == std::trunc(value) ? 0 : 1);
    // Tests that a count is present, not that it is positive, so a count of 0 is still written
    // out.
    if (rating.reviewCount)
        return valueText + QStringLiteral(" · ") + locale.toString(*rating.reviewCount) +
            QStringLiteral(" ratings on ") + rating.source;
    return valueText + QStringLiteral(" on ") + rating.source;
}

} // namespace CatalogBookFacts
} // namespace tobrin
