/*
 * Builds the PDF reader's widget around a PdfReaderModel, which holds the state while this code
 * draws it and passes user input on. The arrows, menu actions and outline list call the model, and
 * its change signals come back to the update methods, which read the state afresh. The model
 * begins loading during construction, but the document is attached to the page view only at the
 * first show. Toolbar buttons and the page label exist only after attachToolbar, so updates made
 * before then skip them. One fader serves at a time: the window's, once setWindowChrome supplies
 * it, or the reader's own, attached only while the reader is shown.
 */
#include "reader/pdf/PdfReaderView.h"

#include "kit/CatalogMenuButton.h"
#include "kit/CatalogTheme.h"
#include "kit/SymbolIcons.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderTrailingToolbar.h"
#include "reader/pdf/PdfOutlinePopover.h"
#include "reader/pdf/PdfPageView.h"

#include <QAction>
#include <QActionGroup>
#include <QEasingCurve>
#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tobrin {

namespace {

// Makes a divider that can stand in a plain list of actions, which is how viewMenuActions carries
// its groups.
QAction *separator(QObject *parent)
{
    auto *action = new QAction(parent);
    action->setSeparator(true);
    return action;
}

// Makes one edge arrow at its fixed size, without placing it; placeArrows does that. The tooltip
// is escaped because Qt would read markup in it as rich text, while the accessible name is taken
// literally. It takes no focus, so a click leaves the keyboard with the pages.
QToolButton *makeArrow(QWidget *parent, const QString &label, const QString &name, const QString &symbol)
{
    auto *arrow = new QToolButton(parent);
    arrow->setObjectName(name);
    arrow->setAutoRaise(true);
    arrow->setIconSize(QSize(17, 17));
    arrow->setFixedSize(PdfReaderView::arrowWidth, PdfReaderView::arrowHeight);
    arrow->setToolTip(label.toHtmlEscaped());
    arrow->setAccessibleName(label);
    arrow->setFocusPolicy(Qt::NoFocus);
    SymbolIcons::show(arrow, symbol, &CatalogTheme::secondaryText);
    return arrow;
}

// Fades an arrow in or out; a fading or hidden arrow takes no clicks.
void fadeArrow(QToolButton *arrow, QGraphicsOpacityEffect *effect, bool shown, bool animated)
{
    // Clicks follow the target, not the opacity: an arrow on its way in takes them from the start,
    // one on its way out none.
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // The constructor makes the animation a child of the arrow, which is how it is found here. The
    // result is used unchecked, so the animation must exist before the first call.
    auto *fade = arrow->findChild<QPropertyAnimation *>();
    const double target = shown ? 1.0 : 0.0;
    // A fade already heading for this target runs on; restarting it would stretch it by another
    // full duration.
    if (fade->endValue() == target && fade->state() == QAbstractAnimation::Running)
        return;
    // Stopping a fade midway does not emit finished, so a reversed fade-out cannot hide the arrow
    // through the constructor's handler.
    fade->stop();
    // A hidden widget paints nothing at any opacity, so it is shown before fading in. On the way
    // out, hiding waits for the finished handler.
    if (shown)
        arrow->show();
    // Without an animation no finished signal will come, so opacity and visibility are both
    // settled here.
    if (!animated || !arrow->parentWidget()->isVisible()) {
        effect->setOpacity(target);
        arrow->setVisible(shown);
        return;
    }
    // Starting at the present opacity avoids a jump on reversal: if the pointer leaves when a
    // fade-in has reached 0.4, the fade-out runs from 0.4 to 0.
    fade->setStartValue(effect->opacity());
    fade->setEndValue(target);
    fade->start();
}

// The reader's model, already loading `file` on a worker thread: made before the rest of the
// reader, so that the load runs while the widgets are built and shown.
PdfReaderModel *preloadingModel(std::shared_ptr<PreferenceStore> preferences, const QUrl &file, QObject *parent)
{
    auto *model = new PdfReaderModel(std::move(preferences), parent);
    model->preload(file);
    return model;
}

} // namespace

// The model's initialiser reads m_session.fileURL, not the parameter, which has been moved from by
// then; m_session must therefore be declared before m_model in the class.
PdfReaderView::PdfReaderView(ReaderSession session, std::optional<ReaderJump> jump, Callbacks callbacks,
                             std::shared_ptr<PreferenceStore> preferences, QWidget *parent)
    : QWidget(parent)
    , m_session(std::move(session))
    , m_callbacks(std::move(callbacks))
    , m_model(preloadingModel(std::move(preferences), m_session.fileURL, this))
    , m_pageView(new PdfPageView(this))
    , m_failure(new QWidget(this))
    , m_popover(new PdfOutlinePopover(this))
    , m_ownFader(new ReaderToolbarFader(ReaderToolbarFader::Scope::embedded, this))
{
    setObjectName(QStringLiteral("pdfReaderView"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both widgets share one grid cell and so get the same rectangle; showing or hiding the
    // failure view never moves the pages.
    layout->addWidget(m_pageView, 0, 0);
    layout->addWidget(m_failure, 0, 0);
    // Focusing the reader focuses its pages, which take the page keys.
    setFocusProxy(m_pageView);

    // The failure view covers the (empty) pages when the file is no PDF.
    m_failure->setObjectName(QStringLiteral("pdfFailureView"));
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->addStretch(1);
    // Its picture is read from the style's image files when the failure is first shown.
    m_failureIcon = new QLabel(m_failure);
    m_failureIcon->setObjectName(QStringLiteral("pdfFailureIcon"));
    // The same 48 pixels as the picture set in updateFailure, so the label has its room before the
    // picture is there.
    m_failureIcon->setMinimumSize(48, 48);
    m_failureIcon->setAlignment(Qt::AlignCenter);
    failureLayout->addWidget(m_failureIcon);
    auto *failureTitle = new QLabel(tr("Can’t Open PDF"), m_failure);
    failureTitle->setObjectName(QStringLiteral("pdfFailureTitle"));
    failureTitle->setTextFormat(Qt::PlainText);
    failureTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = failureTitle->font();
    titleFont.setWeight(QFont::Bold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    failureTitle->setFont(titleFont);
    failureLayout->addWidget(failureTitle);
    auto *failureText = new QLabel(tr("The file couldn’t be loaded as a PDF."), m_failure);
    // updateFailure finds this label by its name to change the text for a locked file, so the two
    // strings must stay the same.
    failureText->setObjectName(QStringLiteral("pdfFailureDescription"));
    failureText->setTextFormat(Qt::PlainText);
    failureText->setAlignment(Qt::AlignCenter);
    failureText->setWordWrap(true);
    failureLayout->addWidget(failureText);
    failureLayout->addStretch(1);
    m_failure->hide();

    m_previousArrow =
        makeArrow(this, tr("Previous Page"), QStringLiteral("previousPageArrow"), QStringLiteral("chevron.left"));
    m_nextArrow = makeArrow(this, tr("Next Page"), QStringLiteral("nextPageArrow"), QStringLiteral("chevron.right"));
    for (auto [arrow, effect] :
         {std::pair{m_previousArrow, &m_previousOpacity}, std::pair{m_nextArrow, &m_nextOpacity}}) {
        *effect = new QGraphicsOpacityEffect(arrow);
        (*effect)->setOpacity(0.0);
        // The arrow takes ownership of the effect. The animation below is parented to the arrow as
        // well, where fadeArrow looks for it.
        arrow->setGraphicsEffect(*effect);
        auto *fade = new QPropertyAnimation(*effect, "opacity", arrow);
        fade->setDuration(arrowFadeMs);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // Runs after fades in both directions; only one that ended at 0 hides the arrow.
        connect(fade, &QPropertyAnimation::finished, arrow, [arrow, effect = *effect] {
            if (effect->opacity() <= 0.0)
                arrow->hide();
        });
        arrow->hide();
        // Together with the zero opacity and the hide above, this matches a model with no edge
        // hovered, so the first hover has a full fade to run.
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    connect(m_previousArrow, &QToolButton::clicked, m_model, &PdfReaderModel::stepBack);
    connect(m_nextArrow, &QToolButton::clicked, m_model, &PdfReaderModel::stepForward);

    createActions();

    m_ownFader->setTitle(m_session.title);
    m_model->setToolbarFader(m_ownFader);

    connect(m_model, &PdfReaderModel::outlineChanged, this, [this] {
        m_popover->listModel()->setEntries(m_model->outline());
        // An open list must not outlast its entries. Clearing the model's flag, rather than hiding
        // the popover here, keeps the two in agreement.
        if (m_model->outline().empty())
            m_model->setShowOutline(false);
        updateToolbar();
    });
    connect(m_model, &PdfReaderModel::currentPageChanged, this, [this](int page) {
        m_popover->listModel()->setCurrentPage(page);
        updateToolbar();
    });
    connect(m_model, &PdfReaderModel::pageCountChanged, this, &PdfReaderView::updateToolbar);
    connect(m_model, &PdfReaderModel::documentFailedChanged, this, &PdfReaderView::updateFailure);
    connect(m_model, &PdfReaderModel::zoomStateChanged, this, &PdfReaderView::updateZoomState);
    connect(m_model, &PdfReaderModel::stepStateChanged, this, &PdfReaderView::updateStepState);
    connect(m_model, &PdfReaderModel::edgeHoverChanged, this, [this] { updateArrows(true); });
    connect(m_model, &PdfReaderModel::showOutlineChanged, this, &PdfReaderView::updateOutlinePopover);
    // Lets the menu follow the model whoever changed the layout. setChecked emits toggled but not
    // triggered, so this does not call setDisplayMode again.
    connect(m_model, &PdfReaderModel::displayModeChanged, this, [this](PdfDisplayModeOption option) {
        for (QAction *action : m_pageLayouts->actions())
            action->setChecked(action->data().toInt() == int(option));
    });
    // The popover can also close without the model asking, and its flag would then still say the
    // outline is shown.
    connect(m_popover, &PdfOutlinePopover::closed, m_model, [this] { m_model->setShowOutline(false); });
    connect(m_popover, &PdfOutlinePopover::entryChosen, this, [this](const PdfOutlineEntry &entry) {
        // Outline entries count pages from 0 and the model from 1, so index 0 goes to page 1. An
        // entry without a page only closes the list.
        if (m_model->pdfView() && entry.pageIndex)
            m_model->goToPage(*entry.pageIndex + 1);
        m_model->setShowOutline(false);
    });

    // A jump waiting for this book when the reader is made is kept by the model until the
    // document is open, where it replaces the start position.
    setJump(jump);

    // The signals tell of changes only, so the starting state is read once by hand.
    updateToolbar();
    updateZoomState();
    updateStepState();
}

// With window chrome the reader's own fader was already detached in setWindowChrome. Otherwise it
// lets go here, while the page view still exists; QWidget deletes the children only after this
// body.
PdfReaderView::~PdfReaderView()
{
    if (!m_windowChrome)
        m_ownFader->detach();
}

void PdfReaderView::createActions()
{
    // The symbols are drawn in the colours of the window the reader is in, as it turns dark or light.
    m_contents = new QAction(tr("Contents"), this);
    SymbolIcons::show(m_contents, this, QStringLiteral("list.bullet.indent"), SymbolIcons::role(QPalette::ButtonText));
    m_contents->setObjectName(QStringLiteral("contents"));
    // This only asks for the list to be shown; clearing the flag is left to the popover's signals
    // and to an emptied outline.
    connect(m_contents, &QAction::triggered, m_model, [this] { m_model->setShowOutline(true); });

    m_previousPage = new QAction(tr("Previous Page"), this);
    m_previousPage->setObjectName(QStringLiteral("previousPage"));
    connect(m_previousPage, &QAction::triggered, m_model, &PdfReaderModel::stepBack);
    m_nextPage = new QAction(tr("Next Page"), this);
    m_nextPage->setObjectName(QStringLiteral("nextPage"));
    connect(m_nextPage, &QAction::triggered, m_model, &PdfReaderModel::stepForward);

    m_zoomIn = new QAction(tr("Zoom In"), this);
    SymbolIcons::show(m_zoomIn, this, QStringLiteral("plus.magnifyingglass"), SymbolIcons::role(QPalette::ButtonText));
    m_zoomIn->setObjectName(QStringLiteral("zoomIn"));
    // On many keyboards plus is the shifted equals key; with both sequences that key zooms in with
    // or without Shift.
    m_zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(m_zoomIn, &QAction::triggered, m_model, &PdfReaderModel::zoomIn);
    m_zoomOut = new QAction(tr("Zoom Out"), this);
    SymbolIcons::show(m_zoomOut, this, QStringLiteral("minus.magnifyingglass"),
                      SymbolIcons::role(QPalette::ButtonText));
    m_zoomOut->setObjectName(QStringLiteral("zoomOut"));
    m_zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    connect(m_zoomOut, &QAction::triggered, m_model, &PdfReaderModel::zoomOut);
    m_actualSize = new QAction(tr("Actual Size"), this);
    m_actualSize->setObjectName(QStringLiteral("actualSize"));
    m_actualSize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(m_actualSize, &QAction::triggered, m_model, &PdfReaderModel::actualSize);
    m_zoomToFit = new QAction(tr("Zoom to Fit"), this);
    m_zoomToFit->setObjectName(QStringLiteral("zoomToFit"));
    m_zoomToFit->setCheckable(true);
    // triggered hands over the new check state, which becomes the argument of setZoomToFit.
    // updateZoomState sets the check mark without emitting triggered, so the two do not chase each
    // other.
    connect(m_zoomToFit, &QAction::triggered, m_model, &PdfReaderModel::setZoomToFit);

    m_viewOptionsMenu = new QMenu(tr("View Options"), this);
    m_viewOptionsMenu->setObjectName(QStringLiteral("viewOptionsMenu"));
    QMenu *layouts = m_viewOptionsMenu->addMenu(tr("Page Layout"));
    layouts->setObjectName(QStringLiteral("pageLayoutMenu"));
    m_pageLayouts = new QActionGroup(this);
    m_pageLayouts->setExclusive(true);
    // Adds one checkable entry per layout. The number kept as its data is what the
    // displayModeChanged handler compares to move the check mark, so both sides must use the same
    // int conversion.
    for (const auto &[option, raw] : RawValueCases<PdfDisplayModeOption>::cases) {
        QAction *action = layouts->addAction(title(option));
        action->setObjectName(QString::fromLatin1(raw));
        action->setCheckable(true);
        action->setData(int(option));
        action->setChecked(option == m_model->displayMode());
        m_pageLayouts->addAction(action);
        // The capture is written out as a copy because structured bindings cannot be captured by
        // plain name before C++20.
        connect(action, &QAction::triggered, m_model, [this, option = option] { m_model->setDisplayMode(option); });
    }
    m_viewOptionsMenu->addSeparator();
    m_viewOptionsMenu->addAction(m_zoomIn);
    m_viewOptionsMenu->addAction(m_zoomOut);
    m_viewOptionsMenu->addSeparator();
    m_viewOptionsMenu->addAction(m_actualSize);
    m_viewOptionsMenu->addAction(m_zoomToFit);

    // Has to come after the options menu is filled, since actions() returns the list as it is now.
    // The five entries here and seven from that menu make twelve. They are the same QAction
    // objects, so enabled and checked states agree wherever they are shown.
    m_viewMenuActions = {m_contents, separator(this), m_previousPage, m_nextPage, separator(this)};
    m_viewMenuActions += m_viewOptionsMenu->actions();
}

QList<QAction *> PdfReaderView::viewMenuActions() const
{
    return m_viewMenuActions;
}

// Fills a toolbar once. The zoom-in button marks that as done, so a null toolbar or any later
// call, even with another toolbar, changes nothing.
void PdfReaderView::attachToolbar(ReaderTrailingToolbar *toolbar)
{
    if (!toolbar || m_zoomInButton)
        return;
    m_contentsButton = toolbar->addAction(m_contents);
    m_zoomOutButton = toolbar->addAction(m_zoomOut);
    m_zoomInButton = toolbar->addAction(m_zoomIn);

    auto *options = new CatalogMenuButton(toolbar);
    options->setObjectName(QStringLiteral("viewOptionsButton"));
    options->setText(tr("View Options"));
    options->setToolTip(tr("View Options"));
    options->setAccessibleName(tr("View Options"));
    SymbolIcons::show(options, QStringLiteral("ellipsis.circle"));
    options->setAutoRaise(true);
    options->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    options->setMenu(m_viewOptionsMenu);
    toolbar->addWidget(options);
    m_viewOptionsButton = options;

    auto *label = new QLabel(toolbar);
    label->setObjectName(QStringLiteral("pdfPageLabel"));
    label->setTextFormat(Qt::PlainText);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes 85% of the reader's font size but at least 6 points: 10 gives 8.5, and 7 would give
    // 5.95 and becomes 6. The floor also covers a font sized in pixels, whose point size reads as
    // -1. Digits of equal width keep the label steady as pages turn.
    digits.setPointSizeF(std::max(6.0, font().pointSizeF() * 0.85));
    label->setFont(digits);
    label->setForegroundRole(QPalette::PlaceholderText);
    toolbar->addWidget(label);
    m_pageLabel = label;

    // The page count and outline may have arrived before these widgets existed, so they are filled
    // from the model now.
    updateToolbar();
}

// Switches between the window's fader and the reader's own. The own fader is detached before the
// other takes over, and comes back only if the reader is visible; a hidden reader gets it at its
// next showEvent. The fader passed in is given a title and darkness but is neither attached nor
// detached here.
void PdfReaderView::setWindowChrome(ReaderToolbarFader *fader)
{
    if (fader == m_windowChrome)
        return;
    // Set before the calls below because pageIsDark chooses its source by this member.
    m_windowChrome = fader;
    if (fader) {
        m_ownFader->detach();
        fader->setTitle(m_session.title);
        fader->setPageIsDark(pageIsDark());
    } else if (isVisible()) {
        m_ownFader->attach(m_pageView);
    }
    m_model->setChromeOverride(fader);
}

// Passes on a jump meant for this book. One for another book is left alone and not reported as
// handled. The callback runs once the model has accepted the jump, even if it is only kept for
// later, and since the constructor calls this, it can run before the creator has its pointer to
// the reader.
void PdfReaderView::setJump(const std::optional<ReaderJump> &jump)
{
    if (!jump || jump->bookID != m_session.bookID)
        return;
    m_model->jump(jump->percent);
    if (m_callbacks.onJumpHandled)
        m_callbacks.onJumpHandled();
}

// Attaches the document on the first show only, so hiding and showing the reader again keeps the
// place in the book.
void PdfReaderView::openDocument()
{
    if (m_opened)
        return;
    // Set before attaching, so that a show event arriving during the attach cannot start a second
    // one.
    m_opened = true;
    m_model->attach(m_pageView, m_session, m_callbacks.onProgress);
    updateToolbar();
    updateZoomState();
    updateStepState();
}

// Prepares the fader, appearance and arrows before opening the document, so the pages arrive in a
// finished reader. Qt also sends this event when a minimised window is restored, so each step has
// to bear repeating.
void PdfReaderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_windowChrome)
        m_ownFader->attach(m_pageView);
    applyPageAppearance();
    placeArrows();
    openDocument();
}

void PdfReaderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!m_windowChrome)
        m_ownFader->detach();
}

void PdfReaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeArrows();
}

// The page's darkness is worked out from palettes, so it is passed to the fader again when one
// changes.
void PdfReaderView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyPageAppearance();
}

// Reading the window's palette under window chrome would feed the chrome's own result back into
// it.
bool PdfReaderView::pageIsDark() const
{
    // A reader window's palette is the one its chrome gives it after the page's darkness, so
    // there the appearance is the application's; embedded, it is the surrounding window's.
    if (m_windowChrome)
        return ReaderSettings::systemAppearanceIsDark();
    // Lightness runs from 0 to 255 and the middle divides it: a window grey of 45 counts as dark,
    // one of 239 as light.
    return window()->palette().color(QPalette::Window).lightness() < 128;
}

ReaderChrome *PdfReaderView::faderInUse() const
{
    if (m_windowChrome)
        return m_windowChrome;
    return m_ownFader;
}

void PdfReaderView::applyPageAppearance()
{
    if (ReaderChrome *fader = faderInUse())
        fader->setPageIsDark(pageIsDark());
}

// The arrows are in no layout, so they are placed by hand on each show and resize: centred in
// height, one at each side. In a reader too small for them the clamps keep the coordinates from
// going negative. Raising them keeps them above the pages and the failure view, which are their
// siblings.
void PdfReaderView::placeArrows()
{
    const int y = std::max(0, (height() - arrowHeight) / 2);
    m_previousArrow->move(arrowMargin, y);
    m_nextArrow->move(std::max(0, width() - arrowMargin - arrowWidth), y);
    m_previousArrow->raise();
    m_nextArrow->raise();
}

// Safe to call at any time, as it reads everything from the model. Without an outline the action
// is disabled and its button hidden; without pages the label is hidden and emptied. Page 3 of 120
// reads "3 of 120".
void PdfReaderView::updateToolbar()
{
    const bool hasOutline = !m_model->outline().empty();
    m_contents->setEnabled(hasOutline);
    if (m_contentsButton)
        m_contentsButton->setVisible(hasOutline);
    if (m_pageLabel) {
        const int count = m_model->pageCount();
        m_pageLabel->setVisible(count >= 1);
        m_pageLabel->setText(count >= 1 ? tr("%1 of %2").arg(m_model->currentPage()).arg(count) : QString());
    }
}

void PdfReaderView::updateZoomState()
{
    m_zoomIn->setEnabled(m_model->canZoomIn());
    m_zoomOut->setEnabled(m_model->canZoomOut());
    m_zoomToFit->setChecked(m_model->autoScalesOn());
}

void PdfReaderView::updateStepState()
{
    m_previousPage->setEnabled(m_model->canStepBack());
    m_nextPage->setEnabled(m_model->canStepForward());
    // An arrow that cannot step is disabled but still fades in on hover, since updateArrows looks
    // only at the pointer.
    m_previousArrow->setEnabled(m_model->canStepBack());
    m_nextArrow->setEnabled(m_model->canStepForward());
}

// No hover equals neither region, so both arrows fade out; otherwise exactly one is the target.
void PdfReaderView::updateArrows(bool animated)
{
    const std::optional<ReaderPointerRegion> hover = m_model->edgeHover();
    fadeArrow(m_previousArrow, m_previousOpacity, hover == ReaderPointerRegion::leading, animated);
    fadeArrow(m_nextArrow, m_nextOpacity, hover == ReaderPointerRegion::trailing, animated);
}

// Runs when the failed state changes and reads documentLocked in the same pass, so the model must
// have set that before it signals.
void PdfReaderView::updateFailure()
{
    const bool failed = m_model->documentFailed();
    if (failed && m_failureIcon->pixmap().isNull())
        SymbolIcons::show(m_failureIcon, QStringLiteral("doc.questionmark"), 48, &CatalogTheme::secondaryText);
    m_failure->setVisible(failed);
    const QString why = m_model->documentLocked() ? tr("The file couldn’t be opened: it’s protected by a password.")
                                                  : tr("The file couldn’t be loaded as a PDF.");
    if (auto *description = m_failure->findChild<QLabel *>(QStringLiteral("pdfFailureDescription")))
        description->setText(why);
    if (failed && !m_errorReported) {
        // Set before the callback, so that a callback leading back here does not report twice. It
        // is never cleared here, which limits the reader to one report.
        m_errorReported = true;
        if (m_callbacks.onError)
            m_callbacks.onError(why);
    }
    updateToolbar();
}

void PdfReaderView::updateOutlinePopover()
{
    if (!m_model->showOutline()) {
        m_popover->hide();
        return;
    }
    // An open list stays where it is, even if the button has since moved.
    if (m_popover->isVisible())
        return;
    QPoint position;
    // Opens below the Contents button when that can be seen, else 8 pixels in from the reader's
    // top right corner: a reader 1000 wide and a popover 300 wide give x = 692. A reader narrower
    // than the popover gives 0. The positions are global, not relative to the reader.
    if (m_contentsButton && m_contentsButton->isVisible())
        position = m_contentsButton->mapToGlobal(QPoint(0, m_contentsButton->height()));
    else
        position = mapToGlobal(QPoint(std::max(0, width() - m_popover->width() - 8), 8));
    m_popover->popUp(position);
}

} // namespace tobrin
