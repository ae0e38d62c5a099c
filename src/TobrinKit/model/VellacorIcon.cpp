/*
 * Maps the icon name and icon set stored with a library, shelf or magic shelf to a symbol-image
 * name. The three entry-specific methods pass their record's fields and their own fallback to
 * systemImage(), which settles the icon set first, then the name, and consults the translation
 * table last. The table and the fallback helpers also feed symbolNames(), so that list follows
 * from the same data as the mapping.
 */
#include "model/VellacorIcon.h"

#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/ShelfSummary.h"

#include <QHash>

namespace tobrin {

namespace {

// Keys must be lower-case and hyphenated, because systemImage() brings a name into that form
// before the lookup; a key such as "Book_Open" could not match. Several keys may share one symbol.
// The table is built on the first call and shared afterwards.
const QHash<QString, QString> &lucideToSystemImage()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("archive"), QStringLiteral("archivebox")},
        {QStringLiteral("book"), QStringLiteral("book")},
        {QStringLiteral("book-copy"), QStringLiteral("square.on.square")},
        {QStringLiteral("book-marked"), QStringLiteral("bookmark")},
        {QStringLiteral("book-open"), QStringLiteral("book")},
        {QStringLiteral("book-plus"), QStringLiteral("book")},
        {QStringLiteral("book-text"), QStringLiteral("text.book.closed")},
        {QStringLiteral("bookmark"), QStringLiteral("bookmark")},
        {QStringLiteral("categories"), QStringLiteral("square.on.square")},
        {QStringLiteral("category"), QStringLiteral("square.on.square")},
        {QStringLiteral("cog"), QStringLiteral("gearshape")},
        {QStringLiteral("filter"), QStringLiteral("line.3.horizontal.decrease")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder-open"), QStringLiteral("folder")},
        {QStringLiteral("gear"), QStringLiteral("gearshape")},
        {QStringLiteral("genre"), QStringLiteral("square.on.square")},
        {QStringLiteral("genres"), QStringLiteral("square.on.square")},
        {QStringLiteral("grid"), QStringLiteral("square.grid.2x2")},
        {QStringLiteral("hash"), QStringLiteral("number")},
        {QStringLiteral("heart"), QStringLiteral("heart")},
        {QStringLiteral("heart-off"), QStringLiteral("heart.slash")},
        {QStringLiteral("home"), QStringLiteral("house")},
        {QStringLiteral("house"), QStringLiteral("house")},
        {QStringLiteral("inbox"), QStringLiteral("tray")},
        {QStringLiteral("layers"), QStringLiteral("square.stack.3d.up")},
        {QStringLiteral("library"), QStringLiteral("books.vertical")},
        {QStringLiteral("library-big"), QStringLiteral("books.vertical")},
        {QStringLiteral("menu"), QStringLiteral("line.3.horizontal")},
        {QStringLiteral("more"), QStringLiteral("ellipsis")},
        {QStringLiteral("notebook"), QStringLiteral("book")},
        {QStringLiteral("notebook-pen"), QStringLiteral("pencil")},
        {QStringLiteral("package"), QStringLiteral("shippingbox")},
        {QStringLiteral("package-open"), QStringLiteral("shippingbox")},
        {QStringLiteral("pen"), QStringLiteral("pencil")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("person"), QStringLiteral("person")},
        {QStringLiteral("pin"), QStringLiteral("pin")},
        {QStringLiteral("search"), QStringLiteral("magnifyingglass")},
        {QStringLiteral("settings"), QStringLiteral("gearshape")},
        {QStringLiteral("shapes"), QStringLiteral("square.on.square")},
        {QStringLiteral("sliders"), QStringLiteral("slider.horizontal.3")},
        {QStringLiteral("sliders-horizontal"), QStringLiteral("slider.horizontal.3")},
        {QStringLiteral("spark"), QStringLiteral("sparkles")},
        {QStringLiteral("sparkle"), QStringLiteral("sparkles")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("star"), QStringLiteral("star")},
        {QStringLiteral("tag"), QStringLiteral("tag")},
        {QStringLiteral("tags"), QStringLiteral("tag")},
        {QStringLiteral("tray"), QStringLiteral("tray")},
        {QStringLiteral("user"), QStringLiteral("person")},
        {QStringLiteral("users"), QStringLiteral("person.2")},
    };
    return table;
}

// The fallbacks are functions because both the mapping and symbolNames() use them; a symbol
// changed here reaches both.
QString libraryFallback()
{
    return QStringLiteral("books.vertical");
}

QString shelfFallback()
{
    return QStringLiteral("bookmark");
}

QString magicShelfFallback()
{
    return QStringLiteral("sparkles");
}

} // namespace

// With no type and the name " Book_Open ", kind is "LUCIDE", trimmed is "Book_Open", key is
// "book-open" and the result is "book".
QString VellacorIcon::systemImage(const std::optional<QString> &name, const std::optional<QString> &type,
                                  const QString &fallback)
{
    // Letter case and outer blanks do not matter, so " system " reads as "SYSTEM". An empty or
    // unknown type matches neither comparison below and is handled like "LUCIDE".
    const QString kind = type.value_or(QStringLiteral("LUCIDE")).trimmed().toUpper();
    if (kind == QLatin1StringView("CUSTOM_SVG"))
        return fallback;
    // A missing name and one made of blanks both end up empty here and take the fallback, even
    // when the type is "SYSTEM".
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty())
        return fallback;
    // This has to come before the lower-casing below, so that a symbol name keeps its letter case.
    if (kind == QLatin1StringView("SYSTEM"))
        return trimmed;
    // A dotted name is taken to be a symbol name already, whatever the icon set says.
    if (trimmed.contains(QLatin1Char('.')))
        return trimmed;
    // Underscores become hyphens, but blanks inside the name stay: "book open" finds no entry and
    // gives the fallback.
    const QString key = trimmed.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    return lucideToSystemImage().value(key, fallback);
}

QString VellacorIcon::library(const LibrarySummary &library)
{
    return systemImage(library.icon, library.iconType, libraryFallback());
}

QString VellacorIcon::shelf(const ShelfSummary &shelf)
{
    return systemImage(shelf.icon, shelf.iconType, shelfFallback());
}

QString VellacorIcon::magicShelf(const MagicShelfSummary &shelf)
{
    return systemImage(shelf.icon, shelf.iconType, magicShelfFallback());
}

QStringList VellacorIcon::symbolNames()
{
    // values() repeats a symbol for every key that maps to it, and its order follows the hash,
    // which can differ between runs. Sorting gives a stable order.
    QStringList names = lucideToSystemImage().values();
    names << libraryFallback() << shelfFallback() << magicShelfFallback() << unshelved();
    names.sort();
    names.removeDuplicates();
    return names;
}

} // namespace tobrin
