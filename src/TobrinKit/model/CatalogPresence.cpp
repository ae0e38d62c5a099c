/*
 * Gives each catalogue presence its long title, its short toolbar title and its symbol name. The
 * two titles differ in wording as well as length: onThisDevice is "This Computer" in one and "On
 * Device" in the other.
 */
#include "model/CatalogPresence.h"

namespace tobrin {

QString title(CatalogPresence presence)
{
    switch (presence) {
    case CatalogPresence::everything:
        return QStringLiteral("Everything");
    case CatalogPresence::onThisDevice:
        return QStringLiteral("This Computer");
    }
    return {};
}

QString chromeTitle(CatalogPresence presence)
{
    switch (presence) {
    case CatalogPresence::everything:
        return QStringLiteral("All Books");
    case CatalogPresence::onThisDevice:
        return QStringLiteral("On Device");
    }
    return {};
}

QString systemImage(CatalogPresence presence)
{
    switch (presence) {
    case CatalogPresence::everything:
        return QStringLiteral("asterisk");
    case CatalogPresence::onThisDevice:
        return QStringLiteral("desktopcomputer");
    }
    // A value outside the enumerators ends here with a null string.
    return {};
}

} // namespace tobrin
