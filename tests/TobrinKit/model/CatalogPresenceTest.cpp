/*
 * Pins the words and symbol names shown for CatalogPresence and CatalogLinkVisual, and the raw
 * value by which a CatalogPresence is stored. A presence has two display texts, title and
 * chromeTitle, that differ from each other and from the raw value, so each is checked on its own.
 * CatalogSection is needed only for one comparison with its case of the same name.
 */
#include "model/CatalogPresence.h"
#include "model/CatalogLinkVisual.h"
#include "model/CatalogSection.h"

#include "RecordJsonTesting.h"

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

TEST(CatalogPresence, CasesWithTitlesToolbarTitlesAndSymbols)
{
    EXPECT_EQ(allCases<CatalogPresence>(), (std::array{CatalogPresence::everything, CatalogPresence::onThisDevice}));

    EXPECT_EQ(rawValue(CatalogPresence::everything), QStringLiteral("everything"));
    EXPECT_EQ(title(CatalogPresence::everything), QStringLiteral("Everything"));
    EXPECT_EQ(chromeTitle(CatalogPresence::everything), QStringLiteral("All Books"));
    EXPECT_EQ(systemImage(CatalogPresence::everything), QStringLiteral("asterisk"));

    EXPECT_EQ(rawValue(CatalogPresence::onThisDevice), QStringLiteral("onThisDevice"));
    EXPECT_EQ(title(CatalogPresence::onThisDevice), QStringLiteral("This Computer"));
    EXPECT_EQ(chromeTitle(CatalogPresence::onThisDevice), QStringLiteral("On Device"));
    EXPECT_EQ(systemImage(CatalogPresence::onThisDevice), QStringLiteral("desktopcomputer"));

    // The sidebar section of the same name has its own title.
    EXPECT_EQ(title(CatalogSection::onThisDevice), QStringLiteral("On This Device"));
}

TEST(CatalogPresence, DecodesTheRawValueButNotATitle)
{
    EXPECT_EQ(fromJson<CatalogPresence>(parseJson(R"({"p": "onThisDevice"})")["p"]), CatalogPresence::onThisDevice);
    // The refused text is the chromeTitle of the very case decoded above, so display wording can
    // change without affecting stored values.
    EXPECT_FALSE(decodeError([] { fromJson<CatalogPresence>(parseJson(R"({"p": "On Device"})")["p"]); }).isEmpty());
}

TEST(CatalogLinkVisual, SymbolsAndAccessibilityLabels)
{
    struct Row {
        CatalogLinkVisual visual;
        const char *symbol;
        const char *label;
    };
    // Offline and manual stay distinct in symbol and label: an unreachable server must not read as
    // a choice to work offline.
    const Row rows[] = {
        {CatalogLinkVisual::online, "checkmark.circle", "Connected"},
        {CatalogLinkVisual::offline, "xmark.circle", "Server unreachable"},
        {CatalogLinkVisual::manual, "pause.circle", "Working offline"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(systemImage(row.visual), QString::fromUtf8(row.symbol));
        EXPECT_EQ(accessibilityLabel(row.visual), QString::fromUtf8(row.label));
    }
}
