#pragma once

#include "model/RawValue.h"

namespace tobrin {

// Whether the catalogue lists every server book or only those downloaded to this computer.
// The display preferences persist the raw value, which is also the identifier.
enum class CatalogPresence {
    everything,
    onThisDevice,
};

template<>
struct RawValueCases<CatalogPresence> {
    static constexpr const char *typeName = "CatalogPresence";
    static constexpr bool codesAsJson = true;
    static constexpr std::array cases{
        std::pair{CatalogPresence::everything, "everything"},
        std::pair{CatalogPresence::onThisDevice, "onThisDevice"},
    };
};

QString title(CatalogPresence presence);
// The short title in the window's toolbar.
QString chromeTitle(CatalogPresence presence);
QString systemImage(CatalogPresence presence);

} // namespace tobrin
