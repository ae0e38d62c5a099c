/*
 * Gives each state of the server-link indicator its symbol-image name and its spoken label.
 */
#include "model/CatalogLinkVisual.h"

namespace tobrin {

QString systemImage(CatalogLinkVisual visual)
{
    // Without a default label, compilers that check enum switches can warn when a new case has no
    // symbol. A value outside the enumerators gets a null string.
    switch (visual) {
    case CatalogLinkVisual::online:
        return QStringLiteral("checkmark.circle");
    case CatalogLinkVisual::offline:
        return QStringLiteral("xmark.circle");
    case CatalogLinkVisual::manual:
        return QStringLiteral("pause.circle");
    }
    return {};
}

QString accessibilityLabel(CatalogLinkVisual visual)
{
    switch (visual) {
    case CatalogLinkVisual::online:
        return QStringLiteral("Connected");
    case CatalogLinkVisual::offline:
        return QStringLiteral("Server unreachable");
    case CatalogLinkVisual::manual:
        return QStringLiteral("Working offline");
    }
    return {};
}

} // namespace tobrin
