/*
 * Follows a shared store and shows one of three pages in a stack: opening, unavailable, or a
 * chrome strip with the reader below it. Store signals lead to update(), which compares the
 * store's session with this screen's book and either builds the reader page through the factory or
 * takes it down. Reader events travel back to the store through hooks, while jumps reach the
 * reader through the setter that the factory returned. The first show event starts the opening;
 * destruction cancels it and clears the store's session.
 */
#include "reader/ReaderContainerView.h"

#include "kit/ReaderWindowView.h"
#include "kit/StoreTasks.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderMessageBar.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderToolbarFader.h"
#include "store/CatalogStore.h"

#include <QEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tobrin {

ReaderContainerView::ReaderContainerView(CatalogStore &store, qint64 bookID, ReaderFactory readers, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_bookID(bookID)
    , m_readers(std::move(readers))
{
    setObjectName(QStringLiteral("readerContainer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("readerContent"));
    m_opening = new ReaderOpeningView(m_stack);
    m_unavailable = new ReaderUnavailableView(m_stack);
    m_stack->addWidget(m_opening);
    m_stack->addWidget(m_unavailable);
    layout->addWidget(m_stack);
    // A retry uses the same token as the first opening, so destroying the screen cancels either
    // one.
    connect(m_unavailable, &ReaderUnavailableView::tryAgain, this, [this] {
        if (m_store)
            startDetached(m_store->openReader(m_bookID, m_openCancel.token()));
    });

    m_alert = new ReaderProgressAlert(this);
    connect(m_alert, &ReaderProgressAlert::continueFromRemote, this, [this] {
        if (m_store)
            startDetached(m_store->acceptRemoteProgress(m_bookID));
    });
    connect(m_alert, &ReaderProgressAlert::keepThisDevice, this, [this] {
        if (m_store)
            m_store->keepLocalProgress();
    });

    connect(&store, &CatalogStoreState::readerSessionChanged, this, &ReaderContainerView::update);
    connect(&store, &CatalogStoreState::openingReaderChanged, this, &ReaderContainerView::update);
    connect(&store, &CatalogStoreState::bookDetailChanged, this, &ReaderContainerView::update);
    connect(&store, &CatalogStoreState::progressResultChanged, this,
            [this] { m_alert->update(m_store->progressResult(), m_bookID); });
    connect(&store, &CatalogStoreState::readerNoticeChanged, this, &ReaderContainerView::updateNotice);
    connect(&store, &CatalogStoreState::readerJumpChanged, this, [this] {
        if (m_setJump)
            m_setJump(m_store->readerJump());
    });
    // The connections above report only later changes, so what the store already holds is read
    // once here.
    update();
    m_alert->update(store.progressResult(), m_bookID);
}

// Leaving: the pending position goes out now, and the store's reader ends whichever book it
// shows, so that coming back opens the book anew.
ReaderContainerView::~ReaderContainerView()
{
    // Comes before the store check because the cancellation source belongs to this object and must
    // fire even when the store is gone. If clearing the session below signals a change, update()
    // can still run, as the members are alive until this body ends.
    m_openCancel.cancel();
    if (!m_store)
        return;
    m_store->flushReadingProgress();
    m_store->setReaderSession(std::nullopt);
    m_store->setReaderJump(std::nullopt);
}

QString ReaderContainerView::title() const
{
    // The store may hold another book's session or detail, so each is matched against m_bookID
    // before its title is used.
    if (m_store) {
        if (const std::optional<ReaderSession> &session = m_store->readerSession();
            session && session->bookID == m_bookID)
            return session->title;
        if (const std::optional<BookDetail> &detail = m_store->bookDetail(); detail && detail->summary.id == m_bookID)
            return detail->summary.title;
    }
    return QStringLiteral("Reader");
}

QWidget *ReaderContainerView::currentContent() const
{
    return m_stack->currentWidget();
}

bool ReaderContainerView::pageIsDark() const
{
    return ReaderSettings::systemAppearanceIsDark();
}

// Hides QWidget::update(): a call on this type reads the store again and picks the page, rather
// than scheduling a repaint.
void ReaderContainerView::update()
{
    if (!m_store)
        return;
    setWindowTitle(title());
    const std::optional<ReaderSession> &session = m_store->readerSession();
    // Another book's session counts as none.
    if (session && session->bookID == m_bookID) {
        showReader(*session);
        return;
    }
    // Both remaining outcomes replace the reader, so its page goes before either view is made
    // current.
    dropReader();
    if (m_store->openingReader()) {
        const std::optional<BookSummary> listed = m_store->summary(m_bookID);
        m_opening->setText(ReaderWindowView::openingText(listed ? listed->title : QStringLiteral("book")));
        m_opening->setDark(pageIsDark());
        m_stack->setCurrentWidget(m_opening);
        return;
    }
    // The error itself is the catalogue window's to show.
    m_unavailable->setTexts(ReaderWindowView::failedTitle(), ReaderWindowView::unavailableDescription(), true);
    m_stack->setCurrentWidget(m_unavailable);
}

void ReaderContainerView::updateNotice()
{
    // Over this book's reader only, once it shows.
    if (m_notice && m_store)
        m_notice->showMessage(m_store->readerNotice());
}

void ReaderContainerView::showReader(const ReaderSession &session)
{
    // update() also runs when the book detail or the opening flag changes; an equal session must
    // leave the open reader alone instead of rebuilding it. The same check keeps a session that
    // gave no widget from being tried again at each signal.
    if (m_shownSession == session)
        return;
    dropReader();
    // Must follow dropReader(), which resets this field.
    m_shownSession = session;

    ReaderContent content;
    m_page = new QWidget(m_stack);
    m_page->setObjectName(QStringLiteral("readerPage"));
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new ReaderChromeBar(m_page);
    m_bar->setObjectName(QStringLiteral("readerChromeBar"));
    m_bar->setTitle(session.title);
    layout->addWidget(m_bar);
    if (canOpen(session.format) && m_readers) {
        // The hooks hold a guarded store pointer and the book's id by value, not `this`. A dropped
        // page lives on until its deferred deletion, so its reader may still call them; they then
        // report for the right book, or do nothing if the store is gone.
        QPointer<CatalogStore> store = m_store;
        const qint64 bookID = m_bookID;
        ReaderHooks hooks;
        hooks.onEpubProgress = [store, bookID](const EpubProgressPayload &payload) {
            if (store)
                store->reportEpubProgress(bookID, payload);
        };
        hooks.onEpubLocationTotal = [store, bookID](qint64 total) {
            if (store)
                store->setEpubLocationTotal(bookID, total);
        };
        hooks.onPdfProgress = [store, bookID](const PdfProgressPayload &payload) {
            if (store)
                store->reportPdfProgress(bookID, payload);
        };
        hooks.onPdfPageCount = [store, bookID](qint64 pages) {
            if (store)
                store->setPdfPageCount(bookID, pages);
        };
        hooks.onError = [store](const QString &message) {
            if (store)
                store->setLastError(message);
        };
        // A handled jump is cleared in the store, as one left there would be passed to the next
        // reader built here.
        hooks.onJumpHandled = [store] {
            if (store)
                store->setReaderJump(std::nullopt);
        };
        // No window fader: the readers' own faders drive only this strip.
        content = m_readers(session, m_store->readerJump(), std::move(hooks), m_bar, nullptr);
    }
    // Reached when the format cannot be opened, no factory was given, or the factory returned no
    // widget. The page was not yet added to the stack, so it is deleted at once, and
    // m_shownSession stays set.
    if (!content.widget) {
        delete m_page;
        m_page = nullptr;
        m_bar = nullptr;
        m_unavailable->setTexts(ReaderWindowView::unsupportedTitle(session.formatLabel),
                                ReaderWindowView::unavailableDescription());
        m_stack->setCurrentWidget(m_unavailable);
        return;
    }
    m_reader = content.widget;
    m_setJump = std::move(content.setJump);
    // Failures go to the catalogue window's alert; what the store says about this book's
    // positions is a line above the page, as in a reader window.
    m_notice = new ReaderMessageBar(m_page);
    layout->addWidget(m_notice);
    // The layout gives the reader m_page as its parent, so it is deleted with the page. The
    // stretch of 1 lets it take the height that the strip and the notice leave.
    layout->addWidget(m_reader, 1);
    m_stack->addWidget(m_page);
    m_stack->setCurrentWidget(m_page);
    m_reader->setFocus();
    updateNotice();
}

void ReaderContainerView::dropReader()
{
    // These are cleared before the early return because a session that gave no widget leaves
    // m_shownSession set without a page.
    m_shownSession.reset();
    m_setJump = {};
    m_notice = nullptr;
    if (!m_page)
        return;
    // The members are emptied before the stack changes, so that code run by that change finds no
    // page that is on its way out.
    QWidget *page = m_page;
    m_page = nullptr;
    m_reader = nullptr;
    m_bar = nullptr;
    m_stack->removeWidget(page);
    // Deferred because this can be reached from one of the reader's own hooks, through the store
    // and its signals; deleting at once would destroy the caller while it still runs.
    page->deleteLater();
}

void ReaderContainerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show opens the book; hiding and showing the screen again does not.
    if (m_started || !m_store)
        return;
    m_started = true;
    // Returns at once when the store already shows this book.
    startDetached(m_store->openReader(m_bookID, m_openCancel.token()));
}

void ReaderContainerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The darkness is read from the system appearance and not kept here, so the opening view must
    // be told again after a palette change.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        m_opening->setDark(pageIsDark());
}

} // namespace tobrin
