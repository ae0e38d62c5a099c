/*
 * Assembles the settings screen: a tab control above a stack of four forms, with one storage
 * report shared with the Device form. Clicks on a tab, the two shortcuts and outside callers all
 * go through selectTab(), which moves the control and the stack together. This rests on one order
 * shared by the enum, its list of cases and the pages in the stack. The report is made before the
 * forms, because the Device form takes a reference to it, and is started last, when the forms are
 * in place.
 */
#include "book/CatalogSettingsView.h"

#include "book/CatalogDeviceSettingsForm.h"
#include "book/CatalogSettingsForms.h"
#include "book/CatalogStorageReport.h"
#include "kit/CatalogSegmentedControl.h"
#include "kit/CatalogTheme.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tobrin {

QString title(CatalogSettingsTab tab)
{
    switch (tab) {
    case CatalogSettingsTab::general:
        return QStringLiteral("General");
    case CatalogSettingsTab::library:
        return QStringLiteral("Library");
    case CatalogSettingsTab::device:
        return QStringLiteral("Device");
    case CatalogSettingsTab::account:
        break;
    }
    return QStringLiteral("Account");
}

CatalogSettingsView::CatalogSettingsView(CatalogStore &store, bool embedInSettingsWindow, QWidget *parent,
                                         std::shared_ptr<CatalogPrompts> prompts)
    : QWidget(parent)
    , m_store(store)
    , m_embedded(embedInSettingsWindow)
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Settings"));

    m_report = new CatalogStorageReport(store, this);

    QStringList titles;
    // Titles follow the order of the cases, so a position in the control is also a position in
    // that list.
    for (CatalogSettingsTab tab : allCases<CatalogSettingsTab>())
        titles << title(tab);
    m_tabs = new CatalogSegmentedControl(QStringLiteral("Settings"), titles, this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(20, 14, 20, 14);
    tabRow->addWidget(m_tabs);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    // Made without a parent; adding them to the stack below gives them one, and with it an owner.
    m_general = new CatalogGeneralSettingsForm(store.displayPreferences());
    m_library = new CatalogLibrarySettingsForm(store.displayPreferences());
    m_device = new CatalogDeviceSettingsForm(store, *m_report, std::move(prompts));
    m_account = new CatalogSettingsAccountForm(store);
    m_stack = new QStackedWidget(this);
    // The page order must match CatalogSettingsTab, as selectTab() uses the enum's number as the
    // page index. The casts give the list a single element type.
    for (QWidget *form : {static_cast<QWidget *>(m_general), static_cast<QWidget *>(m_library),
                          static_cast<QWidget *>(m_device), static_cast<QWidget *>(m_account)})
        m_stack->addWidget(form);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tabRow);
    layout->addWidget(divider);
    layout->addWidget(m_stack, 1);

    connect(m_tabs, &CatalogSegmentedControl::activated, this,
            [this](int index) { selectTab(allCases<CatalogSettingsTab>()[std::size_t(index)]); });
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    // The shortcut works only while the focus is in this view, so elsewhere in a window that holds
    // the view the keys stay free.
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(next, &QShortcut::activated, this, [this] { step(1); });
    // Qt reports Tab pressed with Shift as Backtab, hence the different key.
    auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    previous->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previous, &QShortcut::activated, this, [this] { step(-1); });

    // The settings window's size, which that window keeps, or less on a screen too small for
    // it: then each form scrolls under the tabs.
    if (m_embedded)
        resize(CatalogSettingsWindow::width, CatalogSettingsWindow::height);
    selectTab(CatalogSettingsTab::general);
    CatalogTheme::paintBackground(this);
    m_report->start();
}

CatalogSettingsView::~CatalogSettingsView() = default;

void CatalogSettingsView::selectTab(CatalogSettingsTab tab)
{
    m_selected = tab;
    const int index = int(tab);
    m_tabs->setCurrentIndex(index);
    m_stack->setCurrentIndex(index);
}

// Wraps at both ends. From general (0) a step of -1 gives -1 % 4 = -1, then +4 makes 3, account;
// from account a step of 1 gives 4 % 4 = 0, general. The added count is needed because % keeps the
// sign of a negative number.
void CatalogSettingsView::step(int by)
{
    constexpr auto tabs = allCases<CatalogSettingsTab>();
    const int count = int(tabs.size());
    selectTab(tabs[std::size_t(((int(m_selected) + by) % count + count) % count)]);
}

} // namespace tobrin
