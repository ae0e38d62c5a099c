/*
 * Turns sort keys and sort directions into display labels, and a sort key into the value the
 * server is asked for.
 */
#include "model/BookSort.h"

namespace tobrin {

QString title(BookSort sort)
{
    switch (sort) {
    case BookSort::title:
        return QStringLiteral("Title");
    case BookSort::author:
        return QStringLiteral("Author");
    case BookSort::addedOn:
        return QStringLiteral("Date Added");
    case BookSort::lastReadTime:
        return QStringLiteral("Last Read");
    case BookSort::seriesNumber:
        return QStringLiteral("Series Order");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is a
    // null string.
    return {};
}

QString apiValue(BookSort sort)
{
    // BookSort::author goes out as "title"; each other key goes out as its own raw value.
    if (sort == BookSort::author)
        return rawValue(BookSort::title);
    return rawValue(sort);
}

QString title(SortDirection direction)
{
    switch (direction) {
    case SortDirection::ascending:
        return QStringLiteral("Ascending");
    case SortDirection::descending:
        return QStringLiteral("Descending");
    }
    return {};
}

} // namespace tobrin
