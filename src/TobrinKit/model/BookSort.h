#pragma once

#include "model/RawValue.h"

namespace tobrin {

// The sort key of a book list. The raw value (also the identifier) is what a query's JSON and
// cache key hold; apiValue() is what the server is asked for.
enum class BookSort {
    title,
    author,
    addedOn,
    lastReadTime,
    seriesNumber,
};

template<>
struct RawValueCases<BookSort> {
    static constexpr const char *typeName = "BookSort";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{BookSort::title, "title"},
        std::pair{BookSort::author, "author"},
        std::pair{BookSort::addedOn, "addedOn"},
        std::pair{BookSort::lastReadTime, "lastReadTime"},
        std::pair{BookSort::seriesNumber, "seriesNumber"},
    };
};

QString title(BookSort sort);
// The sort value sent to the server. The server cannot sort by author, so an author sort asks
// for a title sort and the client re-sorts each page by author.
QString apiValue(BookSort sort);

// The direction of a sort; no identifier of its own.
enum class SortDirection {
    ascending,
    descending,
};

template<>
struct RawValueCases<SortDirection> {
    static constexpr const char *typeName = "SortDirection";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{SortDirection::ascending, "asc"},
        std::pair{SortDirection::descending, "desc"},
    };
};

QString title(SortDirection direction);

} // namespace tobrin
