#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <type_traits>

namespace tobrin {

// Field-by-field hashing for value records, agreeing with their `operator== = default`:
// optionals hash their presence, lists their length and elements in order, and 0.0 and -0.0
// (which compare equal) hash alike.
namespace valuehash {

constexpr size_t combine(size_t seed, size_t hash) noexcept
{
    return seed ^ (hash + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

template<typename T>
struct IsOptional : std::false_type {
};
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template<typename T>
size_t hashOne(const T &value)
{
    using ::qHash;
    if constexpr (IsOptional<T>::value) {
        return value ? combine(1, hashOne(*value)) : 0;
    } else if constexpr (std::is_same_v<T, bool>) {
        return qHash(value ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        return qHash(value == 0 ? 0.0 : double(value));
    } else if constexpr (std::ranges::range<T> && !std::is_same_v<T, QString> && !std::is_same_v<T, QByteArray>) {
        size_t hash = qHash(qint64(std::ranges::distance(value)));
        for (const auto &element : value)
            hash = combine(hash, hashOne(element));
        return hash;
    } else {
        return qHash(value);
    }
}

} // namespace valuehash

template<typename... T>
size_t hashFields(size_t seed, const T &...fields)
{
    ((seed = valuehash::combine(seed, valuehash::hashOne(fields))), ...);
    return seed;
}

} // namespace tobrin
