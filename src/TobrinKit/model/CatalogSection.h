#pragma once

#include "model/RawValue.h"

namespace tobrin {

// The sections of the catalogue window's sidebar. The raw value (also the identifier) is the
// case name.
enum class CatalogSection {
    dashboard,
    allBooks,
    onThisDevice,
    categories,
    tags,
    series,
    authors,
    shelves,
    magicShelves,
    account,
    settings,
};

template<>
struct RawValueCases<CatalogSection> {
    static constexpr const char *typeName = "CatalogSection";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CatalogSection::dashboard, "dashboard"},
        std::pair{CatalogSection::allBooks, "allBooks"},
        std::pair{CatalogSection::onThisDevice, "onThisDevice"},
        std::pair{CatalogSection::categories, "categories"},
        std::pair{CatalogSection::tags, "tags"},
        std::pair{CatalogSection::series, "series"},
        std::pair{CatalogSection::authors, "authors"},
        std::pair{CatalogSection::shelves, "shelves"},
        std::pair{CatalogSection::magicShelves, "magicShelves"},
        std::pair{CatalogSection::account, "account"},
        std::pair{CatalogSection::settings, "settings"},
    };
};

QString title(CatalogSection section);
// The symbol-image name the sidebar shows.
QString systemImage(CatalogSection section);

} // namespace tobrin
