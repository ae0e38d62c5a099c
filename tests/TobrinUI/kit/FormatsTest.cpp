/*
 * Checks the text made from percentages, numbers, codes and byte counts, mostly by comparing exact
 * strings. Where a locale matters it is passed in, so the results do not depend on the machine's
 * settings. Input that has no sensible text or value is covered too: not-a-number, infinity,
 * negative counts and products that would overflow.
 */
#include "kit/Formats.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tobrin;

namespace {

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

// Halves go up rather than to the even neighbour: 0.425 gives 43% and 0.025 gives 3%. A tiny
// negative loses its minus sign, values above 1 are not capped, and NaN and infinity read as 0%.
TEST(FormatsTest, PercentRoundsHalvesAwayFromZero)
{
    const struct {
        double fraction;
        QString text;
    } cases[] = {
        {0.42, u"42%"_s}, {0.425, u"43%"_s}, {0.025, u"3%"_s},        {0.426, u"43%"_s},   {0.003, u"0%"_s},
        {1.5, u"150%"_s}, {-0.004, u"0%"_s}, {std::nan(""), u"0%"_s}, {INFINITY, u"0%"_s}, {0.0, u"0%"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formats::percent(c.fraction, english), c.text) << c.fraction;
}

// Trailing zeros are dropped, so 2.5 stays 2.5. The double nearest to 1.005 lies just below it,
// yet the result must be 1.01, which plain rounding of the binary value would miss.
TEST(FormatsTest, NumberHasZeroToTwoFractionDigits)
{
    const struct {
        double value;
        QString text;
    } cases[] = {
        {3, u"3"_s},        {2.5, u"2.5"_s}, {1.257, u"1.26"_s}, {1.25, u"1.25"_s},      {1.333, u"1.33"_s},
        {1.005, u"1.01"_s}, {0.004, u"0"_s}, {-2.5, u"-2.5"_s},  {1234.5, u"1,234.5"_s}, {10, u"10"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formats::number(c.value, english), c.text) << c.value;
    EXPECT_EQ(Formats::number(2.5, german), u"2,5"_s);
    EXPECT_EQ(Formats::number(100, german), u"100"_s);
}

// Underscores become spaces, and each word gets a capital and lower case after it, whatever case
// it came in.
TEST(FormatsTest, TitleCasedCode)
{
    EXPECT_EQ(Formats::titleCasedCode(u"READING"_s), u"Reading"_s);
    EXPECT_EQ(Formats::titleCasedCode(u"WANT_TO_READ"_s), u"Want To Read"_s);
    EXPECT_EQ(Formats::titleCasedCode(u"paused_for_now"_s), u"Paused For Now"_s);
    EXPECT_EQ(Formats::titleCasedCode(QString()), QString());
}

TEST(FormatsTest, ByteCountsInDecimalUnits)
{
    EXPECT_EQ(Formats::byteCount(12'300'000, english), u"12.3 MB"_s);
    EXPECT_EQ(Formats::byteCount(1'200, english), u"1.2 kB"_s);
    EXPECT_EQ(Formats::byteCount(950, english), u"950 bytes"_s);
    // A negative count gives empty text, not an error or a signed size.
    EXPECT_TRUE(Formats::byteCount(-1, english).isEmpty());
}

// A kilobyte is 1024 bytes here, although byteCount() writes its units in thousands. The result is
// optional, so 0 is a value and differs from none.
TEST(FormatsTest, KilobytesThatCannotBeABytecountHaveNone)
{
    EXPECT_EQ(Formats::bytesFromKilobytes(2), 2048);
    EXPECT_EQ(Formats::bytesFromKilobytes(0), 0);
    EXPECT_FALSE(Formats::bytesFromKilobytes(-1));
    // The largest qint64 is 2^63 - 1, so this is 2^53 kilobytes, and times 1024 that is 2^63, one
    // too many. The next check is the largest input that still fits.
    EXPECT_FALSE(Formats::bytesFromKilobytes(std::numeric_limits<qint64>::max() / 1024 + 1));
    EXPECT_TRUE(Formats::bytesFromKilobytes(std::numeric_limits<qint64>::max() / 1024));
}

} // namespace
