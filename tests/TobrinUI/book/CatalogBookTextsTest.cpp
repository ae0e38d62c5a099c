// The book page's head texts: series line, page reached, Read title, the toolbar title's
// hysteresis.

#include "book/CatalogBookTexts.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

class CatalogBookTextsTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(CatalogBookTextsTest, thePageReachedIsHeldToTheBookBeforeItBecomesWhole)
{
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double progress;
        std::optional<qint64> pages;
        const char *text;
    } cases[] = {
        {50, 300, "Page 150 of 300"},
        {0.1, 300, "Page 1 of 300"}, // under one page: the first
        {100, 300, "Page 300 of 300"},
        {150, 300, "Page 300 of 300"}, // past the end: the last
        {1e300, 300, "Page 300 of 300"},
        {infinity, 300, "Page 1 of 300"},  // not a number: as no progress
        {33.5, 1500, "Page 503 of 1,500"}, // 502.5 pages: halves go up
        {33.46, 1500, "Page 502 of 1,500"},
        // Page p of N as a reader reports it, p ÷ N in per cent: the same page, not one less.
        {100.0 / 3.0, 3, "Page 1 of 3"},
        {200.0 / 3.0, 3, "Page 2 of 3"},
        {29.0 / 400.0 * 100.0, 400, "Page 29 of 400"},
        // … and as a server keeps it, to two decimals: 42.86 and 61.54 are a hair past 3 and 8.
        {42.86, 7, "Page 3 of 7"},
        {61.54, 13, "Page 8 of 13"},
        {50, std::nullopt, "In progress"},
        {50, 0, "In progress"},
        {50, -4, "In progress"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_EQ(CatalogBookTexts::pageText(c.progress, c.pages), QString::fromUtf8(c.text));
    }
}

TEST_F(CatalogBookTextsTest, theSeriesLineCarriesTheNumberWithAtMostTwoDigits)
{
    const struct {
        std::optional<double> number;
        const char *text;
    } cases[] = {
        {2.5, "Tides · Book 2.5"},    {1, "Tides · Book 1"},   {1.25, "Tides · Book 1.25"},
        {1.333, "Tides · Book 1.33"}, {std::nullopt, "Tides"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CatalogBookTexts::seriesLabel(u"Tides"_s, c.number), QString::fromUtf8(c.text));
}

TEST_F(CatalogBookTextsTest, theReadTitleFollowsProgressStatusAndDevice)
{
    const struct {
        std::optional<double> progress;
        std::optional<QString> status;
        bool onDevice;
        const char *title;
    } cases[] = {
        {100, u"READ"_s, true, "Read"},
        {100, u"READ"_s, false, "Download and Read"},
        {0, u"READING"_s, false, "Continue Reading"},
        {std::nullopt, u"Re-reading"_s, true, "Continue Reading"},
        {42, u"UNREAD"_s, false, "Continue Reading"},
        {std::nullopt, std::nullopt, true, "Read"},
    };
    for (const auto &c : cases) {
        BookSummary book;
        book.readProgress = c.progress;
        book.readStatus = c.status;
        EXPECT_EQ(CatalogBookTexts::readTitle(ShownProgress::listed(book), c.onDevice), QString::fromUtf8(c.title))
            << c.status.value_or(u"-"_s).toStdString();
    }
}

TEST_F(CatalogBookTextsTest, theToolbarTitleShowsPast80AndHidesOnlyWithin56)
{
    // Scrolling down, then back up: each step starts from the state the one before left.
    const struct {
        double heroTop;
        bool shown;
    } steps[] = {{0, false}, {-70, false}, {-81, true}, {-60, true}, {-56, false}, {-80, false}, {-55, false}};
    bool shown = false;
    for (const auto &step : steps) {
        shown = CatalogBookTexts::chromeTitleShown(shown, step.heroTop);
        EXPECT_EQ(shown, step.shown) << step.heroTop;
    }
}

} // namespace
} // namespace tobrin
