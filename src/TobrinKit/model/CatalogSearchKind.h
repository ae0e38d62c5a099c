#pragma once

#include "model/RawValue.h"

namespace tobrin {

// What the catalogue's search field searches. The raw value is also the identifier.
enum class CatalogSearchKind {
    books,
    authors,
    tags,
    categories,
};

template<>
struct RawValueCases<CatalogSearchKind> {
    static constexpr const char *typeName = "CatalogSearchKind";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CatalogSearchKind::books, "books"},
        std::pair{CatalogSearchKind::authors, "authors"},
        std::pair{CatalogSearchKind::tags, "tags"},
        std::pair{CatalogSearchKind::categories, "categories"},
    };
};

QString title(CatalogSearchKind kind);
// The placeholder of the search field.
QString prompt(CatalogSearchKind kind);

} // namespace tobrin
