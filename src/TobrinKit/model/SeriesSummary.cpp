/*
 * Writes the records of the series index to JSON, reads them back and hashes them. A SeriesSummary
 * owns a list of SeriesCoverBook records, which its JSON and hash forms take in. Key names are
 * spelled out separately for writing and reading, so both sides have to change together or a value
 * is lost on the way back.
 */
#include "model/SeriesSummary.h"

#include "model/ModelJson.h"
#include "model/ValueHash.h"

namespace tobrin {

using modeljson::finiteOrNone;

QJsonObject SeriesCoverBook::toJson() const
{
    // The optional numbers pass through finiteOrNone because JSON cannot express NaN or infinity.
    return JsonWriter()
        .set(QStringLiteral("bookID"), bookID)
        .setOptional(QStringLiteral("coverUpdatedOn"), finiteOrNone(coverUpdatedOn))
        .setOptional(QStringLiteral("seriesNumber"), finiteOrNone(seriesNumber))
        .setOptional(QStringLiteral("primaryFileType"), primaryFileType)
        .object();
}

SeriesCoverBook SeriesCoverBook::fromJson(const JsonReader &reader)
{
    return SeriesCoverBook{
        .bookID = reader.int64(QStringLiteral("bookID")),
        .coverUpdatedOn = reader.optionalNumber(QStringLiteral("coverUpdatedOn")),
        .seriesNumber = reader.optionalNumber(QStringLiteral("seriesNumber")),
        .primaryFileType = reader.optionalString(QStringLiteral("primaryFileType")),
    };
}

size_t qHash(const SeriesCoverBook &book, size_t seed)
{
    // An absent optional still takes its turn in the mix, so a value in coverUpdatedOn alone
    // generally hashes apart from the same value in seriesNumber alone.
    return hashFields(seed, book.bookID, book.coverUpdatedOn, book.seriesNumber, book.primaryFileType);
}

QJsonObject SeriesSummary::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("seriesName"), seriesName)
        .set(QStringLiteral("bookCount"), bookCount)
        .setOptional(QStringLiteral("seriesTotal"), seriesTotal)
        .set(QStringLiteral("authors"), modeljson::stringArray(authors))
        .set(QStringLiteral("booksRead"), booksRead)
        .setOptional(QStringLiteral("latestAddedOn"), finiteOrNone(latestAddedOn))
        .set(QStringLiteral("coverBooks"), modeljson::recordArray(coverBooks))
        .object();
}

SeriesSummary SeriesSummary::fromJson(const JsonReader &reader)
{
    return SeriesSummary{
        .seriesName = reader.string(QStringLiteral("seriesName")),
        .bookCount = reader.int64(QStringLiteral("bookCount")),
        .seriesTotal = reader.optionalInt64(QStringLiteral("seriesTotal")),
        .authors = modeljson::readStrings(reader[QStringLiteral("authors")]),
        .booksRead = reader.int64(QStringLiteral("booksRead")),
        .latestAddedOn = reader.optionalNumber(QStringLiteral("latestAddedOn")),
        .coverBooks = modeljson::readRecords<SeriesCoverBook>(reader[QStringLiteral("coverBooks")]),
    };
}

size_t qHash(const SeriesSummary &series, size_t seed)
{
    // Authors and cover books count with their order, as in operator==: the same authors in
    // another order make a different value.
    return hashFields(seed, series.seriesName, series.bookCount, series.seriesTotal, series.authors, series.booksRead,
                      series.latestAddedOn, series.coverBooks);
}

} // namespace tobrin
