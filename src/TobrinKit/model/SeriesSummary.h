#pragma once

#include "support/Clock.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace tobrin {

// One book whose cover stands for a series in the series index. No identity.
struct SeriesCoverBook {
    qint64 bookID = 0;
    std::optional<Timestamp> coverUpdatedOn{};
    std::optional<double> seriesNumber{};     // fractions allowed
    std::optional<QString> primaryFileType{}; // as the server gives it

    QJsonObject toJson() const;
    static SeriesCoverBook fromJson(const JsonReader &reader);
    bool operator==(const SeriesCoverBook &) const = default;
};

size_t qHash(const SeriesCoverBook &book, size_t seed = 0);

// One series of the series index. Identity: `seriesName`.
struct SeriesSummary {
    QString seriesName{};
    qint64 bookCount = 0;                // books of the series in the library
    std::optional<qint64> seriesTotal{}; // books the series has in all, when known
    QStringList authors{};               // server order
    qint64 booksRead = 0;
    std::optional<Timestamp> latestAddedOn{};
    std::vector<SeriesCoverBook> coverBooks{};

    const QString &id() const { return seriesName; }

    QJsonObject toJson() const;
    static SeriesSummary fromJson(const JsonReader &reader);
    bool operator==(const SeriesSummary &) const = default;
};

size_t qHash(const SeriesSummary &series, size_t seed = 0);

} // namespace tobrin
