/*
 * Checks how an icon name and icon set from the server become a symbol name, and what is used when
 * they cannot. The first test calls systemImage directly with a fallback of its own; the second
 * goes through the helpers for libraries, shelves and magic shelves, which take the icon from the
 * record and have their own fallbacks.
 */
#include "model/VellacorIcon.h"
#include "model/LibrarySummary.h"
#include "model/MagicShelfSummary.h"
#include "model/ShelfSummary.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace tobrin;

TEST(VellacorIcon, TranslatesServerIconsToSymbols)
{
    struct Case {
        std::optional<QString> name;
        std::optional<QString> type;
        const char *expected;
    };
    // No row uses this text as its name, so a result of "fallback" shows that the name was not
    // translated.
    const QString fallback = QStringLiteral("fallback");
    // Letter case, underscores and outer spaces do not stop a known name: "Library_Big" gives
    // "books.vertical" and " heart-off " gives "heart.slash". The set is matched just as loosely,
    // as "lucide " and " system " show. An unfamiliar set does not block a known name, so "tag"
    // under EMOJI stays "tag" while "rocket" falls back. CUSTOM_SVG does block it, even for
    // "book". A system name keeps its letter case: "Heart" stays "Heart".
    const Case cases[] = {
        {QStringLiteral("Library_Big"), std::nullopt, "books.vertical"},
        {QStringLiteral(" heart-off "), QStringLiteral("LUCIDE"), "heart.slash"},
        {QStringLiteral("users"), QStringLiteral("lucide "), "person.2"},
        {QStringLiteral("book-text"), std::nullopt, "text.book.closed"},
        {QStringLiteral("SLIDERS_HORIZONTAL"), std::nullopt, "slider.horizontal.3"},
        // A dotted name is already a symbol, whatever the set.
        {QStringLiteral("star.fill"), QStringLiteral("LUCIDE"), "star.fill"},
        {QStringLiteral("star.fill"), QStringLiteral("EMOJI"), "star.fill"},
        // System names are taken as they are (trimmed).
        {QStringLiteral(" anything "), QStringLiteral(" system "), "anything"},
        {QStringLiteral("Heart"), QStringLiteral("System"), "Heart"},
        // Custom SVGs, blank names and unknown names fall back.
        {QStringLiteral("book"), QStringLiteral("CUSTOM_SVG"), "fallback"},
        {QStringLiteral("book"), QStringLiteral("custom_svg"), "fallback"},
        {QStringLiteral("  "), QStringLiteral("SYSTEM"), "fallback"},
        {QString(), std::nullopt, "fallback"},
        {std::nullopt, QStringLiteral("LUCIDE"), "fallback"},
        {QStringLiteral("rocket"), std::nullopt, "fallback"},
        {QStringLiteral("rocket"), QStringLiteral("EMOJI"), "fallback"},
        {QStringLiteral("tag"), QStringLiteral("EMOJI"), "tag"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VellacorIcon::systemImage(c.name, c.type, fallback), QString::fromLatin1(c.expected))
            << c.name.value_or(u"<none>"_s).toStdString() << " / " << c.type.value_or(u"<none>"_s).toStdString();
}

TEST(VellacorIcon, EachKindOfEntryHasItsOwnFallback)
{
    // No icon is set, so the result is the library's own fallback.
    EXPECT_EQ(VellacorIcon::library(LibrarySummary{.id = 1, .name = QStringLiteral("Main")}),
              QStringLiteral("books.vertical"));
    EXPECT_EQ(VellacorIcon::shelf(ShelfSummary{.id = 1, .name = QStringLiteral("s")}), QStringLiteral("bookmark"));
    // An unknown name ends at the same "bookmark" as a missing icon.
    EXPECT_EQ(VellacorIcon::shelf(ShelfSummary{.id = 1, .name = QStringLiteral("s"), .icon = QStringLiteral("rocket")}),
              QStringLiteral("bookmark"));
    EXPECT_EQ(VellacorIcon::magicShelf(MagicShelfSummary{.id = 1, .name = QStringLiteral("m")}),
              QStringLiteral("sparkles"));
    EXPECT_EQ(VellacorIcon::unshelved(), QStringLiteral("tray"));

    // A usable icon takes precedence over the shelf's fallback.
    const ShelfSummary iconic{
        .id = 1, .name = QStringLiteral("s"), .icon = QStringLiteral("pin"), .iconType = QStringLiteral("LUCIDE")};
    EXPECT_EQ(VellacorIcon::shelf(iconic), QStringLiteral("pin"));
    // With the SYSTEM set the name is taken as it stands, so "flame" replaces "sparkles".
    const MagicShelfSummary system{
        .id = 1, .name = QStringLiteral("m"), .icon = QStringLiteral("flame"), .iconType = QStringLiteral("SYSTEM")};
    EXPECT_EQ(VellacorIcon::magicShelf(system), QStringLiteral("flame"));
}
