/*
 * Shows the signed-in account and lets the user refresh, test the connection or sign out. The pane
 * and its refresh tool are built once; the content below them is rebuilt whole by rebuildContent()
 * when the store reports an account change. Between rebuilds, updateStatus() copies the store's
 * connection state into the labels and dots, and updateTest() copies m_testing and m_testResult
 * into the test row. The test is a coroutine that may outlive the view, so it returns through a
 * guarded pointer. The pointers into the content are null while there is no account.
 */
#include "book/CatalogAccountView.h"

#include "book/CatalogSettingsFormPage.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogElidedLabel.h"
#include "kit/CatalogPane.h"
#include "kit/CatalogPaneGroup.h"
#include "kit/CatalogPaneRow.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

namespace {

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // QLabel guesses the format by default, so a username containing HTML tags would be rendered
    // as markup; plain text shows it letter for letter.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *secondary(QLabel *label)
{
    // A palette role instead of a fixed colour, so the label follows a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *symbolLabel(const QString &name, SymbolIcons::Colour colour, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    SymbolIcons::show(label, name, side, std::move(colour));
    return label;
}

// Status circle and text side by side.
QWidget *statusPair(CatalogStatusDot *&dot, QLabel *&text, const QString &textName, QWidget *parent)
{
    auto *pair = new QWidget(parent);
    auto *layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Both pointers are written through the reference parameters, which sets the caller's members.
    // The text stays empty and the dot without its status colour until updateStatus() runs.
    dot = new CatalogStatusDot(pair);
    text = secondary(plainLabel(QString(), textName, pair));
    layout->addWidget(dot, 0, Qt::AlignVCenter);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return pair;
}

} // namespace

CatalogAccountView::CatalogAccountView(CatalogStore &store, CatalogWindowContext *context, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("accountView"));
    setWindowTitle(QStringLiteral("Account"));
    m_pane = new CatalogPane(QStringLiteral("Account"), context, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pane);

    m_refreshTool = new QToolButton;
    m_refreshTool->setObjectName(QStringLiteral("refreshToolButton"));
    m_refreshTool->setText(QStringLiteral("Refresh"));
    m_refreshTool->setToolTip(QStringLiteral("Refresh"));
    m_refreshTool->setAccessibleName(QStringLiteral("Refresh"));
    SymbolIcons::show(m_refreshTool, QStringLiteral("arrow.clockwise"));
    m_refreshTool->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_refreshTool->setFocusPolicy(Qt::StrongFocus);
    connect(m_refreshTool, &QToolButton::clicked, this, [this] { startDetached(m_store.refresh()); });
    m_pane->header()->addToolWidget(m_refreshTool);

    connect(&m_store, &CatalogStoreState::accountChanged, this, &CatalogAccountView::rebuildContent);
    connect(&m_store, &CatalogStoreState::connectionStateChanged, this, [this] {
        updateStatus();
        // "Unreachable" was true when the test ran: once the server answers again it would be a
        // stale error beside a status that says otherwise.
        if (!m_testing && m_testResult == false && m_store.isServerReachable()) {
            // Only a failed result gets here: an empty optional does not equal false, so a test
            // that never ran is left alone, as is a "Connected".
            m_testResult.reset();
            updateTest();
        }
    });
    // The test cannot run while working offline, so its button follows the setting.
    connect(&m_store.displayPreferences(), &DisplayPreferences::workOfflineChanged, this,
            &CatalogAccountView::updateTest);
    // The connections above report later changes only, so the first content is built directly. It
    // needs m_pane, which must exist by now.
    rebuildContent();
}

CatalogAccountView::~CatalogAccountView() = default;

// Connected, checking and offline have colours of their own; the other kinds break out to the red
// at the end. With no default label, a compiler's switch warning can point out a newly added kind.
QColor CatalogAccountView::statusColor(const ConnectionState &state)
{
    switch (state.kind()) {
    case ConnectionState::Kind::connected:
        return QColor(0x34, 0xc7, 0x59);
    case ConnectionState::Kind::checking:
        return QColor(0xff, 0x95, 0x00);
    case ConnectionState::Kind::offline:
        return QColor(0xff, 0xcc, 0x00);
    case ConnectionState::Kind::signedOut:
    case ConnectionState::Kind::serverError:
    case ConnectionState::Kind::invalidResponse:
    case ConnectionState::Kind::authenticationRequired:
    case ConnectionState::Kind::forbidden:
    case ConnectionState::Kind::localFailure:
        break;
    }
    return QColor(0xff, 0x3b, 0x30);
}

// Discards the old content and builds it again from the store's account. The test's state lives in
// the view and not in the widgets, so a rebuild in the middle of a test loses nothing:
// updateTest() at the end puts it into the new row.
void CatalogAccountView::rebuildContent()
{
    // The widgets behind the raw pointers below go with the content, so each pointer must be
    // nulled before an update method can look at it. m_content is a QPointer and clears itself.
    delete m_content;
    m_server = nullptr;
    m_username = nullptr;
    m_usernameValue = nullptr;
    m_headerStatus = nullptr;
    m_headerDot = nullptr;
    m_rowStatus = nullptr;
    m_rowDot = nullptr;
    m_spinner = nullptr;
    m_resultIcon = nullptr;
    m_resultText = nullptr;
    m_testButton = nullptr;

    const std::optional<VellacorAccount> &account = m_store.account();
    if (!account) {
        // All labels and dots are null here, so this changes only the pane's subtitle.
        updateStatus();
        return;
    }

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("accountContent"));
    m_content = content;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(CatalogPane::spacing);

    // Who is signed in, and how the connection stands.
    auto *header = new QWidget(content);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 4);
    headerRow->setSpacing(16);
    headerRow->addWidget(
        symbolLabel(QStringLiteral("person.crop.circle.fill"), &CatalogTheme::secondaryText, 52, header));
    auto *identity = new QVBoxLayout;
    identity->setSpacing(5);
    m_username = plainLabel(account->username, QStringLiteral("accountUsername"), header);
    m_username->setFont(CatalogTheme::displayTitle());
    identity->addWidget(m_username);
    identity->addWidget(statusPair(m_headerDot, m_headerStatus, QStringLiteral("accountHeaderStatus"), header));
    headerRow->addLayout(identity);
    headerRow->addStretch(1);
    column->addWidget(header);

    auto *group = new CatalogPaneGroup(QStringLiteral("Vellacor"), QString(), content);

    m_server = new CatalogElidedLabel;
    m_server->setObjectName(QStringLiteral("accountServer"));
    m_server->setFont(CatalogTheme::mono());
    m_server->setForegroundRole(QPalette::PlaceholderText);
    m_server->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The address as the user would type it: never with user information in it.
    m_server->setFullText(account->origin.toString(QUrl::RemoveUserInfo));
    group->addRow(new CatalogPaneRow(QStringLiteral("Server"), QStringLiteral("network"), true, m_server));

    m_usernameValue = secondary(plainLabel(account->username, QStringLiteral("accountUsernameValue"), nullptr));
    group->addRow(new CatalogPaneRow(QStringLiteral("Username"), QStringLiteral("person"), true, m_usernameValue));

    // The state appears twice, in the header and in this row; updateStatus() writes both, so the
    // two cannot differ.
    QWidget *status = statusPair(m_rowDot, m_rowStatus, QStringLiteral("accountStatus"), nullptr);
    group->addRow(new CatalogPaneRow(QStringLiteral("Status"), QStringLiteral("bolt.horizontal"), true, status));

    auto *test = new QWidget;
    auto *testRow = new QHBoxLayout(test);
    testRow->setContentsMargins(0, 0, 0, 0);
    testRow->setSpacing(8);
    m_spinner = new CatalogBusyIndicator(QStringLiteral("Testing connection"), test);
    m_spinner->setObjectName(QStringLiteral("connectionTestSpinner"));
    m_spinner->setFixedSize(48, 8);
    m_resultIcon = new QLabel(test);
    m_resultIcon->setObjectName(QStringLiteral("connectionTestIcon"));
    m_resultText = secondary(plainLabel(QString(), QStringLiteral("connectionTestResult"), test));
    m_testButton = new QPushButton(QStringLiteral("Test"), test);
    m_testButton->setObjectName(QStringLiteral("testConnectionButton"));
    m_testButton->setAccessibleName(QStringLiteral("Test Connection"));
    connect(m_testButton, &QPushButton::clicked, this, &CatalogAccountView::testConnection);
    // The spinner and the result take turns before the button: updateTest() shows the spinner
    // while a test runs and the icon with its text once a result stands, never both.
    testRow->addWidget(m_spinner);
    testRow->addWidget(m_resultIcon);
    testRow->addWidget(m_resultText);
    testRow->addWidget(m_testButton);
    group->addRow(
        new CatalogPaneRow(QStringLiteral("Test Connection"), QStringLiteral("checkmark.circle"), false, test));
    column->addWidget(group);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *refresh = new QPushButton(QStringLiteral("Refresh Connection"), content);
    SymbolIcons::show(refresh, QStringLiteral("arrow.clockwise"));
    refresh->setObjectName(QStringLiteral("refreshConnectionButton"));
    refresh->setAccessibleName(QStringLiteral("Refresh Connection"));
    connect(refresh, &QPushButton::clicked, this, [this] { startDetached(m_store.refresh()); });
    auto *signOut = new QPushButton(QStringLiteral("Sign Out"), content);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setAccessibleName(QStringLiteral("Sign Out"));
    CatalogSettingsFormPage::markDestructive(signOut);
    // In the red of its label, which marking it destructive gave it.
    SymbolIcons::show(signOut, QStringLiteral("rectangle.portrait.and.arrow.right"));
    // Signing out asks nothing: the account's downloads and history stay on this computer.
    connect(signOut, &QPushButton::clicked, this, [this] { startDetached(m_store.signOut()); });
    buttons->addWidget(refresh);
    buttons->addWidget(signOut);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_pane->addContent(content);
    // The new widgets carry no state yet, so both updates must follow each rebuild, after the
    // pointers are set.
    updateStatus();
    updateTest();
}

// Works with and without an account: the pane exists from the constructor on, while the labels and
// dots may be null and are then skipped.
void CatalogAccountView::updateStatus()
{
    const ConnectionState &state = m_store.connectionState();
    const QString label = state.label();
    m_pane->setSubtitle(label);
    const QColor color = statusColor(state);
    for (QLabel *text : {m_headerStatus, m_rowStatus})
        if (text)
            text->setText(label);
    for (CatalogStatusDot *dot : {m_headerDot, m_rowDot})
        if (dot)
            dot->setColor(color);
}

void CatalogAccountView::updateTest()
{
    // The widgets of the test row are created and nulled together, so the button's pointer answers
    // for all of them.
    if (!m_testButton)
        return;
    m_testButton->setEnabled(!m_testing && !m_store.displayPreferences().workOffline());
    m_spinner->setVisible(m_testing);
    // A running test hides the previous result without erasing it: with m_testing true and
    // m_testResult false, "Unreachable" disappears until the new test ends.
    const bool showResult = !m_testing && m_testResult.has_value();
    m_resultIcon->setVisible(showResult);
    m_resultText->setVisible(showResult);
    if (!showResult)
        return;
    const bool connected = *m_testResult;
    // The icon is as high as the view's font, to match the text beside it.
    SymbolIcons::show(m_resultIcon,
                      connected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill"),
                      fontMetrics().height(), connected ? &CatalogTheme::success : &CatalogTheme::destructive);
    m_resultText->setText(connected ? QStringLiteral("Connected") : QStringLiteral("Unreachable"));
}

void CatalogAccountView::testConnection()
{
    // The button is disabled under the same conditions, but this method is public and can be
    // called without it.
    if (m_testing || m_store.displayPreferences().workOffline())
        return;
    // Set and shown before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension. A test that ended without suspending would otherwise have its cleared flag
    // overwritten and the button would stay disabled.
    m_testing = true;
    updateTest();
    // Dropping the returned task does not cancel the coroutine; it runs on to its end.
    auto running = runTest(QPointer<CatalogAccountView>(this), ++m_testRun);
    Q_UNUSED(running);
}

// Static, with the view passed by value as a QPointer, so the coroutine's frame holds no raw
// pointer to a view that may be closed during the test. No exception from the test leaves it.
QCoro::Task<void> CatalogAccountView::runTest(QPointer<CatalogAccountView> view, quint64 run)
{
    bool connected = false;
    try {
        // The view needs no check yet: testConnection() passes itself, and nothing has suspended
        // so far. The call stands inside the try block because an exception from it, too, must end
        // in a cleared m_testing.
        auto test = view->m_store.testConnection();
        connected = co_await std::move(test);
    } catch (...) {
        // The store reports what failed; the test shows only that the server was not reached.
        connected = false;
    }
    // The view may have been destroyed during the wait, which nulls the QPointer, so it is tested
    // before m_testRun is read through it. A run whose number is no longer the current one leaves
    // the state alone.
    if (!view || view->m_testRun != run)
        co_return;
    view->m_testResult = connected;
    // Cleared before updateTest(), which hides every result while a test is marked as running.
    view->m_testing = false;
    view->updateTest();
}

CatalogStatusDot::CatalogStatusDot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statusDot"));
    setFixedSize(7, 7);
}

void CatalogStatusDot::setColor(const QColor &color)
{
    // The store can report a change that keeps the colour, for instance from one red kind to
    // another; no repaint is needed then.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void CatalogStatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen the fill alone makes the circle and can use the full 7 by 7 pixels; an outline
    // would reach over the edge and be clipped.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace tobrin
