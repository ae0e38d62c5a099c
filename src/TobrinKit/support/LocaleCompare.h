#pragma once

#include <QString>

#include <algorithm>
#include <vector>

namespace tobrin {

// Compares two texts the way a person expects a list to be ordered: by the user's locale,
// ignoring case (but not accents). Negative, zero or positive like strcmp.
int localeCaseInsensitiveCompare(const QString &a, const QString &b);

inline bool localeCaseInsensitiveLess(const QString &a, const QString &b)
{
    return localeCaseInsensitiveCompare(a, b) < 0;
}

// Sorts `items` by the text `key(item)` with the comparison above; items whose texts compare
// equal keep their order.
template<typename T, typename Key>
void stableSortByLocale(std::vector<T> &items, Key key, bool ascending = true)
{
    std::stable_sort(items.begin(), items.end(), [&](const T &a, const T &b) {
        const int order = localeCaseInsensitiveCompare(key(a), key(b));
        return ascending ? order < 0 : order > 0;
    });
}

} // namespace tobrin
