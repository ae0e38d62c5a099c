/*
 * Builds the General, Library and Account forms and ties their controls to the display preferences
 * and the store. Data runs in a loop: a user's action writes a preference or starts a store task,
 * and the change signal that follows sets the control from the stored value. The Qt boxes are
 * wired to signals sent for user input only, so refreshing them does not write again. Constructors
 * end by running their refresh once, because the change signals report later changes, not the
 * values already there. The account group is not refreshed but deleted and built anew when the
 * account changes.
 */
#include "book/CatalogSettingsForms.h"

#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogPaneRow.h"
#include "kit/CatalogSegmentedControl.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "store/CatalogStore.h"
#include "store/DisplayPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>

#include <array>

namespace tobrin {

namespace {

// The box has no text of its own, so the accessible name is what a screen reader announces for it.
QCheckBox *toggle(const QString &name, const QString &objectName)
{
    auto *box = new QCheckBox;
    box->setObjectName(objectName);
    box->setAccessibleName(name);
    return box;
}

// Turns a preference into a position in its control. This holds only while the enumerators count
// up from 0 in the order in which the control lists its items; reordering either side alone
// selects the wrong item.
template<typename Enum>
int indexOf(Enum value)
{
    return int(value);
}

} // namespace

// --- General -----------------------------------------------------------------------------

CatalogGeneralSettingsForm::CatalogGeneralSettingsForm(DisplayPreferences &preferences, QWidget *parent)
    : CatalogSettingsFormPage(parent)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("generalSettingsForm"));
    auto *group = new CatalogPaneGroup(QString(), QString(), widget());
    m_appearance = new CatalogSegmentedControl(
        QStringLiteral("Appearance"), {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
    m_appearance->setObjectName(QStringLiteral("appearancePicker"));
    group->addRow(row(QStringLiteral("Appearance"), m_appearance, false));
    addGroup(group);

    // Maps the picked position back to a value, in the order of the titles above: position 2,
    // "Dark", gives dark. The lambda takes its own copy, since it runs long after this constructor
    // has returned.
    const std::array appearances{CatalogAppearance::system, CatalogAppearance::light, CatalogAppearance::dark};
    connect(m_appearance, &CatalogSegmentedControl::activated, this,
            [this, appearances](int index) { m_preferences.setAppearance(appearances[std::size_t(index)]); });
    // The way back from preference to control, used both for later changes and for the first
    // display.
    const auto show = [this] { m_appearance->setCurrentIndex(indexOf(m_preferences.appearance())); };
    connect(&m_preferences, &DisplayPreferences::appearanceChanged, this, show);
    show();
}

// --- Library -----------------------------------------------------------------------------

CatalogLibrarySettingsForm::CatalogLibrarySettingsForm(DisplayPreferences &preferences, QWidget *parent)
    : CatalogSettingsFormPage(parent)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("librarySettingsForm"));
    auto *group = new CatalogPaneGroup(QString(), QString(), widget());

    m_viewMode =
        new CatalogSegmentedControl(QStringLiteral("Default View"), {QStringLiteral("Grid"), QStringLiteral("List")});
    m_viewMode->setObjectName(QStringLiteral("defaultViewPicker"));
    group->addRow(row(QStringLiteral("Default View"), m_viewMode));
    connect(m_viewMode, &CatalogSegmentedControl::activated, this, [this](int index) {
        m_preferences.setViewMode(index == 0 ? CatalogViewMode::grid : CatalogViewMode::list);
    });

    m_coverSize = new QComboBox;
    m_coverSize->setObjectName(QStringLiteral("coverSizePicker"));
    m_coverSize->setAccessibleName(QStringLiteral("Cover Size"));
    m_coverSize->addItems({QStringLiteral("Comfortable"), QStringLiteral("Compact"), QStringLiteral("Dense")});
    group->addRow(row(QStringLiteral("Cover Size"), m_coverSize));
    // QComboBox sends activated when the user picks an item, even the one already shown, and not
    // when update() sets the index. The position is therefore within the three items added above,
    // and the array must keep their order.
    connect(m_coverSize, &QComboBox::activated, this, [this](int index) {
        const std::array densities{CoverDensity::comfortable, CoverDensity::compact, CoverDensity::dense};
        m_preferences.setCoverDensity(densities[std::size_t(index)]);
    });

    m_prefetch = toggle(QStringLiteral("Prefetch Covers"), QStringLiteral("prefetchCoversToggle"));
    group->addRow(row(QStringLiteral("Prefetch Covers"), m_prefetch));
    // Wired to clicked, not toggled: toggled would also fire from setChecked() in update() and
    // write the preference back while it is being shown.
    connect(m_prefetch, &QCheckBox::clicked, this, [this](bool on) { m_preferences.setPrefetchCovers(on); });

    m_hideUnavailable = toggle(QStringLiteral("Hide Unavailable Books"), QStringLiteral("hideUnavailableToggle"));
    group->addRow(row(QStringLiteral("Hide Unavailable Books"), m_hideUnavailable, false));
    connect(m_hideUnavailable, &QCheckBox::clicked, this,
            [this](bool on) { m_preferences.setHideUnavailableBooks(on); });
    addGroup(group);

    // One slot serves the four signals; looping over them like this needs them all to have the
    // same signature.
    for (auto signal : {&DisplayPreferences::viewModeChanged, &DisplayPreferences::coverDensityChanged,
                        &DisplayPreferences::prefetchCoversChanged, &DisplayPreferences::hideUnavailableBooksChanged})
        connect(&m_preferences, signal, this, &CatalogLibrarySettingsForm::update);
    update();
}

// Sets all four controls whichever preference changed, so it needs no argument and can serve as
// the first fill too. Within this class the name hides QWidget::update(); a repaint has to be
// asked for with the qualified name.
void CatalogLibrarySettingsForm::update()
{
    m_viewMode->setCurrentIndex(indexOf(m_preferences.viewMode()));
    // Holds back the combo box's own index signals until the function returns.
    const QSignalBlocker blocker(m_coverSize);
    m_coverSize->setCurrentIndex(indexOf(m_preferences.coverDensity()));
    m_prefetch->setChecked(m_preferences.prefetchCovers());
    m_hideUnavailable->setChecked(m_preferences.hideUnavailableBooks());
}

// --- Account -----------------------------------------------------------------------------

CatalogSettingsAccountForm::CatalogSettingsAccountForm(CatalogStore &store, QWidget *parent)
    : CatalogSettingsFormPage(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("accountSettingsForm"));
    DisplayPreferences &preferences = m_store.displayPreferences();

    // The footer given here is only the starting text; updateSync() replaces it whenever the mode
    // changes.
    m_syncGroup = new CatalogPaneGroup(QString(), footer(preferences.progressSyncMode()), widget());
    m_autoSync = toggle(QStringLiteral("Auto-Sync"), QStringLiteral("autoSyncToggle"));
    m_syncGroup->addRow(row(QStringLiteral("Auto-Sync"), m_autoSync));
    connect(m_autoSync, &QCheckBox::clicked, this, [this](bool on) {
        // Qt has already flipped the box when clicked arrives. With the mode off, a click gives on
        // = true and the target jump; updateSync() then unchecks the box again, and
        // progressSyncModeChanged checks it once the preference really is jump. If the store
        // leaves the mode alone, the box is already right.
        const ProgressSyncMode target = autoSyncTarget(m_store.displayPreferences().progressSyncMode(), on);
        // The toggle shows the store's mode: it changes once the store has set it.
        updateSync();
        startDetached(m_store.setProgressSyncMode(target));
    });

    m_behavior = new QComboBox;
    m_behavior->setObjectName(QStringLiteral("syncBehaviorPicker"));
    m_behavior->setAccessibleName(QStringLiteral("Behavior"));
    m_behavior->addItems({QStringLiteral("Auto"), QStringLiteral("Ask")});
    // The whole row is kept, not just the combo box, so that updateSync() can hide the caption
    // together with the control.
    m_behaviorRow = row(QStringLiteral("Behavior"), m_behavior);
    m_syncGroup->addRow(m_behaviorRow);
    connect(m_behavior, &QComboBox::activated, this, [this](int index) {
        // The item order is fixed here and in updateSync(), which maps ask to 1 and jump to 0;
        // change both together.
        const ProgressSyncMode mode = index == 0 ? ProgressSyncMode::jump : ProgressSyncMode::ask;
        // Picking the item already shown changes nothing.
        if (mode != m_store.displayPreferences().progressSyncMode())
            startDetached(m_store.setProgressSyncMode(mode));
    });

    m_lastCheck = valueLabel(QStringLiteral("lastProgressCheck"));
    m_lastCheckRow = row(QStringLiteral("Last Check"), m_lastCheck, false);
    m_syncGroup->addRow(m_lastCheckRow);
    addGroup(m_syncGroup);

    // The slots take no arguments and read the store afresh, so it does not matter which signal
    // comes first when several values change.
    connect(&preferences, &DisplayPreferences::progressSyncModeChanged, this, &CatalogSettingsAccountForm::updateSync);
    connect(&m_store, &CatalogStoreState::lastProgressSyncChanged, this, &CatalogSettingsAccountForm::updateSync);
    connect(&m_store, &CatalogStoreState::accountChanged, this, &CatalogSettingsAccountForm::rebuildAccount);
    updateSync();
    rebuildAccount();
}

// Turning on keeps a mode that already syncs, so ask stays ask. Turning off does not remember it:
// ask, switched off and on again, comes back as jump.
ProgressSyncMode CatalogSettingsAccountForm::autoSyncTarget(ProgressSyncMode current, bool on)
{
    if (!on)
        return ProgressSyncMode::off;
    return current == ProgressSyncMode::off ? ProgressSyncMode::jump : current;
}

// The current time is passed in rather than read here, so the text depends on the arguments alone.
QString CatalogSettingsAccountForm::lastProgressCheck(std::optional<Timestamp> date, Timestamp now)
{
    if (!date)
        return QStringLiteral("Never");
    return CatalogStore::compactAgeText(*date, now);
}

QString CatalogSettingsAccountForm::footer(ProgressSyncMode mode)
{
    switch (mode) {
    case ProgressSyncMode::jump:
        return QStringLiteral("Books open at the latest Vellacor position.");
    case ProgressSyncMode::ask:
        return QStringLiteral("You’ll be asked when another device is further along.");
    case ProgressSyncMode::off:
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the enumerators.
        break;
    }
    return QStringLiteral("Reading position stays on this device.");
}

// The host alone leaves out scheme, port and path. The fallback covers addresses without a host,
// and drops any user name and password written into them so that they do not appear on screen.
QString CatalogSettingsAccountForm::serverText(const QUrl &origin)
{
    const QString host = origin.host();
    return host.isEmpty() ? origin.toString(QUrl::RemoveUserInfo) : host;
}

// The age is worked out when updateSync() runs and no timer renews it, so a form that was hidden
// for an hour would otherwise come back with the old text.
void CatalogSettingsAccountForm::showEvent(QShowEvent *event)
{
    CatalogSettingsFormPage::showEvent(event);
    updateSync(); // the age of the last check
}

// Shows the stored mode in the whole sync group. It is called from signals, from showEvent() and
// from the toggle's own handler, so it must only display and never start a store task.
void CatalogSettingsAccountForm::updateSync()
{
    const ProgressSyncMode mode = m_store.displayPreferences().progressSyncMode();
    const bool on = mode != ProgressSyncMode::off;
    m_autoSync->setChecked(on);
    m_behaviorRow->setVisible(on);
    m_lastCheckRow->setVisible(on);
    // With sync off both rows are hidden and keep their old contents; the call that shows them
    // again also refreshes them here.
    if (on) {
        m_behavior->setCurrentIndex(mode == ProgressSyncMode::ask ? 1 : 0);
        m_lastCheck->setText(lastProgressCheck(m_store.lastProgressSync(), Clock::system()->now()));
    }
    m_syncGroup->setFooter(footer(mode));
}

// Replaces the account group as a whole, so a change of server or user needs no separate update
// path and signing out simply leaves no group.
void CatalogSettingsAccountForm::rebuildAccount()
{
    // Deleting the group takes its child widgets along, and on the first call the pointer is null,
    // which delete accepts. It must be cleared at once: the early return below would otherwise
    // leave it dangling, to be deleted a second time on the next account change.
    delete m_accountGroup;
    m_accountGroup = nullptr;
    const std::optional<VellacorAccount> &account = m_store.account();
    if (!account)
        return;
    m_accountGroup = new CatalogPaneGroup(QString(), QString(), widget());
    m_accountGroup->setObjectName(QStringLiteral("accountGroup"));

    auto *server = new CatalogElidedLabel;
    server->setObjectName(QStringLiteral("settingsServer"));
    server->setFont(CatalogTheme::mono());
    // Lets the user select and copy the server name with the mouse or the keyboard.
    server->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    server->setFullText(serverText(account->origin));
    m_accountGroup->addRow(row(QStringLiteral("Server"), server));

    auto *username = valueLabel(QStringLiteral("settingsUsername"));
    username->setText(account->username);
    m_accountGroup->addRow(row(QStringLiteral("Username"), username));

    auto *signOut = new QPushButton(QStringLiteral("Sign Out"));
    signOut->setObjectName(QStringLiteral("settingsSignOutButton"));
    signOut->setAccessibleName(QStringLiteral("Sign Out"));
    markDestructive(signOut);
    // No question: signing out keeps the downloads and the reading history.
    connect(signOut, &QPushButton::clicked, this, [this] { startDetached(m_store.signOut()); });
    auto *signOutRow = new QWidget;
    auto *signOutLayout = new QHBoxLayout(signOutRow);
    signOutLayout->setContentsMargins(14, 8, 14, 8);
    signOutLayout->addWidget(signOut);
    // The stretch takes the spare width, so the button keeps its natural size at the start of the
    // row.
    signOutLayout->addStretch(1);
    m_accountGroup->addRow(signOutRow);
    addGroup(m_accountGroup);
}

} // namespace tobrin
