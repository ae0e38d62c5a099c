#pragma once

#include "model/RawValue.h"

#include <QWidget>

#include <memory>

class QStackedWidget;

namespace tobrin {

class CatalogDeviceSettingsForm;
class CatalogGeneralSettingsForm;
class CatalogLibrarySettingsForm;
class CatalogPrompts;
class CatalogSegmentedControl;
class CatalogSettingsAccountForm;
class CatalogStorageReport;
class CatalogStore;

// The tabs of the settings screen, in order.
enum class CatalogSettingsTab {
    general,
    library,
    device,
    account,
};

template<>
struct RawValueCases<CatalogSettingsTab> {
    static constexpr const char *typeName = "CatalogSettingsTab";
    static constexpr bool codesAsJson = false;
    static constexpr std::array cases{
        std::pair{CatalogSettingsTab::general, "general"},
        std::pair{CatalogSettingsTab::library, "library"},
        std::pair{CatalogSettingsTab::device, "device"},
        std::pair{CatalogSettingsTab::account, "account"},
    };
};

QString title(CatalogSettingsTab tab);

// The fixed size of the settings window.
struct CatalogSettingsWindow {
    static constexpr int width = 520;
    static constexpr int height = 460;
};

// The settings screen: General, Library, Device and Account, one form per tab under a tab
// control (Ctrl+Tab and Ctrl+Shift+Tab step through them). Every setting is a display preference
// written at once, or a store operation. The screen keeps only the tab shown and the Device
// tab's storage report, which it loads when it starts and again whenever the downloaded or
// pinned books change, whichever tab is shown.
//
// In the settings window (`embedInSettingsWindow`) it starts at 520 × 460, the window's size
// (less on a smaller screen, where its forms scroll); in the catalogue window it fills the place
// it is given. It starts on General every time it is made.
class CatalogSettingsView : public QWidget {
    Q_OBJECT

public:
    // `prompts` asks the Device tab's question; null: window-modal message boxes.
    CatalogSettingsView(CatalogStore &store, bool embedInSettingsWindow, QWidget *parent = nullptr,
                        std::shared_ptr<CatalogPrompts> prompts = nullptr);
    ~CatalogSettingsView() override;

    bool embedInSettingsWindow() const { return m_embedded; }
    CatalogSettingsTab selectedTab() const { return m_selected; }
    void selectTab(CatalogSettingsTab tab);

    CatalogStorageReport &storageReport() const { return *m_report; }
    CatalogDeviceSettingsForm &deviceForm() const { return *m_device; }
    CatalogSettingsAccountForm &accountForm() const { return *m_account; }

private:
    void step(int by);

    CatalogStore &m_store;
    bool m_embedded = false;
    CatalogSettingsTab m_selected = CatalogSettingsTab::general;
    CatalogStorageReport *m_report = nullptr;
    CatalogSegmentedControl *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    CatalogGeneralSettingsForm *m_general = nullptr;
    CatalogLibrarySettingsForm *m_library = nullptr;
    CatalogDeviceSettingsForm *m_device = nullptr;
    CatalogSettingsAccountForm *m_account = nullptr;
};

} // namespace tobrin
