/*
 * Ties one book's store to the widgets that show it. Signals from the store lead to
 * updateContent(), which picks the reader, the opening page or the failure page from the store's
 * present state; the reader reports back through hooks that call the store. Opening starts at the
 * first show, not in the constructor. From then on, hiding, minimising and deactivating flush the
 * reading position, until m_closed is set and the store's close() does it a last time.
 */
#include "reader/ReaderWindow.h"

#include "kit/ReaderWindowView.h"
#include "kit/ScreenPlacement.h"
#include "kit/StoreTasks.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderMessageBar.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderStateViews.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/epub/EpubReaderView.h"
#include "store/CatalogStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

ReaderWindow::ReaderWindow(CatalogStore &store, qint64 bookID, ReaderFactory readers,
                           ReaderWindowStore::Sleeper sleeper, QWidget *parent)
    : QMainWindow(parent)
    , m_model(new ReaderWindowStore(store, bookID, std::move(sleeper), this))
    , m_readers(std::move(readers))
{
    setObjectName(QStringLiteral("readerWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    sizeWithinScreen(this, kDefaultSize, kMinimumSize);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = new ReaderChromeBar(central);
    m_bar->setObjectName(QStringLiteral("readerChromeBar"));
    m_bar->setFader(&m_model->chrome());
    layout->addWidget(m_bar);

    m_errorBar = new ReaderMessageBar(central);
    layout->addWidget(m_errorBar);

    m_stack = new QStackedWidget(central);
    m_stack->setObjectName(QStringLiteral("readerContent"));
    m_opening = new ReaderOpeningView(m_stack);
    m_unavailable = new ReaderUnavailableView(m_stack);
    m_stack->addWidget(m_opening);
    m_stack->addWidget(m_unavailable);
    layout->addWidget(m_stack, 1);
    setCentralWidget(central);
    connect(m_unavailable, &ReaderUnavailableView::tryAgain, this, [this] { startDetached(m_model->open()); });

    m_alert = new ReaderProgressAlert(this);
    connect(m_alert, &ReaderProgressAlert::continueFromRemote, this,
            [this] { startDetached(m_model->acceptRemoteProgress()); });
    connect(m_alert, &ReaderProgressAlert::keepThisDevice, this, [this] { m_model->keepLocalProgress(); });

    buildMenus();

    connect(m_model, &ReaderWindowStore::sessionChanged, this, &ReaderWindow::updateContent);
    connect(m_model, &ReaderWindowStore::openingChanged, this, &ReaderWindow::updateContent);
    connect(m_model, &ReaderWindowStore::lastErrorChanged, this, &ReaderWindow::updateContent);
    connect(m_model, &ReaderWindowStore::detailChanged, this, &ReaderWindow::updateContent);
    connect(m_model, &ReaderWindowStore::progressResultChanged, this,
            [this] { m_alert->update(m_model->progressResult(), m_model->bookID()); });
    // Until showReader() has stored m_setJump there is no reader to tell; a jump set before that
    // is passed to the factory instead.
    connect(m_model, &ReaderWindowStore::jumpChanged, this, [this] {
        if (m_setJump)
            m_setJump(m_model->jump());
    });
    // Only the opening page is coloured from here, and only while there is no session to show.
    connect(&m_model->chrome(), &ReaderChrome::pageIsDarkChanged, this, [this](bool dark) {
        if (!m_model->session())
            m_opening->setDark(dark);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &ReaderWindow::applicationStateChanged);
    // A window belongs to the account it was opened under and goes when that one does.
    connect(m_model, &ReaderWindowStore::accountLeft, this, &QWidget::close, Qt::QueuedConnection);

    updateContent();
}

ReaderWindow::~ReaderWindow()
{
    // A window deleted without being closed still ends as one that was.
    if (!m_closed) {
        // The store is a child object, deleted later by the base class destructor, so it can still
        // be used here. After a normal close the flag is already set and close() doesn't run
        // twice.
        m_closed = true;
        m_model->close();
    }
}

void ReaderWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("readerFileMenu"));
    m_closeAction = file->addAction(QStringLiteral("Close Window"));
    m_closeAction->setObjectName(QStringLiteral("closeWindow"));
    m_closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(m_closeAction, &QAction::triggered, this, &QWidget::close);

    m_viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    m_viewMenu->setObjectName(QStringLiteral("readerViewMenu"));
    // Stays disabled until showReader() has actions to put in it.
    m_viewMenu->setEnabled(false);
}

QLabel *ReaderWindow::errorLabel() const
{
    return m_errorBar->label();
}

QWidget *ReaderWindow::currentContent() const
{
    return m_stack->currentWidget();
}

// The order of the tests decides what is seen: a session wins over everything, so an error that
// comes while a book is shown goes to the bar and leaves the page in place. Without a session,
// opening wins over an error, so a retry replaces the failure page.
void ReaderWindow::updateContent()
{
    updateTitle();
    if (m_model->session()) {
        showReader();
        updateErrorBar();
        return;
    }
    m_errorBar->hide();
    if (m_model->opening()) {
        m_opening->setText(ReaderWindowView::openingText(m_model->title()));
        m_opening->setDark(m_model->chrome().pageIsDark());
        m_stack->setCurrentWidget(m_opening);
        return;
    }
    // The failure says what went wrong, verbatim, when the store knows.
    m_unavailable->setTexts(ReaderWindowView::failedTitle(),
                            m_model->lastError().value_or(ReaderWindowView::unavailableDescription()), true);
    m_stack->setCurrentWidget(m_unavailable);
}

void ReaderWindow::showReader()
{
    // Several store signals lead here, often for the same session; the reader must be made only
    // once, or the page would start over.
    if (m_readerChosen)
        return;
    // Set before the factory runs: should a hook report an error while the reader is being built,
    // updateContent() comes back here and returns instead of building a second one.
    m_readerChosen = true;
    const ReaderSession &session = *m_model->session();
    ReaderContent content;
    if (canOpen(session.format) && m_readers) {
        // The hooks hold a guarded pointer to the store, so a report that arrives after the store
        // is gone is dropped.
        QPointer<ReaderWindowStore> model(m_model);
        ReaderHooks hooks;
        hooks.onEpubProgress = [model](const EpubProgressPayload &payload) {
            if (model)
                model->reportEpubProgress(payload);
        };
        hooks.onEpubLocationTotal = [model](qint64 total) {
            if (model)
                model->setEpubLocationTotal(total);
        };
        hooks.onPdfProgress = [model](const PdfProgressPayload &payload) {
            if (model)
                model->reportPdfProgress(payload);
        };
        hooks.onPdfPageCount = [model](qint64 pages) {
            if (model)
                model->setPdfPageCount(pages);
        };
        hooks.onError = [model](const QString &message) {
            if (model)
                model->setLastError(message);
        };
        hooks.onJumpHandled = [model] {
            if (model)
                model->setJump(std::nullopt);
        };
        content = m_readers(session, m_model->jump(), std::move(hooks), m_bar, &m_model->chrome());
    }
    // Reached for a format that can't be opened, an empty factory, or a factory that made nothing.
    // The choice is final for this window, since m_readerChosen stays set.
    if (!content.widget) {
        m_unavailable->setTexts(ReaderWindowView::unsupportedTitle(session.formatLabel),
                                ReaderWindowView::unavailableDescription());
        m_stack->setCurrentWidget(m_unavailable);
        return;
    }
    m_reader = content.widget;
    m_setJump = std::move(content.setJump);
    // The stack becomes the parent of the widget, which came without one, and so deletes it with
    // the window.
    m_stack->addWidget(m_reader);
    m_stack->setCurrentWidget(m_reader);
    m_reader->setFocus();
    // The menu shows the view's own action objects, so their checked and enabled states stay in
    // step with the reader. A separator is replaced by a new one of the menu's.
    for (QAction *action : std::as_const(content.viewActions)) {
        if (action->isSeparator())
            m_viewMenu->addSeparator();
        else
            m_viewMenu->addAction(action);
    }
    m_viewMenu->setEnabled(!content.viewActions.isEmpty());
}

void ReaderWindow::updateTitle()
{
    const QString title = m_model->title();
    m_model->chrome().setTitle(title);
    // Attached, the chrome gives the window the same title; this covers the time before.
    setWindowTitle(ReaderToolbarFader::windowTitleText(title));
}

void ReaderWindow::updateErrorBar()
{
    const std::optional<QString> &error = m_model->lastError();
    // An error needs a reader behind it to be shown in the bar; while the unsupported page is up,
    // m_reader is null and the bar stays hidden.
    bool shown = error && m_reader;
    // A reader that failed before it was ready shows the failure in its own place already.
    if (auto *epub = qobject_cast<EpubReaderView *>(m_reader); shown && epub && epub->failure() == error)
        shown = false;
    // With no error at all the second branch runs, and showMessage() receives an empty optional.
    if (error && !shown)
        m_errorBar->hide();
    else
        m_errorBar->showMessage(error);
}

void ReaderWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_model->pushPlaceholderDark(ReaderSettings::systemAppearanceIsDark());
    // A window is shown again after being hidden or restored; the appearance above is pushed each
    // time, but the steps below must run only once.
    if (m_started)
        return;
    m_started = true;
    m_model->chrome().setTitle(m_model->title());
    // Done here rather than in the constructor, with the title already set, so that the chrome has
    // it when it takes over the window.
    m_model->chrome().attach(m_stack);
    startDetached(m_model->open());
}

void ReaderWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Minimising flushes through changeEvent; closing through close().
    if (!m_closed && !isMinimized())
        m_model->flushProgress();
}

void ReaderWindow::closeEvent(QCloseEvent *event)
{
    // Runs the store's close() while the window still exists, because the chrome has to detach
    // from a living window. Setting the flag first also keeps the hide event that follows an
    // accepted close from flushing again.
    if (!m_closed) {
        m_closed = true;
        m_model->close();
    }
    event->accept();
}

void ReaderWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    switch (event->type()) {
    case QEvent::WindowStateChange:
        // Maximising and restoring send the same event, so the state itself is checked.
        if (isMinimized() && !m_closed)
            m_model->flushProgress();
        break;
    // Tells of a change to the application's palette; one set on this window alone, as the chrome
    // does for the page, comes as PaletteChange and is ignored here.
    case QEvent::ApplicationPaletteChange:
        m_model->pushPlaceholderDark(ReaderSettings::systemAppearanceIsDark());
        break;
    default:
        break;
    }
}

void ReaderWindow::applicationStateChanged(Qt::ApplicationState state)
{
    // Only the application as a whole going inactive counts; a switch between its own windows
    // keeps it active.
    if (state != Qt::ApplicationActive && !m_closed)
        m_model->flushProgress();
}

} // namespace tobrin
