#pragma once

#include "support/Json.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

// JSON helpers shared by the model's records.
namespace tobrin::modeljson {

inline QJsonArray stringArray(const QStringList &strings)
{
    return QJsonArray::fromStringList(strings);
}

// A required array of strings.
inline QStringList readStrings(const JsonReader &reader)
{
    QStringList strings;
    for (const JsonReader &element : reader.toArray())
        strings.append(element.toString());
    return strings;
}

// An array of strings that may be missing or null.
inline std::optional<QStringList> readOptionalStrings(const JsonReader &reader)
{
    if (reader.isAbsent())
        return std::nullopt;
    return readStrings(reader);
}

template<typename T>
QJsonArray recordArray(const std::vector<T> &records)
{
    QJsonArray array;
    for (const T &record : records)
        array.append(record.toJson());
    return array;
}

// A required array of records, each read with T::fromJson.
template<typename T>
std::vector<T> readRecords(const JsonReader &reader)
{
    return reader.map([](const JsonReader &element) { return T::fromJson(element); });
}

// NaN and the infinities never reach a stored record: an optional number that is not finite is
// written as absent, a required one as 0. (JSON cannot hold them; Qt would write null, which
// would then fail to read back.)
inline std::optional<double> finiteOrNone(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

inline double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace tobrin::modeljson
