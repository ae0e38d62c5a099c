/*
 * Gives each sidebar section its visible title and the name of its symbol image. The two switches
 * are independent, so a new section needs an entry in both as well as in the raw-value table of
 * the header.
 */
#include "model/CatalogSection.h"

namespace tobrin {

QString title(CatalogSection section)
{
    // These titles are display text and separate from the raw values: categories reads "Genres"
    // here but keeps the raw value "categories", so a title can be reworded without touching the
    // raw value.
    switch (section) {
    case CatalogSection::dashboard:
        return QStringLiteral("Dashboard");
    case CatalogSection::allBooks:
        return QStringLiteral("All Books");
    case CatalogSection::onThisDevice:
        return QStringLiteral("On This Device");
    case CatalogSection::categories:
        // The server's categories are shown as genres throughout the window.
        return QStringLiteral("Genres");
    case CatalogSection::tags:
        return QStringLiteral("Tags");
    case CatalogSection::series:
        return QStringLiteral("Series");
    case CatalogSection::authors:
        return QStringLiteral("Authors");
    case CatalogSection::shelves:
        return QStringLiteral("Shelves");
    case CatalogSection::magicShelves:
        return QStringLiteral("Magic Shelves");
    case CatalogSection::account:
        return QStringLiteral("Account");
    case CatalogSection::settings:
        return QStringLiteral("Settings");
    }
    // A section without a case above would get a null string and so a blank title.
    return {};
}

QString systemImage(CatalogSection section)
{
    // The results are image identifiers, not text to show or translate.
    switch (section) {
    case CatalogSection::dashboard:
        return QStringLiteral("house");
    case CatalogSection::allBooks:
        return QStringLiteral("books.vertical");
    case CatalogSection::onThisDevice:
        // The same symbol that CatalogPresence::onThisDevice uses, so the two look alike as long
        // as both are changed together.
        return QStringLiteral("desktopcomputer");
    case CatalogSection::categories:
        return QStringLiteral("square.on.square");
    case CatalogSection::tags:
        return QStringLiteral("tag");
    case CatalogSection::series:
        return QStringLiteral("square.stack.3d.up");
    case CatalogSection::authors:
        return QStringLiteral("person.2");
    case CatalogSection::shelves:
        return QStringLiteral("bookmark");
    case CatalogSection::magicShelves:
        return QStringLiteral("sparkles");
    case CatalogSection::account:
        return QStringLiteral("person.crop.circle");
    case CatalogSection::settings:
        return QStringLiteral("gearshape");
    }
    return {};
}

} // namespace tobrin
