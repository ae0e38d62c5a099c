/*
 * Gives each search kind its title and the placeholder of the search field. The categories kind
 * reads as genres in both texts.
 */
#include "model/CatalogSearchKind.h"

namespace tobrin {

QString title(CatalogSearchKind kind)
{
    switch (kind) {
    case CatalogSearchKind::books:
        return QStringLiteral("Books");
    case CatalogSearchKind::authors:
        return QStringLiteral("Authors");
    case CatalogSearchKind::tags:
        return QStringLiteral("Tags");
    case CatalogSearchKind::categories:
        return QStringLiteral("Genres");
    }
    return {};
}

QString prompt(CatalogSearchKind kind)
{
    switch (kind) {
    case CatalogSearchKind::books:
        // The books kind has the plain word without naming what is searched, unlike the other
        // three.
        return QStringLiteral("Search");
    case CatalogSearchKind::authors:
        return QStringLiteral("Search authors");
    case CatalogSearchKind::tags:
        return QStringLiteral("Search tags");
    case CatalogSearchKind::categories:
        return QStringLiteral("Search genres");
    }
    // Reached only by a value outside the enumerators; gives a null string.
    return {};
}

} // namespace tobrin
