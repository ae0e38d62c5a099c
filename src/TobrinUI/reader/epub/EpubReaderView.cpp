#include "EpubReaderView.h"

#include "ReaderController.h"
#include "ReaderWebProfile.h"
#include "ReaderWebView.h"

#include "kit/ScreenPlacement.h"
#include "reader/ReaderChromeBar.h"
#include "reader/ReaderSettings.h"
#include "reader/ReaderSettingsPanel.h"
#include "reader/ReaderTOCView.h"
#include "reader/ReaderToolbarFader.h"
#include "reader/ReaderTrailingToolbar.h"

#include <QAction>
#include <QEvent>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <utility>

namespace tobrin {

namespace {

constexpr int edgeButtonWidth = 44;
constexpr int edgeButtonHeight = 64;
constexpr int edgeButtonInset = 10;
constexpr double edgeButtonInkOpacity = 0.55;
constexpr double waitInkOpacity = 0.6;
constexpr int failureMargin = 24;

void setBackground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QToolButton *makeEdgeButton(const QString &glyph, const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setToolTip(label.toHtmlEscaped());
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(edgeButtonWidth, edgeButtonHeight);
    QFont font = button->font();
    font.setPointSize(17);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    button->hide();
    return button;
}

} // namespace

EpubReaderView::EpubReaderView(ReaderSession session, ReaderWebProfile &profile,
                               std::shared_ptr<PreferenceStore> preferences, std::optional<ReaderJump> jump,
                               Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_session(std::move(session))
    , m_callbacks(std::move(callbacks))
    , m_dark(ReaderSettings::systemAppearanceIsDark())
{
    setAccessibleName(tr("Reader"));
    m_settings = new ReaderSettings(std::move(preferences), ReaderTheme::automatic, this);

    QPointer<EpubReaderView> self(this);
    m_controller = new ReaderController(
        profile.workspace(),
        [self](const EpubProgressPayload &payload) {
            if (self && self->m_callbacks.onProgress)
                self->m_callbacks.onProgress(payload);
        },
        [self](const QString &message) {
            if (self)
                self->reportError(message);
        },
        this);

    m_webView = new ReaderWebView(profile, this);
    m_webView->setAccessibleName(tr("Book"));
    m_webView->bind(*m_controller);
    // A main-frame load that fails or a renderer that ends leaves no page to report anything.
    connect(m_webView, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (!ok && !m_controller->isReady())
            reportError(QString());
    });
    connect(m_webView->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // A renderer ended on purpose has a new page coming in its place.
                if (m_controller->restartingPage())
                    return;
                if (status != QWebEnginePage::NormalTerminationStatus || !m_controller->isReady())
                    reportError(QString());
            });

    m_bottomBar = new ReaderBottomBar(this);
    m_bottomBar->hide();

    m_contentsAction = new QAction(tr("Contents"), this);
    m_contentsAction->setObjectName(QStringLiteral("contents"));
    connect(m_contentsAction, &QAction::triggered, this, &EpubReaderView::showContents);
    m_appearanceAction = new QAction(tr("Appearance…"), this);
    m_appearanceAction->setObjectName(QStringLiteral("appearanceMenu"));
    connect(m_appearanceAction, &QAction::triggered, this, &EpubReaderView::showAppearance);
    m_appearanceButtonAction = new QAction(tr("Appearance"), this);
    m_appearanceButtonAction->setObjectName(QStringLiteral("appearance"));
    connect(m_appearanceButtonAction, &QAction::triggered, this, &EpubReaderView::showAppearance);
    m_previousPageAction = new QAction(tr("Previous Page"), this);
    m_previousPageAction->setObjectName(QStringLiteral("previousPage"));
    connect(m_previousPageAction, &QAction::triggered, m_controller, &ReaderController::previousPage);
    m_nextPageAction = new QAction(tr("Next Page"), this);
    m_nextPageAction->setObjectName(QStringLiteral("nextPage"));
    connect(m_nextPageAction, &QAction::triggered, m_controller, &ReaderController::nextPage);

    m_previousButton = makeEdgeButton(QStringLiteral("‹"), tr("Previous Page"), this);
    connect(m_previousButton, &QToolButton::clicked, m_previousPageAction, &QAction::trigger);
    m_nextButton = makeEdgeButton(QStringLiteral("›"), tr("Next Page"), this);
    connect(m_nextButton, &QToolButton::clicked, m_nextPageAction, &QAction::trigger);

    m_cover = new QWidget(this);
    m_cover->setAccessibleName(tr("Opening"));
    auto *coverLayout = new QVBoxLayout(m_cover);
    coverLayout->setContentsMargins(failureMargin, failureMargin, failureMargin, failureMargin);
    coverLayout->addStretch(1);
    // A still word rather than a moving bar: over the web view every frame of an animation
    // recomposes the whole window, which on a machine rendering in software takes the CPU
    // the page needs to lay out the book.
    m_waitLabel = new QLabel(tr("Opening…"), m_cover);
    m_waitLabel->setObjectName(QStringLiteral("epubOpeningIndicator"));
    m_waitLabel->setTextFormat(Qt::PlainText);
    m_waitLabel->setAccessibleName(tr("Opening"));
    coverLayout->addWidget(m_waitLabel, 0, Qt::AlignHCenter);
    // The failure takes the cover's whole width and wraps there.
    m_failureLabel = new QLabel(m_cover);
    m_failureLabel->setObjectName(QStringLiteral("epubFailureText"));
    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failureLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_failureLabel->hide();
    coverLayout->addWidget(m_failureLabel);
    m_tryAgainButton = new QPushButton(tr("Try Again"), m_cover);
    m_tryAgainButton->setObjectName(QStringLiteral("epubTryAgain"));
    m_tryAgainButton->setAccessibleName(tr("Try Again"));
    m_tryAgainButton->hide();
    coverLayout->addWidget(m_tryAgainButton, 0, Qt::AlignHCenter);
    coverLayout->addStretch(1);
    connect(m_tryAgainButton, &QPushButton::clicked, this, &EpubReaderView::tryAgain);

    connect(m_controller, &ReaderController::readyChanged, this,
            [this] { m_cover->setVisible(!m_controller->isReady() || m_failure.has_value()); });

    // While the page lays out a long part of the book it cannot paint or answer; the window
    // says so, and its own controls (Contents, Close) still work.
    m_layingOutLabel = new QLabel(tr("Laying out this part of the book…"), this);
    m_layingOutLabel->setObjectName(QStringLiteral("epubLayingOutIndicator"));
    m_layingOutLabel->setTextFormat(Qt::PlainText);
    m_layingOutLabel->setAlignment(Qt::AlignCenter);
    m_layingOutLabel->setAutoFillBackground(true);
    m_layingOutLabel->setAccessibleName(tr("Laying out this part of the book"));
    m_layingOutLabel->hide();
    connect(m_controller, &ReaderController::pageBusyChanged, this, [this] {
        m_layingOutLabel->setVisible(m_controller->pageBusy() && m_controller->isReady() && !m_failure);
        m_layingOutLabel->raise();
    });
    for (auto signal :
         {&ReaderController::percentChanged, &ReaderController::pageChanged, &ReaderController::pagesChanged,
          &ReaderController::chapterChanged, &ReaderController::locationsReadyChanged})
        connect(m_controller, signal, this, &EpubReaderView::updateBottomBar);
    connect(m_controller, &ReaderController::moveSettled, this, [this] {
        if (std::exchange(m_bottomBarOwed, false))
            showPlaceInBottomBar();
    });
    // The page counts its locations from 0, so its count of them is one more than the last.
    for (auto signal : {&ReaderController::pagesChanged, &ReaderController::locationsReadyChanged}) {
        connect(m_controller, signal, this, [this] {
            if (m_controller->locationsReady() && m_controller->pages() >= 2 && m_callbacks.onLocationTotal)
                m_callbacks.onLocationTotal(m_controller->pages() - 1);
        });
    }
    connect(m_controller, &ReaderController::chromeVisibleChanged, this, &EpubReaderView::updateChromeVisible);
    connect(m_controller, &ReaderController::edgeHoverChanged, this, &EpubReaderView::updateEdgeButtons);
    auto refreshSheet = [this] {
        if (m_tocSheet)
            m_tocSheet->setItems(m_controller->toc(), m_controller->currentHref());
    };
    connect(m_controller, &ReaderController::tocChanged, this, refreshSheet);
    connect(m_controller, &ReaderController::currentHrefChanged, this, refreshSheet);

    // A new theme is always sent to the page again; the other typography only when it differs
    // from what the page has.
    connect(m_settings, &ReaderSettings::themeChanged, this, [this] {
        updateAppearance();
        m_controller->apply(*m_settings, m_dark, true);
    });
    for (auto signal : {&ReaderSettings::fontScaleChanged, &ReaderSettings::marginsChanged,
                        &ReaderSettings::lineHeightChanged, &ReaderSettings::typefaceChanged})
        connect(m_settings, signal, this, [this] { m_controller->apply(*m_settings, m_dark, false); });

    updateAppearance();
    layoutLayers();

    // A jump the host holds already is taken over like a later one: kept until the page can
    // move, and acknowledged once the host has its view.
    if (jump)
        applyJump(*jump, true);
    m_controller->load(m_session, *m_settings, m_dark, m_webView);
}

EpubReaderView::~EpubReaderView()
{
    if (m_appearancePopup)
        m_appearancePopup->removeEventFilter(this);
    ReaderToolbarFader &own = m_controller->toolbarChrome();
    if (own.anchor())
        own.detach();
}

QList<QAction *> EpubReaderView::menuActions() const
{
    return {m_contentsAction, m_appearanceAction, m_previousPageAction, m_nextPageAction};
}

bool EpubReaderView::pageIsDark() const
{
    return isDark(resolved(m_settings->theme(), m_dark));
}

QSize EpubReaderView::sizeHint() const
{
    return {960, 720};
}

void EpubReaderView::setJump(std::optional<ReaderJump> jump)
{
    if (jump)
        applyJump(*jump, false);
}

void EpubReaderView::applyJump(const ReaderJump &jump, bool acknowledgeLater)
{
    if (jump.bookID != m_session.bookID)
        return;
    if (m_controller->hasPosition())
        m_controller->goFraction(jump.percent);
    else
        m_controller->setPendingJumpPercent(jump.percent);
    if (acknowledgeLater) {
        // The host is still making the view; its handler may well reach for it.
        QTimer::singleShot(0, this, [this] {
            if (m_callbacks.onJumpHandled)
                m_callbacks.onJumpHandled();
        });
    } else if (m_callbacks.onJumpHandled) {
        m_callbacks.onJumpHandled();
    }
}

void EpubReaderView::attachToolbar(ReaderChromeBar *bar)
{
    if (!bar || m_bar)
        return;
    m_bar = bar;
    ReaderTrailingToolbar *trailing = bar->trailingToolbar();
    trailing->addAction(m_contentsAction);
    m_appearanceButton = trailing->addAction(m_appearanceButtonAction);

    if (ReaderToolbarFader *windowChrome = bar->fader()) {
        m_usesWindowChrome = true;
        ReaderToolbarFader &own = m_controller->toolbarChrome();
        if (own.anchor())
            own.detach();
        m_controller->setChromeOverride(windowChrome);
        windowChrome->setTitle(m_session.title);
        windowChrome->setPageIsDark(pageIsDark());
    } else {
        bar->setFader(&m_controller->toolbarChrome());
    }
}

void EpubReaderView::reportError(const QString &message)
{
    const QString text = message.isEmpty() ? tr("The EPUB reader failed.") : message;
    if (!m_controller->isReady()) {
        // Before ready only the first failure counts: the rest follow from it.
        if (m_failure)
            return;
        m_failure = text;
        m_failureLabel->setText(text);
        m_waitLabel->hide();
        m_failureLabel->show();
        m_tryAgainButton->show();
        m_cover->show();
        m_cover->raise();
    }
    if (m_callbacks.onError)
        m_callbacks.onError(text);
}

void EpubReaderView::tryAgain()
{
    if (!m_failure || m_controller->isReady())
        return;
    m_failure.reset();
    m_failureLabel->hide();
    m_tryAgainButton->hide();
    m_waitLabel->show();
    m_controller->reload();
}

void EpubReaderView::updateAppearance()
{
    const ReaderTheme theme = resolved(m_settings->theme(), m_dark);
    const QColor page = pageColor(theme);
    const QColor ink = inkColor(theme);
    setBackground(this, page);
    setBackground(m_cover, page);
    m_webView->page()->setBackgroundColor(page);

    QPalette labelPalette = m_failureLabel->palette();
    labelPalette.setColor(QPalette::WindowText, ink);
    labelPalette.setColor(QPalette::Text, ink);
    m_failureLabel->setPalette(labelPalette);
    // The laying-out message is read while the page cannot answer: in the full ink, on the page.
    QPalette layingOutPalette = labelPalette;
    layingOutPalette.setColor(QPalette::Window, page);
    m_layingOutLabel->setPalette(layingOutPalette);
    QColor secondary = ink;
    secondary.setAlphaF(float(waitInkOpacity));
    labelPalette.setColor(QPalette::WindowText, secondary);
    m_waitLabel->setPalette(labelPalette);

    QColor faded = ink;
    faded.setAlphaF(float(edgeButtonInkOpacity));
    for (QToolButton *button : {m_previousButton, m_nextButton}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, faded);
        palette.setColor(QPalette::WindowText, faded);
        button->setPalette(palette);
    }
    if (m_usesWindowChrome && m_controller->chromeOverride())
        m_controller->chromeOverride()->setPageIsDark(isDark(theme));
}

void EpubReaderView::updateBottomBar()
{
    // The page tells where a move went before it has drawn it. The bar changes with the page it
    // tells of, not a frame before it: with software composition every separate change of the
    // window costs a frame of its own, which the page's next frame would wait behind.
    if (m_controller->moves().onItsWay()) {
        m_bottomBarOwed = true;
        return;
    }
    showPlaceInBottomBar();
}

void EpubReaderView::showPlaceInBottomBar()
{
    m_bottomBar->setState(ReaderBottomBar::State{m_controller->percent(), m_controller->page(), m_controller->pages(),
                                                 m_controller->chapter(), m_controller->locationsReady()});
}

void EpubReaderView::updateChromeVisible()
{
    m_bottomBar->setVisible(m_controller->chromeVisible());
    layoutLayers();
}

void EpubReaderView::updateEdgeButtons()
{
    const std::optional<ReaderPointerRegion> hover = m_controller->edgeHover();
    m_previousButton->setVisible(hover == ReaderPointerRegion::leading);
    m_nextButton->setVisible(hover == ReaderPointerRegion::trailing);
}

void EpubReaderView::updatePinning()
{
    // Either panel keeps the chrome; closing the last one starts the countdown again.
    const bool open = (m_tocSheet && m_tocSheet->isVisible()) || (m_appearancePopup && m_appearancePopup->isVisible());
    if (open) {
        m_controller->setChromePinned(true);
        m_controller->cancelChromeHide();
    } else if (m_controller->chromePinned()) {
        m_controller->setChromePinned(false);
        m_controller->scheduleChromeHide();
    }
}

void EpubReaderView::showContents()
{
    // The reader has turned to the contents: a page turn still waiting for the page is not made.
    m_controller->dropKeptMove();
    // The sheet opens with the list at hand; the page's answer replaces it.
    m_controller->loadTOC();
    if (m_tocSheet) {
        m_tocSheet->raise();
        return;
    }
    QPointer<ReaderController> controller(m_controller);
    auto *sheet = new ReaderTOCView(
        m_controller->toc(), m_controller->currentHref(),
        [controller](const ReaderTOCEntry &entry) {
            if (controller)
                controller->goTo(entry.href);
        },
        this);
    m_tocSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        sheet->deleteLater();
        updatePinning();
    });
    sheet->open();
    updatePinning();
}

void EpubReaderView::showAppearance()
{
    if (m_appearancePopup) {
        m_appearancePopup->raise();
        return;
    }
    // The panel is a popup window of its own; placed inside another widget it would be a
    // window that never shows, leaving only the empty host on screen.
    auto *popup = new ReaderSettingsPanel(m_settings, this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->adjustSize();
    popup->installEventFilter(this);
    m_appearancePopup = popup;

    // Below its toolbar button while that is shown (within the reader window where it fits:
    // centred under a button near the window's edge it would hang past the window), else at the
    // reader's top trailing corner; whole on the screen either way.
    if (m_appearanceButton && m_appearanceButton->isVisible())
        showPopupFor(popup, m_appearanceButton, 0, window()->frameGeometry());
    else
        showPopupAt(popup, this, mapToGlobal(QPoint(width() - popup->width() - edgeButtonInset, edgeButtonInset)));
    updatePinning();
}

bool EpubReaderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_appearancePopup && event->type() == QEvent::Hide)
        QTimer::singleShot(0, this, &EpubReaderView::updatePinning);
    return QWidget::eventFilter(watched, event);
}

bool EpubReaderView::event(QEvent *event)
{
    // The page follows the application's light or dark palette. A view inside a window hears of
    // it as the palette its window is given in turn (only windows are told of the application's
    // own change), so both count.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        const bool dark = ReaderSettings::systemAppearanceIsDark();
        if (dark != m_dark) {
            m_dark = dark;
            updateAppearance();
            m_controller->apply(*m_settings, m_dark, false);
        }
    }
    return QWidget::event(event);
}

void EpubReaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void EpubReaderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Without the window's chrome the reader's own fader follows the pointer over this view.
    if (!m_usesWindowChrome)
        m_controller->toolbarChrome().attach(this);
}

void EpubReaderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || m_usesWindowChrome)
        return;
    ReaderToolbarFader &own = m_controller->toolbarChrome();
    if (own.anchor())
        own.detach();
}

void EpubReaderView::layoutLayers()
{
    const QRect area = rect();
    m_webView->setGeometry(area);
    const int barHeight = m_bottomBar->sizeHint().height();
    m_bottomBar->setGeometry(0, area.height() - barHeight, area.width(), barHeight);
    const int buttonTop = (area.height() - edgeButtonHeight) / 2;
    m_previousButton->move(edgeButtonInset, buttonTop);
    m_nextButton->move(area.width() - edgeButtonInset - edgeButtonWidth, buttonTop);
    m_cover->setGeometry(area);
    m_layingOutLabel->setGeometry(area);
    m_layingOutLabel->raise();
    m_bottomBar->raise();
    m_previousButton->raise();
    m_nextButton->raise();
    m_cover->raise();
}

} // namespace tobrin
