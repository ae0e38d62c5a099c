// The connection button and its popover, the active-filter bar and the arrange button, over a
// store with a scripted server.

#include "TobrinUI/store/StoreTesting.h"

#include "browse/CatalogActiveFilterBar.h"
#include "browse/CatalogArrangeButton.h"
#include "browse/CatalogConnectionButton.h"
#include "browse/CatalogNativeMenu.h"
#include "kit/CatalogWindowContext.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

// The using-declarations make these two CatalogStoreState setters public, so a test can plant
// libraries or a last update time directly instead of arranging a server load that would produce
// them.
class ControlsStore final : public test::TestableStore {
public:
    using CatalogStoreState::setLastCatalogUpdate;
    using CatalogStoreState::setLibraries;
    using TestableStore::TestableStore;
};

// The tests steer the store from two sides: through its own setters, and through the shared
// preferences and clock it was built with. A change made on `preferences` is therefore a change
// the store and the controls over it must notice.
class CatalogControlsTest : public test::StoreTest {
protected:
    CatalogControlsTest()
    {
        // The order matters: the session goes into the repository, and the repository and
        // preferences go into the store, so each must exist before the next line copies its
        // pointer.
        session = std::make_shared<VellacorSession>(service, tokens, accounts, test::testAccount(), clock);
        repository = std::make_shared<CatalogRepository>(service, session, nullptr, clock, bookCache);
        preferences = std::make_shared<DisplayPreferences>(defaults);
        store = std::make_unique<ControlsStore>(repository, bookCache, accounts, test::testAccount(), preferences,
                                                nullptr, history, clock);
    }

    // The popover of a connection button shown in `window`, opened by a click.
    CatalogConnectionPopover *openPopover(QWidget &window)
    {
        // The window owns the button through Qt's parent relation, and the popover's parent is the
        // button. Both die with the window, so the returned pointer is good only while the
        // caller's window lives.
        auto *button = new CatalogConnectionButton(*store, &window);
        window.show();
        // A window that is never exposed gives null, which callers must check with an ASSERT
        // before they dereference the result.
        if (!QTest::qWaitForWindowExposed(&window))
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        return button->popover();
    }

    // The bar's chips once its rebuild has run.
    QStringList shownChips(CatalogActiveFilterBar &bar)
    {
        // The bar rebuilds from the event loop, so reading the ids straight after a store change
        // would still give the previous chips.
        QCoreApplication::processEvents();
        return bar.chipIDs();
    }

    // Gives the remove buttons from left to right, so that index n here belongs to the n-th id of
    // shownChips().
    QList<QToolButton *> removeButtons(QWidget &bar)
    {
        QList<QToolButton *> buttons;
        // isHidden() tells a widget's own state and ignores its ancestors. That lets this work on
        // a bar whose window was never shown, where isVisible() would be false throughout, but it
        // also means the chip around the button has to be tested separately.
        for (QToolButton *button : bar.findChildren<QToolButton *>(u"removeFilterChipButton"_s)) {
            if (!button->isHidden() && !button->parentWidget()->isHidden())
                buttons.append(button);
        }
        // findChildren() follows the object tree, not the layout. A button's own x is relative to
        // its chip, so both positions are mapped into the bar before they are compared.
        std::sort(buttons.begin(), buttons.end(), [&](QToolButton *a, QToolButton *b) {
            return a->mapTo(&bar, QPoint()).x() < b->mapTo(&bar, QPoint()).x();
        });
        return buttons;
    }

    // Being a member of the derived fixture, the store is destroyed before whatever the base
    // fixture holds.
    std::unique_ptr<ControlsStore> store;
};

// Needs no fixture, because the label is worked out from the status string alone.
TEST(CatalogActiveFilterBarLabels, NamesReadStatusesAsReadersSayThem)
{
    // Only the exact value "READ" becomes "Finished"; "Read" falls under the general rule. That
    // rule splits at underscores, capitalises each word and lowers the rest, so "partially_read"
    // gives "Partially Read", and a part that is a digit stays as it is.
    const std::pair<QString, QString> cases[] = {
        {u"READING"_s, u"Reading"_s},
        {u"UNREAD"_s, u"Unread"_s},
        {u"READ"_s, u"Finished"_s},
        {u"WONT_READ"_s, u"Wont Read"_s},
        {u"partially_read"_s, u"Partially Read"_s},
        {u"Read"_s, u"Read"_s},
        {u"ON_HOLD_2"_s, u"On Hold 2"_s},
    };
    for (const auto &[status, label] : cases)
        EXPECT_EQ(CatalogActiveFilterBar::readStatusLabel(status), label) << status.toStdString();
}

TEST_F(CatalogControlsTest, ChipsFollowTheAppliedFiltersInTheirOrder)
{
    // The name carries a tag and an ampersand on purpose: the library chip finds it by id 3, and
    // the checks below need it to come through unchanged.
    store->setLibraries({LibrarySummary{.id = 3, .name = u"<b>Comics</b> & more"_s}});
    // The same word is both a genre and a tag, so the two chips have equal labels and can be told
    // apart by id alone.
    store->setFilters(BookFilters({u"READ"_s, u"IN_PROGRESS"_s}, {}, 3, {u"Fantasy"_s}, {u"Fantasy"_s}));
    // setFilters() replaces the whole set, so the file types are added to a copy of the current
    // filters, which keeps the statuses, library, genre and tag.
    BookFilters withTypes = store->filters();
    withTypes.fileTypes = {u"epub"_s, u"pdf"_s};
    store->setFilters(withTypes);
    // The field's text is left unset here: the applied search alone is enough to produce the
    // search chip.
    store->setAppliedSearch(u"dune"_s);

    const std::vector<FilterChip> chips = CatalogActiveFilterBar::chips(*store);
    QStringList ids;
    QStringList labels;
    for (const FilterChip &chip : chips) {
        ids << chip.id;
        labels << chip.label;
    }
    // Chips come grouped as statuses, file types, genres, tags, library and search, and within a
    // group in the order of the filter's list. Kinds that can hold several values put the value in
    // the id; library and search have one chip at most and use a fixed id.
    EXPECT_EQ(ids,
              QStringList({u"status-READ"_s, u"status-IN_PROGRESS"_s, u"type-epub"_s, u"type-pdf"_s, u"genre-Fantasy"_s,
                           u"tag-Fantasy"_s, u"library"_s, u"search"_s}));
    // Each kind has its own label form: statuses go through readStatusLabel(), file types are
    // upper-cased, genres and tags stay as they are, and the search stands in curly quotes.
    EXPECT_EQ(labels,
              QStringList({u"Finished"_s, u"In Progress"_s, u"EPUB"_s, u"PDF"_s, u"Fantasy"_s, u"Fantasy"_s,
                           u"<b>Comics</b> & more"_s, u"\u201Cdune\u201D"_s}));

    // Shown as typed, never as markup, each with a remove button named after it.
    QWidget window;
    CatalogActiveFilterBar bar(*store, &window);
    EXPECT_EQ(shownChips(bar), ids);
    QStringList shownLabels;
    // These labels come in object-tree order, so the test asks only whether the name is among
    // them, not where.
    for (QLabel *label : bar.findChildren<QLabel *>(u"filterChipLabel"_s)) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        shownLabels << label->text();
    }
    EXPECT_TRUE(shownLabels.contains(u"<b>Comics</b> & more"_s));
    // Position 6 is the library, the seventh of the eight ids checked above. The ASSERT on the
    // size keeps at(6) within range.
    const QList<QToolButton *> removes = removeButtons(bar);
    ASSERT_EQ(removes.size(), 8);
    EXPECT_EQ(removes.at(6)->accessibleName(), u"Remove <b>Comics</b> & more"_s);
}

TEST_F(CatalogControlsTest, TheBarShowsOnlyWithChipsAndClearAllOnlyFromTwo)
{
    QWidget window;
    CatalogActiveFilterBar bar(*store, &window);
    auto *clearAll = bar.findChild<QPushButton *>(u"clearAllFiltersButton"_s);
    ASSERT_NE(clearAll, nullptr);
    // A child of a window not yet shown does not count as hidden in itself, so this holds only
    // because the bar hides itself while it has no chips.
    EXPECT_TRUE(bar.isHidden());

    // One tag makes one chip, which is below the two that "clear all" needs.
    store->setFilters(BookFilters({}, {}, std::nullopt, {}, {u"space"_s}));
    EXPECT_EQ(shownChips(bar), QStringList{u"tag-space"_s});
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(clearAll->isHidden());

    store->setAppliedSearch(u"x"_s);
    EXPECT_EQ(shownChips(bar), QStringList({u"tag-space"_s, u"search"_s}));
    EXPECT_FALSE(clearAll->isHidden());

    // Both calls are needed: the filters and the applied search are separate state, and either one
    // left set would keep a chip and the bar on screen.
    store->setFilters({});
    store->setAppliedSearch({});
    EXPECT_TRUE(shownChips(bar).isEmpty());
    EXPECT_TRUE(bar.isHidden());
}

TEST_F(CatalogControlsTest, RemovingChipsChangesTheFiltersAsTheyAreWhenTheRemovalRuns)
{
    // This makes five chips: the status, tags a and b, the library and the search. The library is
    // therefore at index 3, which the checks below rely on.
    store->setFilters(BookFilters({u"READ"_s}, {}, 99, {}, {u"a"_s, u"b"_s}));
    store->setSearchText(u"dune"_s);
    store->setAppliedSearch(u"dune"_s);
    QWidget window;
    CatalogActiveFilterBar bar(*store, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(shownChips(bar).size(), 5);

    // A library that is not among the loaded ones is still named, and still removable.
    const std::vector<FilterChip> chips = CatalogActiveFilterBar::chips(*store);
    EXPECT_EQ(chips.at(3).label, u"Library"_s);

    // The library chip was made before the tags changed; removing it keeps the new tags.
    store->setFilters(BookFilters({u"READ"_s}, {}, 99, {}, {u"a"_s}));
    // clear() returns a task that reads the filters when it runs. Had the chip kept the filters
    // from the time it was made, running it now would bring tag b back.
    test::runTask(chips.at(3).clear());
    EXPECT_EQ(store->filters(), BookFilters({u"READ"_s}, {}, std::nullopt, {}, {u"a"_s}));

    // The search chip empties the field's text and the applied search.
    ASSERT_EQ(shownChips(bar), QStringList({u"status-READ"_s, u"tag-a"_s, u"search"_s}));
    // With tag b and the library gone, the search is the third chip, index 2. The click only
    // starts the removal, so its effect is waited for.
    QTest::mouseClick(removeButtons(bar).at(2), Qt::LeftButton);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->appliedSearch().isEmpty(); }));
    EXPECT_TRUE(store->searchText().isEmpty());

    // Reached by Tab and pressed with the keyboard.
    ASSERT_EQ(shownChips(bar), QStringList({u"status-READ"_s, u"tag-a"_s}));
    // Fetched again because the bar has been rebuilt since the search chip went; buttons taken
    // before a rebuild should not be reused.
    QList<QToolButton *> removes = removeButtons(bar);
    removes.at(0)->setFocus();
    // Focus takes effect only once the window is active, which can come after setFocus() returns.
    // Without the wait the Tab key might start from nowhere.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return removes.at(0)->hasFocus(); }));
    QTest::keyClick(removes.at(0), Qt::Key_Tab);
    ASSERT_TRUE(removes.at(1)->hasFocus());
    QTest::keyClick(removes.at(1), Qt::Key_Space);
    // The second button belongs to tag a, so Space must empty the tags and leave the read status
    // alone.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->filters().tags.isEmpty(); }));
    EXPECT_EQ(store->filters().readStatuses, QStringList{u"READ"_s});
}

TEST_F(CatalogControlsTest, ClearAllResetsSearchAndFilters)
{
    // A status, a file type and the search below make three chips, enough for "clear all" to be on
    // show.
    store->setFilters(BookFilters({u"READ"_s}, {u"epub"_s}, std::nullopt, {}, {}));
    store->setSearchText(u"dune"_s);
    store->setAppliedSearch(u"dune"_s);
    QWidget window;
    CatalogActiveFilterBar bar(*store, &window);
    window.show();
    ASSERT_EQ(shownChips(bar).size(), 3);
    QTest::mouseClick(bar.findChild<QPushButton *>(u"clearAllFiltersButton"_s), Qt::LeftButton);
    // The wait covers filters and applied search together, so it does not depend on which of the
    // two is reset first.
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->filters().isEmpty() && store->appliedSearch().isEmpty(); }));
    EXPECT_TRUE(shownChips(bar).isEmpty());
}

TEST_F(CatalogControlsTest, TheConnectionButtonShowsWorkingOfflineConnectedOrUnreachable)
{
    // Each row pairs the offline setting and a connection state with the symbol and name the
    // button must show.
    struct Case {
        const char *name;
        bool workOffline;
        ConnectionState state;
        QString symbol;
        QString accessibleName;
    };
    // The setting outranks the state, as the last two rows show. Without it, an answer of any kind
    // counts as connected, even a 502, and a check in progress keeps the connected look.
    const Case cases[] = {
        {"connected", false, ConnectionState::connected(), u"checkmark.circle"_s, u"Connected"_s},
        {"checking", false, ConnectionState::checking(), u"checkmark.circle"_s, u"Connected"_s},
        {"offline", false, ConnectionState::offline(), u"xmark.circle"_s, u"Server unreachable"_s},
        {"a server error is the server's answer", false, ConnectionState::serverError(502), u"checkmark.circle"_s,
         u"Connected"_s},
        {"a keychain failure is this computer's", false, ConnectionState::localFailure(u"Keychain error 7"_s),
         u"exclamationmark.triangle.fill"_s, u"Problem on this device"_s},
        {"working offline while connected", true, ConnectionState::connected(), u"pause.circle"_s,
         u"Working offline"_s},
        {"working offline while unreachable", true, ConnectionState::offline(), u"pause.circle"_s,
         u"Working offline"_s},
    };
    // One button lives through all the rows, so each row also tests the change from the row
    // before. Nothing turns the event loop in between: the button must answer for the new state at
    // once.
    CatalogConnectionButton button(*store);
    QColor green;
    QColor orange;
    QColor secondary;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        preferences->setWorkOffline(c.workOffline);
        store->setConnectionState(c.state);
        EXPECT_EQ(button.symbolName(), c.symbol);
        EXPECT_EQ(button.accessibleName(), c.accessibleName);
        EXPECT_EQ(button.accessibleDescription(), store->connectionDetailLine());
        // The tooltip is rich text, so the detail line appears in it in escaped form, while the
        // accessible description above holds it plain.
        EXPECT_TRUE(button.toolTip().contains(store->connectionDetailLine().toHtmlEscaped()));
        // The failure row must show the cause itself. It then leaves the loop body, since the
        // assignment below would otherwise file its colour under `secondary`.
        if (c.symbol == u"exclamationmark.triangle.fill"_s) {
            EXPECT_TRUE(button.accessibleDescription().contains(u"Keychain error 7"_s));
            continue;
        }
        (c.symbol == u"checkmark.circle"_s   ? green
             : c.symbol == u"xmark.circle"_s ? orange
                                             : secondary) = button.symbolColor();
    }
    // Rows with the same symbol overwrite the same variable, so these compare one colour per
    // symbol. The tests ask for distinct colours of roughly the right hue, not for exact values.
    EXPECT_NE(green, orange);
    EXPECT_NE(green, secondary);
    EXPECT_NE(orange, secondary);
    EXPECT_GT(green.green(), green.red());
    EXPECT_GT(orange.red(), orange.blue());
}

TEST_F(CatalogControlsTest, ThePopoversSwitchesGoThroughTheStore)
{
    store->setConnectionState(ConnectionState::connected());
    QWidget window;
    CatalogConnectionPopover *shown = openPopover(window);
    ASSERT_NE(shown, nullptr);
    CatalogConnectionPopover &popover = *shown;
    // openPopover() returns only the popover; the button is recovered as its parent, so that its
    // symbol can be checked after a click.
    auto *button = qobject_cast<CatalogConnectionButton *>(popover.parentWidget());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(popover.width(), 320);
    EXPECT_EQ(popover.findChild<QLabel *>(u"connectionServerValue"_s)->text(), u"books.example.org"_s);
    EXPECT_EQ(popover.findChild<QLabel *>(u"connectionStatusValue"_s)->text(), store->connectionDetailLine());
    auto *offline = popover.findChild<QCheckBox *>(u"workOfflineToggle"_s);
    auto *autoSwitch = popover.findChild<QCheckBox *>(u"autoSwitchToggle"_s);
    auto *footer = popover.findChild<QLabel *>(u"connectionFooter"_s);
    auto *check = popover.findChild<QPushButton *>(u"checkConnectionButton"_s);
    // These are the values with nothing saved yet: working offline is off and switching
    // automatically is on. The first click on each box therefore turns the one on and the other
    // off.
    EXPECT_FALSE(offline->isChecked());
    EXPECT_TRUE(autoSwitch->isChecked());
    EXPECT_EQ(footer->text(), u"When the server can\u2019t be reached, switch to books on this device."_s);
    EXPECT_TRUE(check->isEnabled());

    // The store saves the setting and announces the change as a whole; the popover writes nothing.
    QSignalSpy storeChanges(store.get(), &CatalogStore::storeChanged);
    offline->click();
    EXPECT_TRUE(preferences->workOffline());
    // The setting must reach the saved defaults, not just the preferences object in memory.
    EXPECT_EQ(defaults->boolValue(DisplayPreferences::workOfflineKey()), true);
    // One click moves the setting, the footer, the check button and the symbol, yet the store may
    // signal only once. The spy keeps counting, so the later clicks expect 2 and 3.
    EXPECT_EQ(storeChanges.size(), 1);
    EXPECT_EQ(footer->text(), u"Tobrin will stop reaching for the server until you turn this off."_s);
    // While working offline there is nothing to check; the button comes back when the switch is
    // turned off again below.
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(button->symbolName(), u"pause.circle"_s);

    autoSwitch->click();
    EXPECT_FALSE(preferences->autoSwitchToOnDevice());
    EXPECT_EQ(storeChanges.size(), 2);

    offline->click();
    EXPECT_FALSE(preferences->workOffline());
    EXPECT_EQ(storeChanges.size(), 3);
    EXPECT_TRUE(check->isEnabled());

    // A change made elsewhere shows in the open popover.
    preferences->setAutoSwitchToOnDevice(true);
    EXPECT_TRUE(autoSwitch->isChecked());
}

// The popover shows each of its texts whole, in the usual and a larger font: the toggles widen
// it rather than be cut at its edge, and a status that wraps (working offline; connected since
// the last sync) gets the height of all its lines, when the popover opens and when the status
// changes while it is open.
TEST_F(CatalogControlsTest, ThePopoverShowsEachOfItsTextsWhole)
{
    store->setConnectionState(ConnectionState::connected());
    // 754 seconds is a little over twelve and a half minutes, so the connected status has a past
    // sync to tell about.
    store->setLastCatalogUpdate(clock->now() - 754);
    // Two things are checked for each text: that its widget has the size it needs, and that the
    // widget lies inside the popover. Either could hold while the other fails. Labels that do not
    // wrap are skipped.
    const auto expectWhole = [](CatalogConnectionPopover &popover) {
        for (auto *toggle : popover.findChildren<QCheckBox *>()) {
            SCOPED_TRACE(toggle->text().toStdString());
            EXPECT_GE(toggle->width(), toggle->sizeHint().width());
            EXPECT_TRUE(popover.rect().contains(QRect(toggle->mapTo(&popover, QPoint()), toggle->size())));
        }
        for (auto *label : popover.findChildren<QLabel *>()) {
            if (!label->wordWrap())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            // heightForWidth() at the label's actual width gives the height of all its wrapped
            // lines; a smaller height would cut the last ones.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_TRUE(popover.rect().contains(QRect(label->mapTo(&popover, QPoint()), label->size())));
        }
    };
    // The application's font, as a desktop sets it: a popover is a window of its own and takes
    // no font from the window it opens over.
    const QFont usualFont = QApplication::font();
    // The font belongs to the whole application, so it must be put back on every way out,
    // including the early return of a failed ASSERT, or later tests would run with the larger one.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(usualFont); });
    for (const qreal scale : {1.0, 1.6}) {
        SCOPED_TRACE(scale);
        // Each round starts from the saved font rather than the current one, so the scales do not
        // multiply.
        QFont font = usualFont;
        font.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(font);
        // A new window each round means a new button and popover, built under the font just set.
        QWidget window;
        preferences->setWorkOffline(true);
        CatalogConnectionPopover *shown = openPopover(window);
        ASSERT_NE(shown, nullptr);
        CatalogConnectionPopover &popover = *shown;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        EXPECT_GE(popover.width(), 320);
        auto *status = popover.findChild<QLabel *>(u"connectionStatusValue"_s);
        // In the larger font the status is longer than the toggles, whose width the popover
        // takes: it needs more than one line.
        if (scale > 1) {
            // This guards the premise of the larger round. With a font height of 20 the limit is
            // 30: one line stays under it and two lines pass it. If the status fitted on one line,
            // the wrapping would go untested.
            ASSERT_GT(status->heightForWidth(status->width()), status->fontMetrics().height() * 3 / 2)
                << status->text().toStdString();
        }
        expectWhole(popover);

        auto *offline = popover.findChild<QCheckBox *>(u"workOfflineToggle"_s);
        // Two clicks go from working offline to connected and back, so each status text is
        // measured as a change in an open popover. The events are processed first so that the
        // layout can settle.
        for (int round = 0; round < 2; ++round) {
            offline->click();
            QCoreApplication::processEvents();
            expectWhole(popover);
        }
        popover.close();
    }
    preferences->setWorkOffline(false);
}

TEST_F(CatalogControlsTest, CheckConnectionRefreshesOnlyWhileOnlineWhenItRuns)
{
    store->setConnectionState(ConnectionState::connected());
    QWidget window;
    auto *button = new CatalogConnectionButton(*store, &window);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(button->popover(), nullptr);
    auto *check = button->popover()->findChild<QPushButton *>(u"checkConnectionButton"_s);
    // A refresh starts by renewing the covers' load generation.
    const qint64 generation = store->coverLoadGeneration();
    check->click();
    // The generation is read right after the click, so the refresh must renew it before it waits
    // for anything.
    EXPECT_EQ(store->coverLoadGeneration(), generation + 1);

    // Pressed, but the setting changed before the press was acted on: nothing is refreshed.
    QMetaObject::invokeMethod(check, &QPushButton::click, Qt::QueuedConnection);
    preferences->setWorkOffline(true);
    // The expected result is that nothing happens, which leaves no condition to wait for, so the
    // test gives the queued click a fixed time.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(store->coverLoadGeneration(), generation + 1);
}

TEST_F(CatalogControlsTest, TheArrangeButtonHoldsTheViewMenuOfItsMode)
{
    CatalogWindowContext context;
    // Separators are written as a dash, so the comparison covers the grouping of the items as well
    // as their names.
    const auto titles = [](QMenu *menu) {
        QStringList shown;
        for (QAction *action : menu->actions())
            shown << (action->isSeparator() ? u"—"_s : action->text());
        return shown;
    };
    const auto actionNamed = [](QMenu *menu, const QString &text) -> QAction * {
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    };

    CatalogArrangeButton index(*store, context, CatalogArrangeMode::index);
    EXPECT_EQ(index.mode(), CatalogArrangeMode::index);
    // The tool button opens the very menu that menu() returns, so triggering its actions below
    // stands for choosing them on screen.
    EXPECT_EQ(index.button()->menu(), index.menu());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the list into macro arguments at its commas.
    EXPECT_EQ(titles(index.menu()),
              (QStringList{u"Grid"_s, u"List"_s, u"—"_s, u"Increase Cover Size"_s, u"Decrease Cover Size"_s,
                           u"Reset Cover Size"_s, u"—"_s, u"Refresh"_s}));
    EXPECT_EQ(index.button()->accessibleName(), u"View"_s);

    // The items act on the store: "List" switches every screen's view mode, "Refresh" reloads.
    actionNamed(index.menu(), u"List"_s)->trigger();
    EXPECT_EQ(store->displayPreferences().viewMode(), CatalogViewMode::list);
    const qint64 generation = store->coverLoadGeneration();
    actionNamed(index.menu(), u"Refresh"_s)->trigger();
    // As with the connection check, a refresh shows as one step of the cover load generation.
    EXPECT_EQ(store->coverLoadGeneration(), generation + 1);

    // The collection form carries no "Refresh": that screen has the shell's command.
    CatalogArrangeButton collection(*store, context, CatalogArrangeMode::collection);
    EXPECT_FALSE(titles(collection.menu()).contains(u"Refresh"_s));
}

} // namespace
} // namespace tobrin
