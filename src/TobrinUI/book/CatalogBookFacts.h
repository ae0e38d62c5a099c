#pragma once

#include "model/BookDetail.h"
#include "model/BookRating.h"
#include "model/BookSummary.h"
#include "store/OwnReadingPositions.h"
#include "support/Clock.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

class QDate;
class QDateTime;

namespace tobrin {

class CatalogStore;

// The book a book page shows: the store's detail only while it belongs to `bookID` (the store
// keeps one detail for the whole window), and the detail's summary, else the store's lookup.
std::optional<BookDetail> bookPageDetail(const CatalogStore &store, qint64 bookID);
std::optional<BookSummary> bookPageSummary(const CatalogStore &store, qint64 bookID);

// The texts of a book page's facts and ratings: pure functions of the summary and, once it is
// loaded, the detail. A missing or empty value drops its line.
namespace CatalogBookFacts {

// One line of a facts grid; the label is its identity within its list.
struct Fact {
    QString label;
    QString value;
    bool operator==(const Fact &) const = default;
};

// "Publisher", "Published", "Pages", "Language", "Library", "Added", "Your copy", "Status",
// "Last read", in that order, each only with a value. `now` decides "Today" and "Yesterday".
QList<Fact> detailFacts(const BookSummary &summary, const ShownProgress &progress,
                        const std::optional<BookDetail> &detail, const QDateTime &now,
                        const QLocale &locale = QLocale());
// "ISBN-13", "ISBN-10", "File", "Files", "Shelves", "Your rating", in that order.
QList<Fact> fileInfoFacts(const BookSummary &summary, const std::optional<BookDetail> &detail);

// The format of the file the reader would open ("EPUB", "PDF", "Unsupported"), its size and
// name: from the detail's preferred readable file, else from the summary's primary file.
std::optional<QString> readableFileType(const BookSummary &summary, const std::optional<BookDetail> &detail);
std::optional<qint64> readableFileSizeKB(const BookSummary &summary, const std::optional<BookDetail> &detail);
std::optional<QString> readableFileName(const BookSummary &summary, const std::optional<BookDetail> &detail);
// "Physical", or the format and size joined with " · ".
std::optional<QString> yourCopyLabel(const BookSummary &summary, const std::optional<BookDetail> &detail);
// The file's name and size joined with " · ", either alone, else the format.
std::optional<QString> fileSummary(const BookSummary &summary, const std::optional<BookDetail> &detail);
// A size in kilobytes as a file size; none for a size that cannot be a byte count (negative,
// or too large for one).
std::optional<QString> sizeText(qint64 kilobytes, const QLocale &locale = QLocale());
// The English name of a language code, capitalised word by word; an unknown code as it is.
QString languageName(const QString &code);
// "Jan 5, 2024".
QString dateText(const QDate &date, const QLocale &locale = QLocale());
// "Today, 3:41 PM", "Yesterday, 3:41 PM", or the date and time.
QString lastReadLabel(Timestamp timestamp, const QDateTime &now, const QLocale &locale = QLocale());

// The rating shown under the title: the one with the most reviews (none counted as 0), the
// earliest among equals; none without ratings.
std::optional<BookRating> headlineRating(const std::vector<BookRating> &ratings);
// Five stars for a rating: a value above 5 is taken as out of 10; halves round away from zero.
// A value that is not a finite number gives five empty stars.
QString starString(double value);
// "4.5 · 1,234 ratings on Goodreads", or "4.5 on Goodreads" without a count.
QString ratingLine(const BookRating &rating, const QLocale &locale = QLocale());

} // namespace CatalogBookFacts
} // namespace tobrin
