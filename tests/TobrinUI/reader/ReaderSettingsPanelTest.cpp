/*
 * Checks the reader's settings panel by clicking its real controls and reading the result in three
 * places: the panel, the ReaderSettings object and the memory store beneath it. A click goes from
 * the panel to the settings and on to the store, and a change made on the settings comes back to
 * the panel. A starting value is put in the store before the settings are built, and the panel is
 * built last.
 */
#include "reader/ReaderSettingsPanel.h"
#include "reader/ReaderSettings.h"

#include "support/PreferenceStore.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// Has to equal the key ReaderSettings reads, or the starting sizes set below would have no effect.
const QString fontScaleKey = u"tobrin.reader.font-scale"_s;

class ReaderSettingsPanelTest : public testing::Test {
protected:
    // Shared with the settings object, so the tests see what it writes.
    std::shared_ptr<MemoryPreferenceStore> m_store = std::make_shared<MemoryPreferenceStore>();
};

TEST_F(ReaderSettingsPanelTest, AtTheSmallestSizeOnlyIncreaseWorks)
{
    // 0.5 is the lowest scale allowed, so the panel starts with Decrease switched off.
    m_store->setDouble(fontScaleKey, 0.5);
    ReaderSettings settings(m_store, ReaderTheme::automatic);
    ReaderSettingsPanel panel(&settings);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(panel.width(), 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    EXPECT_EQ(panel.fontScaleLabel()->text(), u"50%"_s);
    EXPECT_FALSE(panel.decreaseButton()->isEnabled());
    EXPECT_TRUE(panel.increaseButton()->isEnabled());
    EXPECT_EQ(panel.decreaseButton()->accessibleName(), u"Decrease text size"_s);
    EXPECT_EQ(panel.increaseButton()->accessibleName(), u"Increase text size"_s);

    // One step adds 0.1, so 0.5 becomes 0.6 in the settings and the store alike, and Decrease
    // comes back.
    QTest::mouseClick(panel.increaseButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(settings.fontScale(), 0.6);
    EXPECT_DOUBLE_EQ(m_store->doubleValue(fontScaleKey).value_or(0), 0.6);
    EXPECT_EQ(panel.fontScaleLabel()->text(), u"60%"_s);
    EXPECT_TRUE(panel.decreaseButton()->isEnabled());
}

TEST_F(ReaderSettingsPanelTest, ShowsTheSizeAsARoundedPercentage)
{
    // 1.045 tells rounding from cutting: it has to read 105% and not 104%.
    const std::pair<double, QString> cases[] = {
        {1.0, u"100%"_s}, {1.3, u"130%"_s}, {2.0, u"200%"_s}, {1.045, u"105%"_s}, {0.5, u"50%"_s}};
    for (const auto &[scale, text] : cases)
        EXPECT_EQ(ReaderSettingsPanel::percentText(scale), text) << scale;

    // 2.0 is the upper limit, the mirror of the smallest size: Increase is off and Decrease works.
    m_store->setDouble(fontScaleKey, 2.0);
    ReaderSettings settings(m_store, ReaderTheme::automatic);
    ReaderSettingsPanel panel(&settings);
    EXPECT_FALSE(panel.increaseButton()->isEnabled());
    EXPECT_TRUE(panel.decreaseButton()->isEnabled());
}

TEST_F(ReaderSettingsPanelTest, ControlsWriteThroughAndFollowChangesMadeElsewhere)
{
    ReaderSettings settings(m_store, ReaderTheme::automatic);
    ReaderSettingsPanel panel(&settings);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    for (ReaderTheme theme : {ReaderTheme::automatic, ReaderTheme::paper, ReaderTheme::sepia, ReaderTheme::black})
        EXPECT_EQ(panel.themeButton(theme)->accessibleName(), title(theme));
    EXPECT_TRUE(panel.themeButton(ReaderTheme::automatic)->isChecked());

    // The buttons exclude one another, so choosing sepia also releases automatic.
    QTest::mouseClick(panel.themeButton(ReaderTheme::sepia), Qt::LeftButton);
    EXPECT_EQ(settings.theme(), ReaderTheme::sepia);
    EXPECT_EQ(m_store->stringValue(u"tobrin.reader.theme"_s), u"sepia"_s);
    EXPECT_TRUE(panel.themeButton(ReaderTheme::sepia)->isChecked());
    EXPECT_FALSE(panel.themeButton(ReaderTheme::automatic)->isChecked());

    // Button ids are positions in the group: 2 is wide for margins, 0 is compact for line height,
    // and 2 is sans for the typeface. Reordering the buttons would break these checks.
    QTest::mouseClick(panel.marginsGroup()->button(2), Qt::LeftButton);
    EXPECT_EQ(settings.margins(), ReaderMargins::wide);
    QTest::mouseClick(panel.lineHeightGroup()->button(0), Qt::LeftButton);
    EXPECT_EQ(settings.lineHeight(), ReaderLineHeight::compact);
    QTest::mouseClick(panel.typefaceGroup()->button(2), Qt::LeftButton);
    EXPECT_EQ(settings.typeface(), ReaderTypeface::sans);
    EXPECT_EQ(panel.typefaceGroup()->button(2)->accessibleName(), u"Sans"_s);

    // Changes made elsewhere move the selection at once.
    settings.setTheme(ReaderTheme::black);
    settings.setMargins(ReaderMargins::narrow);
    // Publisher styles are not a control of their own here: turning them on moves the typeface
    // from sans to the publisher choice, id 0.
    settings.setPublisherStyles(true);
    settings.setFontScale(1.3);
    // No event loop runs between the setters and these checks, so the panel has to follow the
    // signals directly.
    EXPECT_TRUE(panel.themeButton(ReaderTheme::black)->isChecked());
    EXPECT_FALSE(panel.themeButton(ReaderTheme::sepia)->isChecked());
    EXPECT_EQ(panel.marginsGroup()->checkedId(), 0);
    EXPECT_EQ(panel.typefaceGroup()->checkedId(), 0);
    EXPECT_EQ(panel.fontScaleLabel()->text(), u"130%"_s);
}

} // namespace
} // namespace tobrin
