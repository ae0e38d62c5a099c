/*
 * Pins down how DisplayPreferences reads a preference store when it is constructed and what its
 * setters write back. The reading tests fill a MemoryPreferenceStore first, build the preferences
 * over it and compare both the getters and the keys left in the store. The setter tests keep one
 * object alive and watch its signals as well. Construction may repair the cover width, but it
 * leaves the progress sync keys as they were.
 */
#include "store/DisplayPreferences.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrin;

namespace {

using P = DisplayPreferences;

// The values must be in the store before DisplayPreferences is built over it, because these tests
// check what the constructor reads.
std::shared_ptr<MemoryPreferenceStore> storeWith(std::initializer_list<std::pair<QString, PreferenceValue>> values)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    for (const auto &[key, value] : values)
        store->setValue(key, value);
    return store;
}

} // namespace

// Defaults are answered by the getters without being stored, apart from the cover width and the
// version of the cover defaults. A new default that is written on construction would add a key and
// fail the list comparison.
TEST(DisplayPreferences, anEmptyStoreGivesTheDefaultsAndKeepsOnlyTheWidthAndVersion)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    const P preferences(store);
    EXPECT_EQ(preferences.viewMode(), CatalogViewMode::grid);
    EXPECT_EQ(preferences.coverWidth(), 150.0);
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::compact);
    EXPECT_TRUE(preferences.prefetchCovers());
    EXPECT_EQ(preferences.presence(), CatalogPresence::everything);
    EXPECT_TRUE(preferences.progressSyncEnabled());
    EXPECT_EQ(preferences.progressSyncMode(), ProgressSyncMode::jump);
    EXPECT_EQ(preferences.appearance(), CatalogAppearance::system);
    EXPECT_FALSE(preferences.workOffline());
    EXPECT_TRUE(preferences.autoSwitchToOnDevice());
    EXPECT_TRUE(preferences.hideUnavailableBooks());

    // Sorted so that the comparison does not hang on the store's own order; the expected list has
    // to be in sorted order too.
    QStringList keys = store->keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{P::coverDefaultsVersionKey(), P::coverKey()}));
    EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(150.0));
    EXPECT_EQ(store->value(P::coverDefaultsVersionKey()), PreferenceValue(qint64(2)));
}

// Numbers outside the range go to the nearer limit, so 300 becomes 220 and 50 becomes 110.
// Anything that is not a finite number gives the lower limit: the text 180 is not parsed, and
// infinity gives 110 rather than 220. The integer 180 is accepted, and 175.5 is not rounded.
TEST(DisplayPreferences, storedWidthsStartWithinTheLimitsAndAreWrittenBack)
{
    struct Case {
        PreferenceValue stored;
        double expected;
    };
    const Case cases[] = {
        {300.0, 220},
        {50.0, 110},
        {QStringLiteral("abc"), 110},
        {QStringLiteral("180"), 110},
        {std::numeric_limits<double>::quiet_NaN(), 110},
        {std::numeric_limits<double>::infinity(), 110},
        {qint64(180), 180},
        {110.0, 110},
        {220.0, 220},
        {175.5, 175.5},
    };
    for (const Case &c : cases) {
        auto store = storeWith({{P::coverKey(), c.stored}});
        const P preferences(store);
        EXPECT_EQ(preferences.coverWidth(), c.expected);
        // The corrected width replaces the stored one, and always as a double, so the integer 180
        // comes back as 180.0.
        EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(c.expected));
    }
}

// The three flags that default to true are turned off only by a stored boolean false; the text
// false or the number 0 leaves them on. Work offline converts instead: non-zero numbers such as
// 2.5 and the texts true, YES and 1 count as on, while no and 0 count as off.
TEST(DisplayPreferences, flagsMustBeStoredBooleansWhileWorkOfflineConvertsOlderForms)
{
    struct Case {
        PreferenceValue stored;
        bool mustBeBoolean; // prefetch, automatic switch, hide unavailable
        bool converted;     // work offline
    };
    const Case cases[] = {
        {false, false, false},
        {true, true, true},
        {QStringLiteral("false"), true, false},
        {QStringLiteral("true"), true, true},
        {QStringLiteral("YES"), true, true},
        {QStringLiteral("1"), true, true},
        {QStringLiteral("no"), true, false},
        {qint64(0), true, false},
        {qint64(3), true, true},
        {2.5, true, true},
        {0.0, true, false},
    };
    for (const Case &c : cases) {
        // One stored value goes under all four keys, so each row shows both ways of reading it
        // side by side.
        const P preferences(storeWith({{P::prefetchKey(), c.stored},
                                       {P::autoSwitchToOnDeviceKey(), c.stored},
                                       {P::hideUnavailableKey(), c.stored},
                                       {P::workOfflineKey(), c.stored}}));
        EXPECT_EQ(preferences.prefetchCovers(), c.mustBeBoolean);
        EXPECT_EQ(preferences.autoSwitchToOnDevice(), c.mustBeBoolean);
        EXPECT_EQ(preferences.hideUnavailableBooks(), c.mustBeBoolean);
        EXPECT_EQ(preferences.workOffline(), c.converted);
    }
}

// A mode counts only if its text matches exactly. Jump with a capital is passed over, so with the
// older flag true the result is ask, and with no flag it is the default jump. The older flag is
// converted like work offline, so the text yes also gives ask. Enabled follows from the mode and
// is false only for off.
TEST(DisplayPreferences, theModeWinsThenTheOlderFlagThenJumpAndNothingIsRewritten)
{
    struct Case {
        std::optional<PreferenceValue> mode;
        std::optional<PreferenceValue> older;
        ProgressSyncMode expectedMode;
        bool expectedEnabled;
    };
    const Case cases[] = {
        {QStringLiteral("ask"), false, ProgressSyncMode::ask, true},
        {QStringLiteral("off"), true, ProgressSyncMode::off, false},
        {QStringLiteral("jump"), std::nullopt, ProgressSyncMode::jump, true},
        {QStringLiteral("Jump"), std::nullopt, ProgressSyncMode::jump, true},
        {QStringLiteral("Jump"), true, ProgressSyncMode::ask, true},
        {QStringLiteral(" off"), false, ProgressSyncMode::off, false},
        {qint64(1), QStringLiteral("yes"), ProgressSyncMode::ask, true},
        {std::nullopt, true, ProgressSyncMode::ask, true},
        {std::nullopt, false, ProgressSyncMode::off, false},
        {std::nullopt, std::nullopt, ProgressSyncMode::jump, true},
    };
    for (const Case &c : cases) {
        auto store = std::make_shared<MemoryPreferenceStore>();
        // An absent value leaves its key out altogether, which is a different case from storing
        // false.
        if (c.mode)
            store->setValue(P::progressSyncModeKey(), *c.mode);
        if (c.older)
            store->setValue(P::progressSyncKey(), *c.older);
        const P preferences(store);
        EXPECT_EQ(preferences.progressSyncMode(), c.expectedMode);
        EXPECT_EQ(preferences.progressSyncEnabled(), c.expectedEnabled);
        // Both sides are optionals, so a row without a mode also proves that construction did not
        // add the key. An unusable text such as Jump stays stored as it was.
        EXPECT_EQ(store->value(P::progressSyncModeKey()), c.mode);
        EXPECT_EQ(store->value(P::progressSyncKey()), c.older);
    }
}

// Dark with a capital is not a known value, so the appearance falls back to system.
TEST(DisplayPreferences, textSettingsAcceptOnlyTheirExactRawValues)
{
    const P preferences(storeWith({{P::presenceKey(), QStringLiteral("onThisDevice")},
                                   {P::viewKey(), QStringLiteral("list")},
                                   {P::appearanceKey(), QStringLiteral("Dark")},
                                   {P::densityKey(), QStringLiteral("dense")},
                                   {P::coverKey(), 180.0}}));
    EXPECT_EQ(preferences.presence(), CatalogPresence::onThisDevice);
    EXPECT_EQ(preferences.viewMode(), CatalogViewMode::list);
    EXPECT_EQ(preferences.appearance(), CatalogAppearance::system);
    // A stored density does not override a stored width.
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::dense);
    EXPECT_EQ(preferences.coverWidth(), 180.0);
    EXPECT_EQ(title(ProgressSyncMode::jump), QStringLiteral("Auto"));
}

// Setters write and signal without comparing with the old value first. The test removes a key
// before a call that changes nothing, so finding the key again can only come from that call's
// write.
TEST(DisplayPreferences, settersWriteAndSignalAlsoAtTheLimitsAndForEqualValues)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    P preferences(store);
    QSignalSpy widths(&preferences, &P::coverWidthChanged);
    QSignalSpy densities(&preferences, &P::coverDensityChanged);

    preferences.setCoverDensity(CoverDensity::dense);
    EXPECT_EQ(preferences.coverWidth(), 120.0);
    // One step is 10, from the 120 that dense sets to 130. The density stays dense although the
    // width no longer matches it.
    preferences.increaseCoverWidth();
    EXPECT_EQ(preferences.coverWidth(), 130.0);
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::dense);
    EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(130.0));

    preferences.setCoverWidth(220);
    // Removing the key does not touch the width held by the object, so the next increase still
    // starts from 220 and is stopped at the limit.
    store->remove(P::coverKey());
    widths.clear();
    preferences.increaseCoverWidth();
    EXPECT_EQ(preferences.coverWidth(), 220.0);
    EXPECT_EQ(widths.count(), 1);
    EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(220.0));

    preferences.setCoverWidth(110);
    store->remove(P::coverKey());
    widths.clear();
    preferences.decreaseCoverWidth();
    EXPECT_EQ(widths.count(), 1);
    EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(110.0));

    // Density and width are both moved off their defaults, in this order because setting the
    // density also sets the width. The reset then has to restore each of them.
    preferences.setCoverDensity(CoverDensity::dense);
    preferences.setCoverWidth(200);
    densities.clear();
    preferences.resetCoverWidth();
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::compact);
    EXPECT_EQ(preferences.coverWidth(), 150.0);
    EXPECT_EQ(densities.count(), 1);
    EXPECT_EQ(store->value(P::densityKey()), PreferenceValue(QStringLiteral("compact")));
    EXPECT_EQ(store->value(P::coverKey()), PreferenceValue(150.0));

    QSignalSpy offline(&preferences, &P::workOfflineChanged);
    store->remove(P::workOfflineKey());
    // False is already the current value, as nothing was stored at construction, yet the call
    // still signals and writes.
    preferences.setWorkOffline(false);
    EXPECT_EQ(offline.count(), 1);
    EXPECT_EQ(store->value(P::workOfflineKey()), PreferenceValue(false));
}

// Each mode change also stores the older flag, false for off and true for jump. The mode key still
// matters: by the reading rules above, a true flag alone would come back as ask, not jump.
TEST(DisplayPreferences, theModeCarriesItsOnOffMirror)
{
    auto store = std::make_shared<MemoryPreferenceStore>();
    P preferences(store);
    QSignalSpy enabled(&preferences, &P::progressSyncEnabledChanged);

    preferences.setProgressSyncMode(ProgressSyncMode::off);
    EXPECT_FALSE(preferences.progressSyncEnabled());
    EXPECT_EQ(store->value(P::progressSyncModeKey()), PreferenceValue(QStringLiteral("off")));
    EXPECT_EQ(store->value(P::progressSyncKey()), PreferenceValue(false));

    preferences.setProgressSyncMode(ProgressSyncMode::jump);
    EXPECT_TRUE(preferences.progressSyncEnabled());
    EXPECT_EQ(store->value(P::progressSyncModeKey()), PreferenceValue(QStringLiteral("jump")));
    EXPECT_EQ(store->value(P::progressSyncKey()), PreferenceValue(true));
    // One signal for each of the two calls, so writing the mode and its mirror together does not
    // signal twice.
    EXPECT_EQ(enabled.count(), 2);
}
