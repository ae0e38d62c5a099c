/*
 * Pins two enums, the sidebar sections and the kinds of catalogue search, through tables that run
 * in step with allCases. Each row ties a case to its raw value and its display texts, and the raw
 * value is also looked up in reverse, so both directions must agree. The remaining tests cover
 * which strings are refused, how a decoding failure is reported, and hashing.
 */
#include "model/CatalogSection.h"
#include "model/CatalogSearchKind.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(CatalogSection, CasesInOrderWithRawValuesTitlesAndSymbols)
{
    struct Row {
        CatalogSection section;
        const char *raw;
        const char *title;
        const char *symbol;
    };
    // The raw value is the stored form and may differ from the title in more than spacing:
    // categories is shown as Genres. Changing a title is harmless to stored data, changing a raw
    // value is not.
    const Row rows[] = {
        {CatalogSection::dashboard, "dashboard", "Dashboard", "house"},
        {CatalogSection::allBooks, "allBooks", "All Books", "books.vertical"},
        {CatalogSection::onThisDevice, "onThisDevice", "On This Device", "desktopcomputer"},
        {CatalogSection::categories, "categories", "Genres", "square.on.square"},
        {CatalogSection::tags, "tags", "Tags", "tag"},
        {CatalogSection::series, "series", "Series", "square.stack.3d.up"},
        {CatalogSection::authors, "authors", "Authors", "person.2"},
        {CatalogSection::shelves, "shelves", "Shelves", "bookmark"},
        {CatalogSection::magicShelves, "magicShelves", "Magic Shelves", "sparkles"},
        {CatalogSection::account, "account", "Account", "person.crop.circle"},
        {CatalogSection::settings, "settings", "Settings", "gearshape"},
    };
    const auto all = allCases<CatalogSection>();
    // The loop uses one index for both lists, so it must not start when their lengths differ.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.section);
        EXPECT_EQ(rawValue(row.section), QString::fromUtf8(row.raw));
        EXPECT_EQ(fromRawValue<CatalogSection>(QString::fromUtf8(row.raw)), row.section);
        EXPECT_EQ(title(row.section), QString::fromUtf8(row.title));
        EXPECT_EQ(systemImage(row.section), QString::fromUtf8(row.symbol));
    }
}

TEST(CatalogSection, RawValuesMatchExactly)
{
    EXPECT_EQ(fromRawValue<CatalogSection>(QStringLiteral("magicShelves")), CatalogSection::magicShelves);
    // Letter case, a hyphen and a space at either end each prevent a match, and the empty string
    // is no case either. Lookup reports this as an absent value, while JSON decoding of an unknown
    // string fails with a message.
    for (const char *text : {"MagicShelves", "magic-shelves", " magicShelves", "magicShelves ", ""})
        EXPECT_EQ(fromRawValue<CatalogSection>(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(CatalogSection, CodesAsItsRawValueAndRefusesOtherStrings)
{
    EXPECT_EQ(toJson(CatalogSection::allBooks), QJsonValue(QStringLiteral("allBooks")));
    EXPECT_EQ(fromJson<CatalogSection>(parseJson(R"({"s": "shelves"})")["s"]), CatalogSection::shelves);

    const QString unknown = decodeError([] { fromJson<CatalogSection>(parseJson(R"({"s": "Shelves"})")["s"]); });
    // The message names the enum, so a reader of the error can tell which type rejected the
    // string.
    EXPECT_TRUE(unknown.contains(QStringLiteral("CatalogSection"))) << unknown.toStdString();
    EXPECT_FALSE(decodeError([] { fromJson<CatalogSection>(parseJson(R"({"s": 3})")["s"]); }).isEmpty());
    // The key is looked up inside the lambda, so a missing key counts as a failure whether the
    // lookup or the decoding raises it.
    EXPECT_FALSE(decodeError([] { fromJson<CatalogSection>(parseJson(R"({})")["s"]); }).isEmpty());
}

TEST(CatalogSection, HashesSoThatSetsKeepOneEntryPerCase)
{
    QSet<CatalogSection> sections;
    for (const CatalogSection section : allCases<CatalogSection>())
        sections.insert(section);
    // The loop has already added this case, so a second insertion must leave the size as it is.
    sections.insert(CatalogSection::tags);
    // The array's size is unsigned and QSet's is signed; the cast avoids comparing the two.
    EXPECT_EQ(sections.size(), qsizetype(allCases<CatalogSection>().size()));
}

TEST(CatalogSearchKind, CasesInOrderWithTitlesAndPrompts)
{
    struct Row {
        CatalogSearchKind kind;
        const char *raw;
        const char *title;
        const char *prompt;
    };
    // The prompt for books is the bare word Search, while the others name what is searched.
    // Categories again appear as genres in both title and prompt.
    const Row rows[] = {
        {CatalogSearchKind::books, "books", "Books", "Search"},
        {CatalogSearchKind::authors, "authors", "Authors", "Search authors"},
        {CatalogSearchKind::tags, "tags", "Tags", "Search tags"},
        {CatalogSearchKind::categories, "categories", "Genres", "Search genres"},
    };
    const auto all = allCases<CatalogSearchKind>();
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(all[i], row.kind);
        EXPECT_EQ(rawValue(row.kind), QString::fromUtf8(row.raw));
        EXPECT_EQ(fromRawValue<CatalogSearchKind>(QString::fromUtf8(row.raw)), row.kind);
        EXPECT_EQ(title(row.kind), QString::fromUtf8(row.title));
        EXPECT_EQ(prompt(row.kind), QString::fromUtf8(row.prompt));
    }
    // "genres" follows the wording on screen; only "categories" is a raw value.
    EXPECT_EQ(fromRawValue<CatalogSearchKind>(QStringLiteral("genres")), std::nullopt);
}
