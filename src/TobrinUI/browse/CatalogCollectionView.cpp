/*
 * Builds the screen of a book collection and keeps it in step with the store. Store signals run
 * updateTitles(), updateBanner() and updateContent(), which read the store afresh; updateContent()
 * picks the loading page, an explanation, or the books as grid or list over one shared model.
 * Typed text goes to the store first, comes back through searchTextChanged(), and is applied when
 * a single-shot timer runs out, or at once on Return. The section and collection noted when the
 * timer starts decide whether a waiting search still belongs to what is shown.
 */
#include "browse/CatalogCollectionView.h"

#include "browse/CatalogActiveFilterBar.h"
#include "browse/CatalogBookActions.h"
#include "browse/CatalogBookGrid.h"
#include "browse/CatalogBookList.h"
#include "browse/CatalogBookListModel.h"
#include "browse/CatalogBreadcrumbBar.h"
#include "browse/CatalogConnectionButton.h"
#include "browse/CatalogNativeMenu.h"
#include "browse/CatalogNextPageFailure.h"
#include "browse/CatalogTopRowKeeper.h"
#include "kit/CatalogBusyIndicator.h"
#include "kit/CatalogContentUnavailable.h"
#include "kit/CatalogCoverImages.h"
#include "kit/CatalogScreenHeader.h"
#include "kit/CatalogTheme.h"
#include "kit/CatalogWindowContext.h"
#include "kit/FlowLayout.h"
#include "kit/StoreTasks.h"
#include "kit/SymbolIcons.h"
#include "store/CatalogStore.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tobrin {

// The widgets are made before the store's signals are connected to this screen's slots, because
// those slots use them unchecked. The three update calls at the end show the store's present
// state, since connecting delivers nothing for earlier changes.
CatalogCollectionView::CatalogCollectionView(CatalogStore &store, CatalogWindowContext &context, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_context(&context)
{
    setObjectName(QStringLiteral("catalogCollection"));
    CatalogTheme::paintBackground(this);
    // Starting from the store's present text keeps a signal that merely repeats it from starting a
    // search.
    m_lastSearchText = store.searchText();

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(kSearchDelay);
    connect(m_searchTimer, &QTimer::timeout, this, &CatalogCollectionView::applyPendingSearch);

    m_header = new CatalogScreenHeader(this);
    m_header->setLeadingWidget(new CatalogBreadcrumbBar(store, m_header));
    m_header->addToolWidget(makeToolbar());

    m_filterBarSlot = new QWidget(this);
    m_filterBarSlot->setObjectName(QStringLiteral("filterBarSlot"));
    auto *filterBarLayout = new QVBoxLayout(m_filterBarSlot);
    filterBarLayout->setContentsMargins(0, 0, 0, 0);
    filterBarLayout->addWidget(new CatalogActiveFilterBar(store, m_filterBarSlot));

    m_banner = makeBanner();

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("loadingBooks"));
    {
        auto *spinner = new CatalogBusyIndicator(QStringLiteral("Loading books…"), m_loading);
        auto *label = new QLabel(QStringLiteral("Loading books…"), m_loading);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        auto *layout = new QVBoxLayout(m_loading);
        layout->addStretch(1);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        layout->addWidget(label);
        layout->addStretch(1);
    }
    m_empty = new CatalogContentUnavailable(this);

    // The model and the cover images belong to the screen and not to a view, so they outlive the
    // grid or list that showBooks() throws away on a change of mode.
    m_model = new CatalogBookListModel(store, this);
    m_images = new CatalogCoverImages(store, CatalogCoverImages::kDefaultByteLimit, this);

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_empty);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_filterBarSlot);
    layout->addWidget(m_banner);
    layout->addWidget(m_stack, 1);
    m_nextPageFailure = new CatalogNextPageFailure(store, this);
    layout->addWidget(m_nextPageFailure);

    for (auto signal :
         {&CatalogStoreState::booksChanged, &CatalogStoreState::totalBooksChanged,
          &CatalogStoreState::onDeviceBookIDsChanged, &CatalogStoreState::presenceChanged,
          &CatalogStoreState::filtersChanged, &CatalogStoreState::appliedSearchChanged, &CatalogStoreState::pathChanged,
          &CatalogStoreState::sectionChanged, &CatalogStoreState::sortChanged,
          &CatalogStoreState::loadingInitialChanged, &CatalogStoreState::listFailureChanged})
        connect(&store, signal, this, &CatalogCollectionView::updateTitles);
    connect(&store, &CatalogStore::collectionTitleChanged, this, &CatalogCollectionView::updateTitles);
    for (auto signal : {&CatalogStoreState::presenceChanged, &CatalogStoreState::sectionChanged,
                        &CatalogStoreState::connectionStateChanged})
        connect(&store, signal, this, &CatalogCollectionView::updateBanner);
    connect(&store, &CatalogStore::offlineOverlayActiveChanged, this, &CatalogCollectionView::updateBanner);
    // Qt calls the slots of a signal in the order they were connected, which is why these
    // connections come before the keeper is made below.
    for (auto signal : {&CatalogStoreState::loadingInitialChanged, &CatalogStoreState::booksChanged,
                        &CatalogStoreState::presenceChanged, &CatalogStoreState::connectionStateChanged,
                        &CatalogStoreState::filtersChanged, &CatalogStoreState::appliedSearchChanged,
                        &CatalogStoreState::listFailureChanged})
        connect(&store, signal, this, &CatalogCollectionView::updateContent);
    // After the model and the content follow the store: it looks at the rows they show.
    new CatalogTopRowKeeper(
        store, *m_model,
        [this]() -> QAbstractItemView * {
            // The view is looked up at each call, because a change of mode replaces it. While the
            // loading page or the explanation shows there is no view to give.
            if (m_content == Content::grid && m_grid)
                return m_grid->view();
            if (m_content == Content::list && m_list)
                return m_list->view();
            return nullptr;
        },
        this);
    connect(m_empty, &CatalogContentUnavailable::actionTriggered, this, [this] {
        if (m_store)
            startDetached(m_store->reloadList());
    });
    DisplayPreferences &preferences = store.displayPreferences();
    connect(&preferences, &DisplayPreferences::viewModeChanged, this, &CatalogCollectionView::updateContent);
    connect(&preferences, &DisplayPreferences::workOfflineChanged, this, &CatalogCollectionView::updateBanner);
    connect(&preferences, &DisplayPreferences::workOfflineChanged, this, &CatalogCollectionView::updateContent);
    connect(&preferences, &DisplayPreferences::coverWidthChanged, this, [this] {
        // In list mode there is no grid to resize; showBooks() gives a new grid the width in force
        // when it makes it.
        if (m_grid && m_store)
            m_grid->setCoverWidth(m_store->displayPreferences().coverWidth());
    });
    connect(&store, &CatalogStoreState::searchTextChanged, this, &CatalogCollectionView::searchTextChanged);
    connect(&store, &CatalogStoreState::searchFocusRequestChanged, this, [this] {
        // Only a field on screen takes the request: a screen kept under a pushed page would take
        // what the user types next into a search of a list no one sees.
        if (!m_search->isVisible())
            return;
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    // A visit is made up of section and collection, so a change of either the section or the path
    // can end it.
    connect(&store, &CatalogStoreState::sectionChanged, this, &CatalogCollectionView::leaveIfMovedOn);
    connect(&store, &CatalogStoreState::pathChanged, this, &CatalogCollectionView::leaveIfMovedOn);

    updateTitles();
    updateBanner();
    updateContent();
}

CatalogCollectionView::~CatalogCollectionView()
{
    // A pending search dies with its screen.
    m_searchTimer->stop();
}

QWidget *CatalogCollectionView::makeToolbar()
{
    // Made without a parent: the constructor hands the toolbar to the header.
    auto *toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("collectionToolbar"));
    // Beside the sidebar in a narrow window the header may have less room than the field and the
    // menus want on one row: the menus then go on a row under the field, never over it.
    auto *layout = new FlowLayout(6, toolbar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setOptions({.centreInRow = true});

    m_search = new QLineEdit(toolbar);
    m_search->setObjectName(QStringLiteral("catalogSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    SymbolIcons::show(m_search->addAction(QIcon(), QLineEdit::LeadingPosition), m_search,
                      QStringLiteral("magnifyingglass"), &CatalogTheme::secondaryText);
    m_search->setMinimumWidth(160);
    m_search->setMaximumWidth(260);
    // The toolbar may shrink to the field's own minimum of 160 and no further, so the field stays
    // whole while the menus wrap below it.
    toolbar->setMinimumWidth(m_search->minimumWidth());
    m_search->setText(m_store->searchText());
    // textEdited comes from the user's editing and not from setText(), so searchTextChanged() can
    // write to the field without setting off another round.
    connect(m_search, &QLineEdit::textEdited, this, &CatalogCollectionView::fieldEdited);
    connect(m_search, &QLineEdit::returnPressed, this, &CatalogCollectionView::submitSearch);
    // Escape in the field clears the search, as its clear button does, and shows the whole list
    // at once.
    auto *clearSearch = new QAction(QStringLiteral("Clear Search"), m_search);
    clearSearch->setShortcut(QKeySequence(Qt::Key_Escape));
    // With the widget context, Escape acts here only while the field itself has the focus.
    clearSearch->setShortcutContext(Qt::WidgetShortcut);
    connect(clearSearch, &QAction::triggered, this, [this] {
        if (m_search->text().isEmpty())
            return;
        // The order matters. clear() emits no textEdited, so fieldEdited() has to pass the empty
        // text to the store, which also starts the timer. submitSearch() then stops that timer and
        // applies what the store now holds; called earlier, it would apply the old text.
        m_search->clear();
        fieldEdited(QString());
        submitSearch();
    });
    m_search->addAction(clearSearch);
    layout->addWidget(m_search);

    for (CatalogNativeMenuKind kind :
         {CatalogNativeMenuKind::sort, CatalogNativeMenuKind::filters, CatalogNativeMenuKind::view})
        layout->addWidget(new CatalogNativeMenu(*m_store, *m_context, kind, CatalogArrangeMode::collection, toolbar));

    layout->addWidget(new CatalogConnectionButton(*m_store, toolbar));
    return toolbar;
}

QWidget *CatalogCollectionView::makeBanner()
{
    auto *banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("offlineBanner"));
    banner->setFrameShape(QFrame::StyledPanel);
    banner->setAutoFillBackground(true);
    banner->setBackgroundRole(QPalette::AlternateBase);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    auto *symbol = new QLabel(banner);
    symbol->setObjectName(QStringLiteral("offlineBannerSymbol"));
    SymbolIcons::show(symbol, QStringLiteral("desktopcomputer"), 14, &CatalogTheme::secondaryText);
    auto *text = new QLabel(QStringLiteral("Showing books on this device"), banner);
    text->setFont(caption);
    text->setForegroundRole(QPalette::PlaceholderText);
    // Left without text here; updateBanner() fills it in.
    m_bannerStatus = new QLabel(banner);
    m_bannerStatus->setObjectName(QStringLiteral("offlineBannerStatus"));
    m_bannerStatus->setFont(caption);
    m_bannerStatus->setForegroundRole(QPalette::PlaceholderText);
    auto *layout = new QHBoxLayout(banner);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(8);
    layout->addWidget(symbol);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(m_bannerStatus);
    return banner;
}

// Picks the explanation for an empty list, and the first case that fits wins. A failed load comes
// before everything else, and filters come before the search: with one filter set and a search
// applied, the advice is to clear the filters.
CatalogCollectionView::EmptyState CatalogCollectionView::emptyState(const CatalogStore &store)
{
    const bool unreachable = store.connectionState().isOffline();
    const QString notCached = QStringLiteral("This collection has not been cached on this device.");
    // A list the server failed to give is no empty list, whatever the lists show meanwhile:
    // the failure is said here, as it is, with a way to try again.
    if (const std::optional<QString> &failure = store.listFailure()) {
        // Offline, the failure is added on a second line under the general explanation, and trying
        // again is still offered.
        if (unreachable)
            return {QStringLiteral("Not available offline"), QStringLiteral("wifi.slash"),
                    notCached + QLatin1Char('\n') + *failure, true};
        return {QStringLiteral("Could not load books"), QStringLiteral("xmark.circle"), *failure, true};
    }
    // Asked before the offline case, so that an empty list of books on this device is called empty
    // even while the server is out of reach.
    if (store.presence() == CatalogPresence::onThisDevice)
        return {QStringLiteral("Nothing on this device"), QStringLiteral("arrow.down.circle"),
                QStringLiteral("Books you download will show up here.")};
    // Working offline, a collection the cache lacks was never asked for: it is not empty.
    if (unreachable || store.displayPreferences().workOffline())
        return {QStringLiteral("Not available offline"), QStringLiteral("wifi.slash"), notCached};

    QString description;
    if (store.filters().activeCount() >= 1)
        description = QStringLiteral("Try clearing the filters.");
    else if (!store.appliedSearch().isEmpty())
        description = QStringLiteral("No books match that search.");
    else
        description = QStringLiteral("Nothing is available in this collection.");
    return {QStringLiteral("No books"), QStringLiteral("books.vertical.fill"), description};
}

QString CatalogCollectionView::offlineBannerStatus() const
{
    return m_bannerStatus->text();
}

bool CatalogCollectionView::isSearchPending() const
{
    return m_searchTimer->isActive();
}

// Tells what the screen is listing: the section and the last collection on the path. A path of
// collection A, some other page, then collection B gives B, and a path without a collection gives
// none. Routes of other kinds are passed over, so pushing such a page does not change the visit.
// The store must still exist, which callers check first.
CatalogCollectionView::Visit CatalogCollectionView::currentVisit() const
{
    Visit visit{m_store->section(), std::nullopt};
    for (const CatalogRoute &route : m_store->path()) {
        if (route.kind() == CatalogRoute::Kind::collection)
            visit.collection = route.collection();
    }
    return visit;
}

void CatalogCollectionView::updateTitles()
{
    if (!m_store)
        return;
    const QString title = m_store->collectionTitle();
    m_header->setTitle(title);
    m_header->setSubtitle(m_store->collectionCountSubtitle());
    setWindowTitle(title);
}

void CatalogCollectionView::updateBanner()
{
    if (!m_store)
        return;
    // The section for this device shows no banner, since its title already says where the books
    // are.
    m_banner->setVisible(m_store->offlineOverlayActive() && m_store->section() != CatalogSection::onThisDevice);
    // The user's own choice to work offline is named ahead of an unreachable server. The text is
    // set even while the banner is hidden, so it is right when the banner appears.
    m_bannerStatus->setText(m_store->displayPreferences().workOffline() ? QStringLiteral("Working offline")
                                                                        : QStringLiteral("Server unreachable"));
}

void CatalogCollectionView::updateContent()
{
    if (!m_store)
        return;
    // Books come first: as long as the store holds some they stay on screen, even during a load or
    // after a failure. Loading and failure are looked at only when there are none.
    if (m_store->books().empty()) {
        if (m_store->loadingInitial()) {
            m_content = Content::loading;
            m_stack->setCurrentWidget(m_loading);
        } else {
            const EmptyState state = emptyState(*m_store);
            m_empty->show(state.title, state.symbol, state.description);
            // Trying again is offered after a failed load only.
            m_empty->setAction(state.canRetry && m_store->listFailure() ? QStringLiteral("Try Again") : QString());
            m_content = Content::empty;
            m_stack->setCurrentWidget(m_empty);
        }
        return;
    }
    showBooks(m_store->displayPreferences().viewMode());
}

// Shows the books in the wanted mode, making that view if need be and dropping the other, so that
// only one of m_grid and m_list is set between calls. A call for the mode already shown keeps the
// view as it is.
void CatalogCollectionView::showBooks(CatalogViewMode mode)
{
    // The keyboard's place goes over to the other view: the same book, and the focus if the
    // old view had it.
    QAbstractItemView *before = nullptr;
    if (m_grid)
        before = m_grid->view();
    else if (m_list)
        before = m_list->view();
    // Row and focus are read before the switch, because hiding the old view takes the focus from
    // it. A row of -1 stands for no current book.
    const int currentRow = before && before->currentIndex().isValid() ? before->currentIndex().row() : -1;
    const bool hadFocus = before && before->hasFocus();
    QAbstractItemView *after = nullptr;
    if (mode == CatalogViewMode::grid) {
        if (!m_grid) {
            m_grid = new CatalogBookGrid(*m_store, *m_model, *m_images, m_stack);
            m_grid->setObjectName(QStringLiteral("catalogBookGrid"));
            m_grid->setCoverWidth(m_store->displayPreferences().coverWidth());
            connect(m_grid, &CatalogBookGrid::contextMenuRequested, this, &CatalogCollectionView::popUpActions);
            m_stack->addWidget(m_grid);
        }
        m_content = Content::grid;
        m_stack->setCurrentWidget(m_grid);
        after = m_grid->view();
        if (m_list) {
            m_list->hide();
            // The old view is deleted once control is back in the event loop, so the pointer in
            // `before` still holds for the comparison below. m_list is cleared at once, so nothing
            // else here picks up a view on its way out.
            m_list->deleteLater();
            m_list = nullptr;
        }
    } else {
        if (!m_list) {
            m_list = new CatalogBookList(*m_store, *m_model, *m_images, m_stack);
            m_list->setObjectName(QStringLiteral("catalogBookList"));
            connect(m_list, &CatalogBookList::contextMenuRequested, this, &CatalogCollectionView::popUpActions);
            m_stack->addWidget(m_list);
        }
        m_content = Content::list;
        m_stack->setCurrentWidget(m_list);
        after = m_list->view();
        if (m_grid) {
            m_grid->hide();
            m_grid->deleteLater();
            m_grid = nullptr;
        }
    }
    // The usual case when the store changes without a change of mode: the view keeps its own
    // current row, scroll position and focus. For the first view ever made `before` is null, so
    // the code goes on, but with row -1 and no focus it has nothing to carry over.
    if (after == before)
        return;
    // Both views are built on the same model, so row 12 in one is row 12 in the other. A row past
    // the end of the model is dropped.
    if (currentRow >= 0 && currentRow < m_model->rowCount()) {
        after->setCurrentIndex(after->model()->index(currentRow, 0));
        after->scrollTo(after->currentIndex());
    }
    if (hadFocus)
        after->setFocus(Qt::OtherFocusReason);
}

void CatalogCollectionView::popUpActions(qint64 bookID, const QPoint &globalPosition)
{
    if (!m_store || !m_context)
        return;
    // The view sends only an ID, so the book is looked up when the menu is asked for. If the store
    // has no summary for it, no menu opens.
    const std::optional<BookSummary> book = m_store->summary(bookID);
    if (book)
        CatalogBookActions::popUp(*m_store, *m_context, *book, this, globalPosition);
}

void CatalogCollectionView::fieldEdited(const QString &text)
{
    // The timer is not started here but in searchTextChanged(), when the store signals the new
    // text. Text set from elsewhere thus takes the same path as typed text.
    if (m_store)
        m_store->setSearchText(text);
}

void CatalogCollectionView::searchTextChanged()
{
    if (!m_store)
        return;
    const QString text = m_store->searchText();
    // setText() moves the cursor to the end and drops the undo history, so writing back what the
    // user has just typed would disturb an edit in the middle of a word.
    if (m_search->text() != text)
        m_search->setText(text);
    // The store signals every assignment; only a change of the text restarts the wait.
    if (text == m_lastSearchText)
        return;
    m_lastSearchText = text;
    m_pendingSearch = text;
    // The search is of the collection on screen now: the screen may have been made while the
    // store still held the one left, and it lists other collections later.
    m_visit = currentVisit();
    // start() on a running timer begins the wait again, so letters typed in quick succession end
    // in one search for the last text.
    m_searchTimer->start();
}

void CatalogCollectionView::submitSearch()
{
    // Stopping the timer keeps the same text from being applied a second time when the wait runs
    // out.
    m_searchTimer->stop();
    if (m_store)
        startDetached(m_store->applySearch(m_store->searchText()));
}

void CatalogCollectionView::applyPendingSearch()
{
    // The visit is checked again here, so the search is dropped if the store has gone to another
    // section or collection since the text changed.
    if (m_store && currentVisit() == m_visit)
        startDetached(m_store->applySearch(m_pendingSearch));
}

void CatalogCollectionView::leaveIfMovedOn()
{
    // Another section or collection: what was typed here must not apply there.
    if (m_store && currentVisit() != m_visit)
        m_searchTimer->stop();
}

} // namespace tobrin
