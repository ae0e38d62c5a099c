// The settings screen over the production store and a fake server on 127.0.0.1.

#include "BookScreenTesting.h"

#include "book/CatalogSettingsForms.h"
#include "book/CatalogSettingsView.h"
#include "book/CatalogStorageReport.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogSegmentedControl.h"
#include "store/DisplayPreferences.h"
#include "support/WaitFor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

class CatalogSettingsViewTest : public test::BookScreenTest {
protected:
    static CatalogSettingsAccountForm &accountTab(CatalogSettingsView &view)
    {
        view.selectTab(CatalogSettingsTab::account);
        return view.accountForm();
    }
    static QString footerText(CatalogSettingsAccountForm &form)
    {
        QLabel *footer = form.findChild<QLabel *>(u"paneGroupFooter"_s);
        return footer ? footer->text() : QString();
    }
    // Whether the row holding `control` is shown.
    static bool rowShown(QWidget *control) { return control && control->parentWidget()->isVisible(); }
};

// The settings window keeps its size; the view in it yields to a screen smaller than that, where
// its forms scroll (tests/TobrinUI/shell/CatalogWindowFitTest.cpp).
TEST_F(CatalogSettingsViewTest, inTheSettingsWindowItStartsAt520By460AndElsewhereItFillsItsPlace)
{
    auto store = makeStore();
    CatalogSettingsView embedded(*store, true);
    EXPECT_EQ(embedded.size(), QSize(520, 460));
    EXPECT_LT(embedded.minimumSizeHint().height(), 460);
    EXPECT_EQ(embedded.windowTitle(), u"Settings"_s);

    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *inCatalogue = new CatalogSettingsView(*store, false);
    layout->addWidget(inCatalogue);
    column.resize(900, 700);
    showExposed(column);
    EXPECT_EQ(inCatalogue->size(), QSize(900, 700));
}

TEST_F(CatalogSettingsViewTest, startsOnGeneralAndCtrlTabStepsThroughTheTabsBothWays)
{
    auto store = makeStore();
    CatalogSettingsView view(*store, true);
    showExposed(view);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_EQ(view.selectedTab(), CatalogSettingsTab::general);
    auto *tabs = child<CatalogSegmentedControl>(view, u"settingsTabs"_s);
    tabs->segment(0)->setFocus();
    auto *stack = view.findChild<QStackedWidget *>();
    EXPECT_EQ(stack->currentWidget()->objectName(), u"generalSettingsForm"_s);

    const QString forward[] = {u"librarySettingsForm"_s, u"deviceSettingsForm"_s, u"accountSettingsForm"_s,
                               u"generalSettingsForm"_s};
    for (const QString &expected : forward) {
        QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(stack->currentWidget()->objectName(), expected);
    }
    QTest::keyClick(&view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.selectedTab(), CatalogSettingsTab::account);

    // A click on a segment picks its tab; the tab control shows the tab.
    click(tabs->segment(2));
    EXPECT_EQ(view.selectedTab(), CatalogSettingsTab::device);
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(tabs->segment(2)->text(), u"Device"_s);
}

TEST_F(CatalogSettingsViewTest, tabsHaveTheirRawValuesAndTitles)
{
    const std::tuple<CatalogSettingsTab, const char *, QString> cases[] = {
        {CatalogSettingsTab::general, "general", u"General"_s},
        {CatalogSettingsTab::library, "library", u"Library"_s},
        {CatalogSettingsTab::device, "device", u"Device"_s},
        {CatalogSettingsTab::account, "account", u"Account"_s},
    };
    for (const auto &[tab, raw, name] : cases) {
        EXPECT_EQ(rawValue(tab), QString::fromLatin1(raw));
        EXPECT_EQ(fromRawValue<CatalogSettingsTab>(QString::fromLatin1(raw)), tab);
        EXPECT_EQ(title(tab), name);
    }
    EXPECT_EQ(fromRawValue<CatalogSettingsTab>(u"General"_s), std::nullopt);
    EXPECT_EQ(fromRawValue<CatalogSettingsTab>(u""_s), std::nullopt);
}

TEST_F(CatalogSettingsViewTest, autoSyncOffAndOnAgainFromAskEndsInAutoThroughTheStore)
{
    auto store = makeStore();
    signIn(*store);
    store->displayPreferences().setProgressSyncMode(ProgressSyncMode::ask);
    CatalogSettingsView view(*store, true);
    showExposed(view);
    CatalogSettingsAccountForm &form = accountTab(view);
    auto *autoSync = child<QCheckBox>(form, u"autoSyncToggle"_s);
    auto *behavior = child<QComboBox>(form, u"syncBehaviorPicker"_s);
    auto *lastCheck = child<QLabel>(form, u"lastProgressCheck"_s);
    EXPECT_TRUE(autoSync->isChecked());
    EXPECT_EQ(behavior->currentText(), u"Ask"_s);
    EXPECT_EQ(footerText(form), u"You’ll be asked when another device is further along."_s);
    EXPECT_EQ(lastCheck->text(), u"Never"_s);
    EXPECT_TRUE(rowShown(lastCheck));

    click(autoSync);
    ASSERT_TRUE(
        tobrin::test::waitFor([&] { return store->displayPreferences().progressSyncMode() == ProgressSyncMode::off; }));
    EXPECT_FALSE(autoSync->isChecked());
    EXPECT_FALSE(rowShown(behavior));
    EXPECT_FALSE(rowShown(lastCheck));
    EXPECT_EQ(footerText(form), u"Reading position stays on this device."_s);
    EXPECT_FALSE(store->progressSyncEnabled()) << "the store, not the preference alone, took the change";

    click(autoSync);
    ASSERT_TRUE(tobrin::test::waitFor(
        [&] { return store->displayPreferences().progressSyncMode() == ProgressSyncMode::jump; }));
    EXPECT_TRUE(autoSync->isChecked());
    EXPECT_TRUE(rowShown(behavior));
    EXPECT_EQ(behavior->currentText(), u"Auto"_s);
    EXPECT_EQ(footerText(form), u"Books open at the latest Vellacor position."_s);
    EXPECT_TRUE(store->progressSyncEnabled());
}

TEST_F(CatalogSettingsViewTest, theAutoSyncToggleAsksForTheRightMode)
{
    using M = ProgressSyncMode;
    const std::tuple<M, bool, M> cases[] = {
        {M::off, true, M::jump}, {M::ask, true, M::ask},   {M::jump, true, M::jump},
        {M::ask, false, M::off}, {M::jump, false, M::off}, {M::off, false, M::off},
    };
    for (const auto &[current, on, target] : cases)
        EXPECT_EQ(CatalogSettingsAccountForm::autoSyncTarget(current, on), target)
            << rawValue(current).toStdString() << " " << on;
    EXPECT_EQ(CatalogSettingsAccountForm::lastProgressCheck(std::nullopt, 1000), u"Never"_s);
    EXPECT_EQ(CatalogSettingsAccountForm::lastProgressCheck(1000 - 300, 1000), u"5m"_s);
}

TEST_F(CatalogSettingsViewTest, theServerRowShowsTheHostOrElseTheWholeAddress)
{
    const std::pair<QString, QString> cases[] = {
        {u"https://books.example.org:8443/library"_s, u"books.example.org"_s},
        {u"http://127.0.0.1:8080"_s, u"127.0.0.1"_s},
        {u"https://ann:secret@books.example.org/"_s, u"books.example.org"_s},
        {u"vellacor:my-library"_s, u"vellacor:my-library"_s},
    };
    for (const auto &[address, shown] : cases)
        EXPECT_EQ(CatalogSettingsAccountForm::serverText(QUrl(address)), shown) << address.toStdString();
}

TEST_F(CatalogSettingsViewTest, signedInTheAccountSectionSignsOutWithoutAQuestion)
{
    server.options().username = u"<i>ann</i> & co"_s;
    auto store = makeStore();
    signIn(*store);
    CatalogSettingsView view(*store, true);
    showExposed(view);
    CatalogSettingsAccountForm &form = accountTab(view);
    EXPECT_EQ(child<CatalogElidedLabel>(form, u"settingsServer"_s)->fullText(), u"127.0.0.1"_s);
    auto *username = child<QLabel>(form, u"settingsUsername"_s);
    EXPECT_EQ(username->text(), u"<i>ann</i> & co"_s);
    EXPECT_EQ(username->textFormat(), Qt::PlainText);

    click(child<QPushButton>(form, u"settingsSignOutButton"_s));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return !store->account().has_value(); }, 10000));
    EXPECT_EQ(form.findChild<QWidget *>(u"accountGroup"_s), nullptr);
    EXPECT_NE(form.findChild<QCheckBox *>(u"autoSyncToggle"_s), nullptr) << "the sync section stays";
}

TEST_F(CatalogSettingsViewTest, signedOutTheAccountTabHasOnlyTheSyncSection)
{
    auto store = makeStore();
    store->displayPreferences().setProgressSyncMode(ProgressSyncMode::jump);
    CatalogSettingsView view(*store, true);
    showExposed(view);
    CatalogSettingsAccountForm &form = accountTab(view);
    EXPECT_EQ(form.findChild<QWidget *>(u"accountGroup"_s), nullptr);
    EXPECT_EQ(form.findChildren<CatalogPaneGroup *>().size(), 1);
    EXPECT_EQ(child<QLabel>(form, u"lastProgressCheck"_s)->text(), u"Never"_s);
}

TEST_F(CatalogSettingsViewTest, generalAndLibraryControlsWriteTheirPreferencesAndFollowThem)
{
    auto store = makeStore();
    DisplayPreferences &preferences = store->displayPreferences();
    CatalogSettingsView view(*store, true);
    showExposed(view);

    auto *appearance = child<CatalogSegmentedControl>(view, u"appearancePicker"_s);
    click(appearance->segment(2));
    EXPECT_EQ(preferences.appearance(), CatalogAppearance::dark);
    preferences.setAppearance(CatalogAppearance::light);
    EXPECT_EQ(appearance->currentIndex(), 1);

    view.selectTab(CatalogSettingsTab::library);
    auto *viewMode = child<CatalogSegmentedControl>(view, u"defaultViewPicker"_s);
    click(viewMode->segment(1));
    EXPECT_EQ(preferences.viewMode(), CatalogViewMode::list);

    auto *coverSize = child<QComboBox>(view, u"coverSizePicker"_s);
    EXPECT_EQ(coverSize->currentText(), u"Compact"_s);
    coverSize->setFocus();
    QTest::keyClick(coverSize, Qt::Key_Down);
    EXPECT_EQ(preferences.coverDensity(), CoverDensity::dense);
    EXPECT_EQ(preferences.coverWidth(), 120.0);
    preferences.setCoverDensity(CoverDensity::comfortable);
    EXPECT_EQ(coverSize->currentText(), u"Comfortable"_s);

    for (const auto &[name, read] :
         {std::pair{u"prefetchCoversToggle"_s, &DisplayPreferences::prefetchCovers},
          std::pair{u"hideUnavailableToggle"_s, &DisplayPreferences::hideUnavailableBooks}}) {
        SCOPED_TRACE(name.toStdString());
        auto *box = child<QCheckBox>(view, name);
        const bool before = (preferences.*read)();
        EXPECT_EQ(box->isChecked(), before);
        click(box);
        EXPECT_EQ((preferences.*read)(), !before);
    }
}

TEST_F(CatalogSettingsViewTest, everyControlIsNamedAndReachableWithTab)
{
    auto store = makeStore();
    signIn(*store);
    CatalogSettingsView view(*store, true);
    for (QWidget *control : view.findChildren<QWidget *>()) {
        if (!qobject_cast<QAbstractButton *>(control) && !qobject_cast<QComboBox *>(control))
            continue;
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->accessibleName().isEmpty());
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
    }
}

} // namespace
} // namespace tobrin
