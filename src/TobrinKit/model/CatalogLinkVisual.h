#pragma once

#include <QHashFunctions>
#include <QString>

namespace tobrin {

// The look of the catalogue window's server-link indicator. No text form and no JSON form;
// equal and hashed by case.
enum class CatalogLinkVisual {
    online,  // the server is reachable
    offline, // the server cannot be reached
    manual,  // the user chose to work offline
};

QString systemImage(CatalogLinkVisual visual);
QString accessibilityLabel(CatalogLinkVisual visual);

inline size_t qHash(CatalogLinkVisual visual, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(visual), seed);
}

} // namespace tobrin
