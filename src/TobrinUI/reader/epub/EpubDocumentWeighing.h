#pragma once

// What the files of the document weigher share: how names and addresses are read, and the
// bounds on what one document may name.

#include <QByteArray>
#include <QHash>

#include <optional>
#include <vector>

namespace tobrin::weighing {

inline char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

// Names, values and ids longer than these are cut: no element or attribute the weighing looks
// for is named longer, and two ids that only differ past their first kilobyte are taken as one.
inline constexpr qsizetype longestName = 64;
inline constexpr qsizetype longestValue = 1024;
// Documents of the book one document draws, by file and fragment: past this many it is past
// what a page draws.
inline constexpr qsizetype mostReferences = 100 * 1000;

// An address as a picture or copy names another document of the book: a relative one, not the
// document itself.
inline bool namesAnotherDocument(const QByteArray &address)
{
    return !address.isEmpty() && !address.startsWith('#') && !address.contains(':');
}

// Where `key` stands in `list` (as `index` has it), added as `made` when it is new; none when the
// list is full.
template<typename Item>
std::optional<std::size_t> placeOf(QHash<QByteArray, int> &index, std::vector<Item> &list, const QByteArray &key,
                                   Item made)
{
    if (const auto found = index.constFind(key); found != index.constEnd())
        return std::size_t(*found);
    if (list.size() >= std::size_t(mostReferences))
        return std::nullopt;
    index.insert(key, int(list.size()));
    list.push_back(std::move(made));
    return list.size() - 1;
}

} // namespace tobrin::weighing
