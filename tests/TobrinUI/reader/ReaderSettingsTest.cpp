/*
 * Checks how reader settings are loaded, changed, saved and turned into the configuration for the
 * page, and how palette colours are read from text. The tests put raw values into a memory store,
 * build ReaderSettings on it and then look at the settings, the store and the change signals.
 * Loading is lenient and leaves odd values in the store, apart from one theme name that is
 * rewritten. Setters correct the value first and then save the corrected one.
 */
#include "reader/ReaderSettings.h"

#include "support/PreferenceStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tobrin {
namespace {

const QString themeKey = QStringLiteral("tobrin.reader.theme");
const QString fontScaleKey = QStringLiteral("tobrin.reader.font-scale");
const QString typefaceKey = QStringLiteral("tobrin.reader.typeface");
// Older Boolean setting, read when no usable typeface is stored. The settings do not write it
// back.
const QString publisherKey = QStringLiteral("tobrin.reader.publisher-styles");

struct LoadCase {
    const char *name;
    // Put into the store as it stands before the settings are built, including values of the wrong
    // kind.
    std::map<QString, PreferenceValue> stored;
    // Text that names no theme, and a value that is not text, give the default passed to the
    // constructor. Names are case-sensitive: "dark" loads as black, "Dark" is unknown.
    ReaderTheme theme;
    // Expected after limiting to 0.5 to 2.0. Numeric text such as "1.2" counts as a number. Text
    // that does not parse, such as "big" or "1,5", reads as 0 and so ends at 0.5. A Boolean or NaN
    // gives 1.0, and infinity ends at 2.0.
    double fontScale;
    // Unknown text falls back to normal, and so does a line height of the wrong kind.
    ReaderMargins margins;
    ReaderLineHeight lineHeight;
    // A known stored typeface wins. Failing that, the older Boolean false gives serif, and true, a
    // missing value or the text "false" gives publisher.
    ReaderTypeface typeface;
    std::map<QString, PreferenceValue> storedAfter; // the whole store after loading
};

TEST(ReaderSettingsTest, LoadsStoredValuesWithFallbacksAndOnlyTheDarkMigration)
{
    using T = ReaderTheme;
    using M = ReaderMargins;
    using L = ReaderLineHeight;
    using F = ReaderTypeface;
    const QString margins = QStringLiteral("tobrin.reader.margins");
    const QString lineHeight = QStringLiteral("tobrin.reader.line-height");
    // In these cases storedAfter equals stored but for "dark", which becomes "black". Loading a
    // scale of 3.0 thus gives 2.0 while the store keeps 3.0.
    const std::vector<LoadCase> cases = {
        {"fresh store", {}, T::sepia, 1.0, M::normal, L::normal, F::publisher, {}},
        {"all set",
         {{themeKey, QStringLiteral("black")},
          {fontScaleKey, 1.3},
          {margins, QStringLiteral("wide")},
          {lineHeight, QStringLiteral("compact")},
          {typefaceKey, QStringLiteral("sans")}},
         T::black,
         1.3,
         M::wide,
         L::compact,
         F::sans,
         {{themeKey, QStringLiteral("black")},
          {fontScaleKey, 1.3},
          {margins, QStringLiteral("wide")},
          {lineHeight, QStringLiteral("compact")},
          {typefaceKey, QStringLiteral("sans")}}},
        {"dark migrates",
         {{themeKey, QStringLiteral("dark")}},
         T::black,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{themeKey, QStringLiteral("black")}}},
        {"Dark is unknown",
         {{themeKey, QStringLiteral("Dark")}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{themeKey, QStringLiteral("Dark")}}},
        {"theme of another kind",
         {{themeKey, true}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{themeKey, true}}},
        {"scale too large, kept in store",
         {{fontScaleKey, 3.0}},
         T::sepia,
         2.0,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, 3.0}}},
        {"scale too small",
         {{fontScaleKey, 0.1}},
         T::sepia,
         0.5,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, 0.1}}},
        {"scale as integer",
         {{fontScaleKey, qint64(2)}},
         T::sepia,
         2.0,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, qint64(2)}}},
        {"scale as Boolean",
         {{fontScaleKey, true}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, true}}},
        {"scale as text",
         {{fontScaleKey, QStringLiteral("1.2")}},
         T::sepia,
         1.2,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, QStringLiteral("1.2")}}},
        {"scale as other text reads 0",
         {{fontScaleKey, QStringLiteral("big")}},
         T::sepia,
         0.5,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, QStringLiteral("big")}}},
        {"scale NaN",
         {{fontScaleKey, std::numeric_limits<double>::quiet_NaN()}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, std::numeric_limits<double>::quiet_NaN()}}},
        {"scale text with a decimal comma reads 0",
         {{fontScaleKey, QStringLiteral("1,5")}},
         T::sepia,
         0.5,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, QStringLiteral("1,5")}}},
        {"scale infinite",
         {{fontScaleKey, std::numeric_limits<double>::infinity()}},
         T::sepia,
         2.0,
         M::normal,
         L::normal,
         F::publisher,
         {{fontScaleKey, std::numeric_limits<double>::infinity()}}},
        {"unknown margins and spacing",
         {{margins, QStringLiteral("huge")}, {lineHeight, qint64(3)}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{margins, QStringLiteral("huge")}, {lineHeight, qint64(3)}}},
        {"legacy false gives serif",
         {{publisherKey, false}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::serif,
         {{publisherKey, false}}},
        {"legacy true gives publisher",
         {{publisherKey, true}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{publisherKey, true}}},
        {"legacy text gives publisher",
         {{publisherKey, QStringLiteral("false")}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{publisherKey, QStringLiteral("false")}}},
        {"bad typeface falls to legacy",
         {{typefaceKey, QStringLiteral("mono")}, {publisherKey, false}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::serif,
         {{typefaceKey, QStringLiteral("mono")}, {publisherKey, false}}},
        {"typeface wins over legacy",
         {{typefaceKey, QStringLiteral("publisher")}, {publisherKey, false}},
         T::sepia,
         1.0,
         M::normal,
         L::normal,
         F::publisher,
         {{typefaceKey, QStringLiteral("publisher")}, {publisherKey, false}}},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<MemoryPreferenceStore>();
        for (const auto &[key, value] : c.stored)
            store->setValue(key, value);
        // The object is const and no setter is called, so a difference in the store can come from
        // loading alone. Sepia as the default makes a fallback easy to tell from the black that
        // the migration gives.
        const ReaderSettings settings(store, ReaderTheme::sepia);
        EXPECT_EQ(settings.theme(), c.theme);
        EXPECT_DOUBLE_EQ(settings.fontScale(), c.fontScale);
        EXPECT_EQ(settings.margins(), c.margins);
        EXPECT_EQ(settings.lineHeight(), c.lineHeight);
        EXPECT_EQ(settings.typeface(), c.typeface);
        // The count catches keys that loading added, and the loop below catches those it removed
        // or changed.
        EXPECT_EQ(store->keys().size(), qsizetype(c.storedAfter.size()));
        for (const auto &[key, value] : c.storedAfter) {
            const auto stored = store->value(key);
            // Has to stop the test here, because the checks below dereference the stored value.
            ASSERT_TRUE(stored.has_value()) << key.toStdString();
            // NaN is not equal to itself, so the plain comparison would fail on a value that was
            // kept correctly.
            if (const auto *d = std::get_if<double>(&value); d && std::isnan(*d))
                EXPECT_TRUE(std::isnan(std::get<double>(*stored)));
            else
                EXPECT_EQ(*stored, value) << key.toStdString();
        }
    }
}

TEST(ReaderSettingsTest, FontStepsSnapToTenthsClampAndAlwaysWrite)
{
    struct Step {
        double from;
        bool up;
        double to;
    };
    // A step rounds to the nearest tenth first and then moves by 0.1. From 1.05 the start is 1.1,
    // so up gives 1.2 and down gives 1.0; from 1.04 it is 1.0, so up gives 1.1. The limit comes
    // last: 1.96 becomes 2.0, then 2.1, and is held at 2.0.
    const Step steps[] = {{1.04, true, 1.1}, {1.06, true, 1.2}, {1.05, true, 1.2}, {1.05, false, 1.0}, {1.0, true, 1.1},
                          {1.0, false, 0.9}, {2.0, true, 2.0},  {0.5, false, 0.5}, {1.96, true, 2.0}};
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << step.from << (step.up ? " up" : " down"));
        auto store = std::make_shared<MemoryPreferenceStore>();
        store->setDouble(fontScaleKey, step.from);
        ReaderSettings settings(store, ReaderTheme::automatic);
        // Created after the settings have loaded, so it counts the step alone.
        QSignalSpy changes(&settings, &ReaderSettings::fontScaleChanged);
        step.up ? settings.increaseFontScale() : settings.decreaseFontScale();
        EXPECT_DOUBLE_EQ(settings.fontScale(), step.to);
        // -1 is outside the allowed range, so a missing key cannot pass for a result.
        EXPECT_DOUBLE_EQ(store->doubleValue(fontScaleKey).value_or(-1), step.to);
        // Holds at the limits too: a step up from 2.0 stays at 2.0 and still sends one signal.
        EXPECT_EQ(changes.size(), 1);
    }
}

TEST(ReaderSettingsTest, AssignmentsWriteThroughWithOneChangeEach)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    ReaderSettings settings(store, ReaderTheme::automatic);
    QSignalSpy scale(&settings, &ReaderSettings::fontScaleChanged);
    QSignalSpy typeface(&settings, &ReaderSettings::typefaceChanged);
    QSignalSpy theme(&settings, &ReaderSettings::themeChanged);

    // The limited value is what gets saved, unlike on loading, where an oversized value stays in
    // the store.
    settings.setFontScale(2.5);
    EXPECT_DOUBLE_EQ(settings.fontScale(), 2.0);
    EXPECT_EQ(store->doubleValue(fontScaleKey), 2.0);
    EXPECT_EQ(scale.size(), 1);
    EXPECT_FALSE(settings.canIncreaseFontScale());
    EXPECT_TRUE(settings.canDecreaseFontScale());

    // NaN has no place in the range and becomes 1.0, while minus infinity is limited to 0.5. With
    // the 2.5 above that makes three assignments and three signals.
    settings.setFontScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(store->doubleValue(fontScaleKey), 1.0);
    settings.setFontScale(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(store->doubleValue(fontScaleKey), 0.5);
    EXPECT_EQ(scale.size(), 3);

    settings.setTypeface(ReaderTypeface::sans);
    // Turning publisher styles off selects serif even when sans was chosen before, so it does not
    // keep an existing choice. The flag has no storage of its own: it is saved through the
    // typeface key.
    settings.setPublisherStyles(false);
    EXPECT_EQ(settings.typeface(), ReaderTypeface::serif);
    EXPECT_EQ(store->stringValue(typefaceKey), QStringLiteral("serif"));
    EXPECT_FALSE(settings.publisherStyles());
    settings.setPublisherStyles(true);
    EXPECT_EQ(settings.typeface(), ReaderTypeface::publisher);
    EXPECT_EQ(typeface.size(), 3);

    // The key is removed first, so its return shows that setting an unchanged theme really writes.
    // It sends a signal as well.
    store->remove(themeKey);
    settings.setTheme(ReaderTheme::automatic); // unchanged, written all the same
    EXPECT_EQ(store->stringValue(themeKey), QStringLiteral("automatic"));
    EXPECT_EQ(theme.size(), 1);
    // Neither of the publisher style changes above may bring the older key back.
    EXPECT_FALSE(store->contains(publisherKey));
}

TEST(ReaderSettingsTest, ConfigurationHasTheSevenKeysOfTheResolvedTheme)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    ReaderSettings settings(store, ReaderTheme::automatic);
    settings.setMargins(ReaderMargins::wide);
    settings.setLineHeight(ReaderLineHeight::relaxed);
    settings.setTypeface(ReaderTypeface::sans);

    // The argument says whether the surroundings are dark, and the automatic theme follows it.
    // Comparing whole maps fails on a missing or an extra key, so a new setting for the page has
    // to be added here too.
    const QVariantMap dark = settings.jsConfiguration(true);
    EXPECT_EQ(dark,
              (QVariantMap{{QStringLiteral("page"), QStringLiteral("#000000")},
                           {QStringLiteral("ink"), QStringLiteral("#d8d8d8")},
                           {QStringLiteral("fontScale"), 1.0},
                           {QStringLiteral("lineHeight"), 1.9},
                           {QStringLiteral("margin"), 56.0},
                           {QStringLiteral("publisherStyles"), false},
                           {QStringLiteral("typeface"), QStringLiteral("sans")}}));
    // The same settings object answers for light without being changed, as the resolved colours
    // depend on the argument.
    const QVariantMap light = settings.jsConfiguration(false);
    EXPECT_EQ(light.value(QStringLiteral("page")), QStringLiteral("#f5f3ef"));
    EXPECT_EQ(light.value(QStringLiteral("ink")), QStringLiteral("#2a2724"));

    // A fixed theme ignores the argument and gives the same page colour both times.
    settings.setTheme(ReaderTheme::sepia);
    EXPECT_EQ(settings.jsConfiguration(true).value(QStringLiteral("page")), QStringLiteral("#f3ead8"));
    EXPECT_EQ(settings.jsConfiguration(false).value(QStringLiteral("page")), QStringLiteral("#f3ead8"));
}

// Surrounding blanks and one leading # are dropped, then hexadecimal digits are read up to the
// first other character. "#abc" is the number 0xabc, not a short form, so it gives 0, 10, 188.
// "#12zz" stops at 0x12, and the second # in "##abc" stops at once, giving black.
TEST(ReaderPaletteTest, ReadsTheLowTwentyFourBitsOfAHexadecimalText)
{
    struct Case {
        QString text;
        QColor color;
    };
    // The longest text has 20 digits and overflows 64 bits. It has to stop at the largest number,
    // whose low 24 bits are white; simply dropping the high digits would leave ffff00.
    const Case cases[] = {
        {QStringLiteral("  #F5F3EF\n"), QColor(0xf5, 0xf3, 0xef)},
        {QStringLiteral("f5f3ef"), QColor(0xf5, 0xf3, 0xef)},
        {QStringLiteral("#abc"), QColor(0, 10, 188)},
        {QStringLiteral("#ff2a2724"), QColor(0x2a, 0x27, 0x24)},
        {QStringLiteral("##abc"), QColor(0, 0, 0)},
        {QString(), QColor(0, 0, 0)},
        {QStringLiteral("#12zz"), QColor(0, 0, 0x12)},
        {QStringLiteral("#ffffffffffffffffff00"), QColor(255, 255, 255)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QColor color = ReaderPalette::color(c.text);
        // QColor equality also compares the colour model, so this asserts plain RGB too.
        EXPECT_EQ(color, c.color);
        // The leading ff of "#ff2a2724" is thrown away and not taken as alpha, so the colours stay
        // opaque.
        EXPECT_EQ(color.alpha(), 255);
    }
}

} // namespace
} // namespace tobrin
