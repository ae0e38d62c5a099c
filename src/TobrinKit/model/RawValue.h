#pragma once

#include "support/Json.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace tobrin {

// An enumeration whose cases have a fixed text form specialises this with
//   static constexpr const char *typeName;     // for decoding errors
//   static constexpr bool codesAsJson;          // whether the text is also its JSON form
//   static constexpr std::array cases{ std::pair{E::a, "a"}, ... };  // declaration order
// and gets rawValue(), fromRawValue<E>(), allCases<E>(), qHash() and, when it codes as JSON,
// toJson() and fromJson<E>() from the templates below.
template<typename E>
struct RawValueCases;

template<typename E>
concept RawValueEnum = std::is_enum_v<E> && requires
{
    {
        RawValueCases<E>::typeName
        } -> std::convertible_to<const char *>;
    {
        RawValueCases<E>::codesAsJson
        } -> std::convertible_to<bool>;
    RawValueCases<E>::cases;
};

template<typename E>
concept JsonRawValueEnum = RawValueEnum<E> && RawValueCases<E>::codesAsJson;

// Every case, in declaration order.
template<RawValueEnum E>
constexpr auto allCases()
{
    constexpr auto &cases = RawValueCases<E>::cases;
    std::array<E, cases.size()> result{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        result[i] = cases[i].first;
    return result;
}

template<RawValueEnum E>
constexpr const char *rawValueText(E value)
{
    for (const auto &[item, text] : RawValueCases<E>::cases) {
        if (item == value)
            return text;
    }
    return ""; // unreachable for a declared case
}

template<RawValueEnum E>
QString rawValue(E value)
{
    return QString::fromLatin1(rawValueText(value));
}

// The case whose text is exactly `text` (case-sensitive, untrimmed), or nullopt.
template<RawValueEnum E>
std::optional<E> fromRawValue(const QString &text)
{
    for (const auto &[item, raw] : RawValueCases<E>::cases) {
        if (text == QLatin1StringView(raw))
            return item;
    }
    return std::nullopt;
}

// Hashing feeds the text form, so it agrees with equality by case.
template<RawValueEnum E>
size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(QLatin1StringView(rawValueText(value)), seed);
}

template<JsonRawValueEnum E>
QJsonValue toJson(E value)
{
    return QJsonValue(rawValue(value));
}

// A JSON string holding one of the texts; any other string, or another JSON type, fails.
template<JsonRawValueEnum E>
E fromJson(const JsonReader &reader)
{
    const std::optional<E> value = fromRawValue<E>(reader.toString());
    if (!value)
        reader.fail(QStringLiteral("Cannot initialize %1 from an unknown string value")
                        .arg(QLatin1StringView(RawValueCases<E>::typeName)));
    return *value;
}

} // namespace tobrin
