#include "browse/CatalogConnectionButton.h"

#include "kit/CatalogTheme.h"
#include "kit/ScreenPlacement.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tobrin {

namespace {

QLabel *plainLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString escapedToolTip(const QString &text)
{
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

} // namespace

CatalogConnectionPopover::CatalogConnectionPopover(CatalogStore &store, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_store(store)
    , m_server(plainLabel(QStringLiteral("connectionServerValue"), this))
    , m_status(plainLabel(QStringLiteral("connectionStatusValue"), this))
    , m_workOffline(new QCheckBox(QStringLiteral("Work offline"), this))
    , m_autoSwitch(new QCheckBox(QStringLiteral("Switch to On Device automatically"), this))
    , m_footer(plainLabel(QStringLiteral("connectionFooter"), this))
    , m_checkConnection(new QPushButton(QStringLiteral("Check Connection"), this))
{
    setObjectName(QStringLiteral("connectionPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(kWidth);
    setAccessibleName(QStringLiteral("Connection"));

    m_workOffline->setObjectName(QStringLiteral("workOfflineToggle"));
    m_autoSwitch->setObjectName(QStringLiteral("autoSwitchToggle"));
    m_checkConnection->setObjectName(QStringLiteral("checkConnectionButton"));
    m_server->setAccessibleName(QStringLiteral("Server"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    QFont footerFont = m_footer->font();
    footerFont.setPointSizeF(footerFont.pointSizeF() * 0.85);
    m_footer->setFont(footerFont);
    m_footer->setForegroundRole(QPalette::PlaceholderText);

    auto *rows = new QFormLayout;
    rows->addRow(QStringLiteral("Server"), m_server);
    rows->addRow(QStringLiteral("Status"), m_status);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addLayout(rows);
    layout->addSpacing(6);
    layout->addWidget(m_workOffline);
    layout->addWidget(m_autoSwitch);
    layout->addWidget(m_footer);
    layout->addSpacing(6);
    layout->addWidget(m_checkConnection, 0, Qt::AlignLeft);
    // Wider where a toggle's whole text needs more (a larger font): never cut at the edge.
    setFixedWidth(std::max(kWidth, layout->totalMinimumSize().width()));

    // Clicks are the user's changes; they go through the store, which saves the setting and
    // acts on it. Programmatic updates below never emit clicked().
    connect(m_workOffline, &QCheckBox::clicked, this, [this](bool on) { m_store.setWorkOffline(on); });
    connect(m_autoSwitch, &QCheckBox::clicked, this, [this](bool on) { m_store.setAutoSwitchToOnDevice(on); });
    // The task reads the setting again when it runs: refresh() only while still online.
    connect(m_checkConnection, &QPushButton::clicked, this, [this] { startDetached(m_store.checkConnection()); });

    DisplayPreferences &preferences = m_store.displayPreferences();
    for (auto signal : {&DisplayPreferences::workOfflineChanged, &DisplayPreferences::autoSwitchToOnDeviceChanged})
        connect(&preferences, signal, this, &CatalogConnectionPopover::update);
    for (auto signal : {&CatalogStoreState::connectionStateChanged, &CatalogStoreState::accountChanged,
                        &CatalogStoreState::lastCatalogUpdateChanged})
        connect(&m_store, signal, this, &CatalogConnectionPopover::update);
    connect(&m_store, &CatalogStore::storeChanged, this, &CatalogConnectionPopover::update);
    update();
}

void CatalogConnectionPopover::update()
{
    const DisplayPreferences &preferences = m_store.displayPreferences();
    const bool offline = preferences.workOffline();
    m_server->setText(m_store.connectionHostLabel());
    m_status->setText(m_store.connectionDetailLine());
    m_workOffline->setChecked(offline);
    m_autoSwitch->setChecked(preferences.autoSwitchToOnDevice());
    m_footer->setText(offline
                          ? QStringLiteral("Tobrin will stop reaching for the server until you turn this off.")
                          : QStringLiteral("When the server can\u2019t be reached, switch to books on this device."));
    m_checkConnection->setEnabled(!offline);
    // A longer line ("Connected · last synced 2m ago") wraps: the open popover grows to show all of it.
    if (isVisible())
        fitHeight();
}

void CatalogConnectionPopover::fitHeight()
{
    // Not adjustSize(): it measures wrapped lines at the rows' preferred width, which can be
    // wider than the popover, and a status then wrapping onto a second line gets one line's room.
    // The rows are laid out first: the form knows the width of its value column only then.
    ensurePolished();
    layout()->activate();
    const int height = heightForWidth(width());
    resize(width(), height > 0 ? height : sizeHint().height());
}

CatalogConnectionButton::CatalogConnectionButton(CatalogStore &store, QWidget *parent)
    : QToolButton(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("connectionButton"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    connect(this, &QToolButton::clicked, this, &CatalogConnectionButton::togglePopover);

    connect(&m_store.displayPreferences(), &DisplayPreferences::workOfflineChanged, this,
            &CatalogConnectionButton::showState);
    for (auto signal : {&CatalogStoreState::connectionStateChanged, &CatalogStoreState::lastCatalogUpdateChanged})
        connect(&m_store, signal, this, &CatalogConnectionButton::showState);
    connect(&m_store, &CatalogStore::storeChanged, this, &CatalogConnectionButton::showState);
    // The symbol's colour comes from the palette: drawn again whenever the palette changes
    // (another appearance, or the button moving into its window).
    CatalogTheme::followPalette(this, [this] { showState(); });
}

void CatalogConnectionButton::showState()
{
    const QPalette &colours = palette();
    QString name;
    if (m_store.displayPreferences().workOffline()) {
        m_symbol = QStringLiteral("pause.circle");
        m_color = CatalogTheme::secondaryText(colours);
        name = QStringLiteral("Working offline");
    } else if (m_store.connectionState().kind() == ConnectionState::Kind::localFailure) {
        // The server was not what failed: the button says what did, not that it is away.
        m_symbol = QStringLiteral("exclamationmark.triangle.fill");
        m_color = CatalogTheme::caution(colours);
        name = m_store.connectionState().label();
    } else if (m_store.isServerReachable()) {
        m_symbol = QStringLiteral("checkmark.circle");
        m_color = CatalogTheme::positive(colours);
        name = QStringLiteral("Connected");
    } else {
        m_symbol = QStringLiteral("xmark.circle");
        m_color = CatalogTheme::caution(colours);
        name = QStringLiteral("Server unreachable");
    }
    setIcon(SymbolIcons::icon(m_symbol, m_color));
    setAccessibleName(name);
    const QString detail = m_store.connectionDetailLine();
    setAccessibleDescription(detail);
    setToolTip(escapedToolTip(detail));
}

void CatalogConnectionButton::togglePopover()
{
    if (m_popover) {
        m_popover->close();
        return;
    }
    m_popover = new CatalogConnectionPopover(m_store, this);
    m_popover->fitHeight();
    // Below the button, centred on it, as an arrow on the popover's edge would point; moved
    // along the screen's edge, or above the button, where it would not be whole on the screen.
    showPopupFor(m_popover, this, 4);
}

} // namespace tobrin
