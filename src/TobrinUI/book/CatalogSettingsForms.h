#pragma once

#include "book/CatalogSettingsFormPage.h"
#include "store/DisplayPreferenceTypes.h"
#include "support/Clock.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tobrin {

class CatalogElidedLabel;
class CatalogPaneGroup;
class CatalogSegmentedControl;
class CatalogStore;
class DisplayPreferences;

// The General tab: the appearance of the catalogue and settings windows.
class CatalogGeneralSettingsForm : public CatalogSettingsFormPage {
    Q_OBJECT

public:
    explicit CatalogGeneralSettingsForm(DisplayPreferences &preferences, QWidget *parent = nullptr);

private:
    DisplayPreferences &m_preferences;
    CatalogSegmentedControl *m_appearance = nullptr;
};

// The Library tab: how the catalogue lays out its books and loads their covers.
class CatalogLibrarySettingsForm : public CatalogSettingsFormPage {
    Q_OBJECT

public:
    explicit CatalogLibrarySettingsForm(DisplayPreferences &preferences, QWidget *parent = nullptr);

private:
    void update();

    DisplayPreferences &m_preferences;
    CatalogSegmentedControl *m_viewMode = nullptr;
    QComboBox *m_coverSize = nullptr;
    QCheckBox *m_prefetch = nullptr;
    QCheckBox *m_hideUnavailable = nullptr;
};

// The Account tab: reading-progress sync and, while signed in, the account with "Sign Out".
// The sync mode changes only through the store, which sets the preference; the controls show
// the preference.
class CatalogSettingsAccountForm : public CatalogSettingsFormPage {
    Q_OBJECT

public:
    explicit CatalogSettingsAccountForm(CatalogStore &store, QWidget *parent = nullptr);

    // The mode the Auto-Sync toggle asks for: off when turned off; turned on, the current mode
    // unless that is off, then "jump".
    static ProgressSyncMode autoSyncTarget(ProgressSyncMode current, bool on);
    // "Never" without a date, else the age of the last check ("5m").
    static QString lastProgressCheck(std::optional<Timestamp> date, Timestamp now);
    static QString footer(ProgressSyncMode mode);
    // The host of the address, or its whole text when it has none.
    static QString serverText(const QUrl &origin);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateSync();
    void rebuildAccount();

    CatalogStore &m_store;
    CatalogPaneGroup *m_syncGroup = nullptr;
    QCheckBox *m_autoSync = nullptr;
    QWidget *m_behaviorRow = nullptr;
    QComboBox *m_behavior = nullptr;
    QWidget *m_lastCheckRow = nullptr;
    QLabel *m_lastCheck = nullptr;
    CatalogPaneGroup *m_accountGroup = nullptr;
};

} // namespace tobrin
