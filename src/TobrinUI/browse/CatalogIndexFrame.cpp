/*
 * Builds the pages of an index screen once and shows one at a time in a stack. The derived screen
 * supplies the texts, the two presentations and the item count; loading, failure and view mode are
 * read from the store at each update rather than copied here. Setters that can alter the choice
 * and the store's signals run updateState(), which settles the state first, then the subtitle and
 * the page that depend on it.
 */
#include "browse/CatalogIndexFrame.h"

#include "browse/CatalogIndexToolbar.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogTheme.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tobrin {

CatalogIndexFrame::CatalogIndexFrame(CatalogStore &store, CatalogWindowContext &context, const QString &title,
                                     QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_title(title)
{
    setObjectName(QStringLiteral("catalogScreen"));
    setWindowTitle(title);

    m_header = new CatalogScreenHeader(this);
    m_header->setTitle(title);
    m_toolbar = new CatalogIndexToolbar(store, context);
    m_header->addToolWidget(m_toolbar);

    m_loadingPage = new QWidget;
    m_loadingPage->setObjectName(QStringLiteral("indexLoading"));
    auto *spinner = new CatalogBusyIndicator(QStringLiteral("Loading"));
    m_loadingText = new QLabel;
    m_loadingText->setObjectName(QStringLiteral("indexLoadingLabel"));
    // Plain text, so that characters such as "<" in a label are shown and not read as markup.
    m_loadingText->setTextFormat(Qt::PlainText);
    m_loadingText->setAlignment(Qt::AlignCenter);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(m_loadingText);
    loadingLayout->addStretch();

    m_emptyPage = new QWidget;
    m_emptyPage->setObjectName(QStringLiteral("indexEmpty"));
    m_emptyIcon = new QLabel;
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel;
    m_emptyText->setObjectName(QStringLiteral("indexEmptyTitle"));
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setAlignment(Qt::AlignCenter);
    QFont emptyFont = m_emptyText->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.3);
    emptyFont.setWeight(QFont::DemiBold);
    m_emptyText->setFont(emptyFont);
    auto *emptyLayout = new QVBoxLayout(m_emptyPage);
    emptyLayout->addStretch();
    emptyLayout->addWidget(m_emptyIcon);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch();

    m_failedPage = new CatalogContentUnavailable;
    m_failedPage->setObjectName(QStringLiteral("indexFailed"));
    m_failedPage->setAction(QStringLiteral("Try Again"));
    connect(m_failedPage, &CatalogContentUnavailable::actionTriggered, this,
            [this] { startDetached(m_store.refresh()); });

    // The stack becomes the parent of the pages added to it, so they are deleted with the frame.
    // The first one added is current until updateState() chooses.
    m_stack = new QStackedWidget;
    m_stack->addWidget(m_loadingPage);
    m_stack->addWidget(m_failedPage);
    m_stack->addWidget(m_emptyPage);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_stack, 1);

    auto *refresh = new QAction(QStringLiteral("Refresh"), this);
    // Ctrl+R is the window's own Refresh command; F5 is the screen's.
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is in this screen or a widget inside it. The action must also be
    // added to the screen below, or its shortcut would not be active.
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QAction::triggered, this, [this] { startDetached(m_store.refresh()); });
    addAction(refresh);

    connect(&store, &CatalogStoreState::loadingIndexChanged, this, &CatalogIndexFrame::updateState);
    connect(&store, &CatalogStoreState::indexFailureChanged, this, &CatalogIndexFrame::updateState);
    // The connection state matters only for the symbol on the failure page.
    connect(&store, &CatalogStoreState::connectionStateChanged, this, &CatalogIndexFrame::updateState);
    connect(&store.displayPreferences(), &DisplayPreferences::viewModeChanged, this, &CatalogIndexFrame::updateState);
    CatalogTheme::paintBackground(this);
    // No label, failure title or items are set yet, so each new frame starts on the empty page.
    updateState();
}

void CatalogIndexFrame::setLoadingLabel(const QString &label)
{
    m_loadingLabel = label;
    m_loadingText->setText(label);
    updateState();
}

// Writes straight to the empty page and needs no updateState(), because neither text nor symbol
// has a part in choosing the page.
void CatalogIndexFrame::setEmptyState(const QString &title, const QString &symbol)
{
    m_emptySymbol = symbol;
    m_emptyText->setText(title);
    SymbolIcons::show(m_emptyIcon, symbol, 48, &CatalogTheme::secondaryText);
}

// An empty title turns the failure state off; the screen then shows its empty page even if the
// store reports a failure.
void CatalogIndexFrame::setFailureTitle(const QString &title)
{
    m_failureTitle = title;
    updateState();
}

// The stack takes both widgets over as their parent. Until this is called, the grid and list
// states fall back to the empty page.
void CatalogIndexFrame::setContent(QWidget *grid, QWidget *list)
{
    m_grid = grid;
    m_list = list;
    m_stack->addWidget(grid);
    m_stack->addWidget(list);
    updateState();
}

void CatalogIndexFrame::setItemCount(qsizetype count)
{
    m_count = count;
    updateState();
}

// Depends on m_state, so it is right only after the state has been settled. With 12 items and the
// title "Tags" it gives "12 Tags".
QString CatalogIndexFrame::subtitle() const
{
    // Beside a failure a count would say that there is nothing: it counts what did not load.
    if (m_state == State::failed)
        return QString();
    return QString::number(m_count) + QLatin1Char(' ') + m_title;
}

QString CatalogIndexFrame::emptyTitle() const
{
    return m_emptyText->text();
}

// The order of the tests is the priority. The first three need a count of 0, so a refresh or
// failure while 12 items are listed leaves the grid or list in view. With no items, loading comes
// before a failure, and a failure before the empty page.
void CatalogIndexFrame::updateState()
{
    const std::optional<QString> &failure = m_store.indexFailure();
    if (!m_loadingLabel.isEmpty() && m_store.loadingIndex() && m_count == 0)
        m_state = State::loading;
    else if (m_count == 0 && failure && !m_failureTitle.isEmpty())
        m_state = State::failed;
    else if (m_count == 0)
        m_state = State::empty;
    else if (m_store.displayPreferences().viewMode() == CatalogViewMode::list)
        m_state = State::list;
    else
        m_state = State::grid;
    // Must follow the choice above, since subtitle() reads the new state.
    m_header->setSubtitle(subtitle());

    QWidget *page = m_emptyPage;
    switch (m_state) {
    case State::loading:
        page = m_loadingPage;
        break;
    case State::failed:
        // Filled at each update, even when this page is already current, so a new error text or a
        // change between offline and online shows at once.
        m_failedPage->show(m_failureTitle,
                           m_store.connectionState().isOffline() ? QStringLiteral("wifi.slash")
                                                                 : QStringLiteral("xmark.circle"),
                           failure.value_or(QString()));
        page = m_failedPage;
        break;
    case State::empty:
        page = m_emptyPage;
        break;
    case State::grid:
        page = m_grid ? m_grid : m_emptyPage;
        break;
    case State::list:
        page = m_list ? m_list : m_emptyPage;
        break;
    }
    // Focus is read before the switch, because hiding the old page takes it away. An unchanged
    // page is left alone, so frequent updates don't disturb it.
    if (m_stack->currentWidget() != page) {
        const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
        m_stack->setCurrentWidget(page);
        if (hadFocus)
            page->setFocus();
    }
}

} // namespace tobrin
