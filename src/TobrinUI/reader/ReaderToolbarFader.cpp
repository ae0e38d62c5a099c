/*
 * Follows the pointer through the whole application and works out from its position whether the
 * reader's chrome shows and which edge region of the view the pointer is in. attach installs an
 * application event filter, and the pointer, leave and resize events it sees lead to poll, which
 * adopts the anchor's window if that has changed and then reports both results. In the
 * readerWindow scope the window also gets the reader's title and page palette; its own are saved
 * on takeover and put back on detach, on destruction or before another window is adopted.
 */
#include "ReaderToolbarFader.h"

#include "kit/ApplicationAppearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSinglePointEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tobrin {

ReaderToolbarFader::ReaderToolbarFader(Scope scope, QObject *parent)
    : ReaderChrome(parent)
    , m_scope(scope)
{
    // Both slots do nothing while there is no window. A title or page change that comes early is
    // not lost, because takeOver applies the current values itself.
    connect(this, &ReaderChrome::titleChanged, this, &ReaderToolbarFader::applyTitle);
    connect(this, &ReaderChrome::pageIsDarkChanged, this, &ReaderToolbarFader::applyPageAppearance);
}

ReaderToolbarFader::~ReaderToolbarFader()
{
    // This doesn't go through detach, which could emit chromeVisibleChanged from an object being
    // destroyed.
    if (m_filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    restore();
}

// The order of the tests settles the corners: top wins over bottom, and both win over the sides. A
// point up to titleSlack above the view still counts as top, while one beyond the left or right
// edge is reported as inside.
ReaderPointerRegion ReaderToolbarFader::regionAt(QPointF pointInView, QSizeF viewSize)
{
    const double x = pointInView.x();
    const double d = pointInView.y(); // distance down from the top edge; negative above it
    const double width = viewSize.width();
    const double height = viewSize.height();
    if (x < 0 || x > width)
        return ReaderPointerRegion::inside;
    if (-titleSlack <= d && d < band)
        return ReaderPointerRegion::top;
    if (0 <= height - d && height - d < band)
        return ReaderPointerRegion::bottom;
    if (x < edgeBand)
        return ReaderPointerRegion::leading;
    if (x > width - edgeBand)
        return ReaderPointerRegion::trailing;
    return ReaderPointerRegion::inside;
}

// The revealing strip is measured in the window, not the view. It reaches sideSlack past both
// sides, but a pointer above the window never reveals the chrome.
bool ReaderToolbarFader::revealsChrome(QPointF pointInWindow, QSizeF windowSize)
{
    const double x = pointInWindow.x();
    const double y = pointInWindow.y();
    if (y < 0 || x < -sideSlack || x > windowSize.width() + sideSlack)
        return false;
    return y < revealDepth;
}

QPalette ReaderToolbarFader::pagePalette(bool dark)
{
    QPalette palette;
    // Active and inactive share one colour, so the page looks the same when its window loses
    // focus.
    const auto set = [&palette](QPalette::ColorRole role, QColor active, QColor disabled) {
        palette.setColor(QPalette::Active, role, active);
        palette.setColor(QPalette::Inactive, role, active);
        palette.setColor(QPalette::Disabled, role, disabled);
    };
    if (dark) {
        set(QPalette::Window, QColor(40, 40, 40), QColor(40, 40, 40));
        set(QPalette::WindowText, QColor(224, 224, 224), QColor(120, 120, 120));
        set(QPalette::Base, QColor(28, 28, 28), QColor(40, 40, 40));
        set(QPalette::AlternateBase, QColor(46, 46, 46), QColor(46, 46, 46));
        set(QPalette::Text, QColor(224, 224, 224), QColor(120, 120, 120));
        set(QPalette::Button, QColor(52, 52, 52), QColor(44, 44, 44));
        set(QPalette::ButtonText, QColor(224, 224, 224), QColor(120, 120, 120));
        set(QPalette::BrightText, QColor(255, 92, 92), QColor(255, 92, 92));
        set(QPalette::Light, QColor(72, 72, 72), QColor(72, 72, 72));
        set(QPalette::Midlight, QColor(62, 62, 62), QColor(62, 62, 62));
        set(QPalette::Mid, QColor(36, 36, 36), QColor(36, 36, 36));
        set(QPalette::Dark, QColor(24, 24, 24), QColor(24, 24, 24));
        set(QPalette::Shadow, QColor(0, 0, 0), QColor(0, 0, 0));
        // A light accent under dark text: it stands out from the dark controls beside it and
        // keeps its text readable, which white text on a mid-tone accent would not.
        set(QPalette::Highlight, QColor(230, 160, 90), QColor(80, 80, 80));
        set(QPalette::HighlightedText, QColor(28, 28, 28), QColor(160, 160, 160));
        set(QPalette::ToolTipBase, QColor(52, 52, 52), QColor(52, 52, 52));
        set(QPalette::ToolTipText, QColor(224, 224, 224), QColor(224, 224, 224));
        set(QPalette::PlaceholderText, QColor(150, 150, 150), QColor(100, 100, 100));
        set(QPalette::Link, QColor(230, 160, 90), QColor(120, 120, 120));
    } else {
        set(QPalette::Window, QColor(239, 239, 239), QColor(239, 239, 239));
        set(QPalette::WindowText, QColor(28, 28, 28), QColor(150, 150, 150));
        set(QPalette::Base, QColor(255, 255, 255), QColor(239, 239, 239));
        set(QPalette::AlternateBase, QColor(246, 246, 246), QColor(246, 246, 246));
        set(QPalette::Text, QColor(28, 28, 28), QColor(150, 150, 150));
        set(QPalette::Button, QColor(236, 236, 236), QColor(230, 230, 230));
        set(QPalette::ButtonText, QColor(28, 28, 28), QColor(150, 150, 150));
        set(QPalette::BrightText, QColor(200, 0, 0), QColor(200, 0, 0));
        set(QPalette::Light, QColor(255, 255, 255), QColor(255, 255, 255));
        set(QPalette::Midlight, QColor(246, 246, 246), QColor(246, 246, 246));
        set(QPalette::Mid, QColor(184, 184, 184), QColor(184, 184, 184));
        set(QPalette::Dark, QColor(160, 160, 160), QColor(160, 160, 160));
        set(QPalette::Shadow, QColor(100, 100, 100), QColor(100, 100, 100));
        // Deep enough for white text, and set off from the light controls beside it.
        set(QPalette::Highlight, QColor(150, 80, 20), QColor(200, 200, 200));
        set(QPalette::HighlightedText, QColor(255, 255, 255), QColor(120, 120, 120));
        set(QPalette::ToolTipBase, QColor(255, 255, 225), QColor(255, 255, 225));
        set(QPalette::ToolTipText, QColor(28, 28, 28), QColor(28, 28, 28));
        // Dark enough for small captions on the light pages.
        set(QPalette::PlaceholderText, QColor(104, 104, 104), QColor(170, 170, 170));
        set(QPalette::Link, QColor(150, 80, 20), QColor(150, 150, 150));
    }
    return palette;
}

QWidget *ReaderToolbarFader::windowOf(QWidget *view)
{
    // A view is in a window once it has a parent: its top-level widget is that window.
    if (!view || !view->parentWidget())
        return nullptr;
    return view->window();
}

void ReaderToolbarFader::attach(QWidget *view)
{
    if (!view) {
        detach();
        return;
    }
    if (view == m_anchor)
        return;
    QWidget *window = windowOf(view);
    // A view that is not yet in a window doesn't displace an anchor that is.
    if (!window && windowOf(m_anchor))
        return;
    // Within the same window only the anchor changes. Going through detach would put the old title
    // and palette back, forget the pointer and show the chrome.
    if (window && window == m_window) {
        m_anchor = view;
        return;
    }
    detach();
    m_anchor = view;
    if (!m_filtering) {
        QCoreApplication::instance()->installEventFilter(this);
        m_filtering = true;
    }
    // Takes the window over at once if the view is in one. Otherwise poll returns early, and the
    // poll after a later pointer event finds the window.
    poll();
}

void ReaderToolbarFader::detach()
{
    if (m_filtering) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
        m_filtering = false;
    }
    // Has to run before m_window is cleared, since it works on that window.
    restore();
    m_window = nullptr;
    m_anchor = nullptr;
    m_pointerKnown = false;
    m_pointer.reset();
    // With nothing following the pointer any more, hidden chrome could not be brought back, so it
    // is left showing.
    setChromeVisible(true, false);
}

bool ReaderToolbarFader::isOwnWindow(QObject *object) const
{
    // An application-wide filter sees events sent to the widget and to its native QWindow, so
    // either one counts as the window.
    return m_window && (object == m_window.data() || object == m_window->windowHandle());
}

// Only observes: it returns false for every event, so each still reaches its receiver.
bool ReaderToolbarFader::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
        // Any pointer movement in the application: its global position places it.
        if (watched->isWidgetType() || watched->isWindowType()) {
            // The receiver may be any widget or window, with its own local coordinates, so only
            // the global position is kept.
            if (const auto *pointer = dynamic_cast<const QSinglePointEvent *>(event)) {
                m_pointerKnown = true;
                m_pointer = pointer->globalPosition();
                poll();
            }
        }
        break;
    case QEvent::Leave:
        // Leaving a child widget is not leaving the window, so other receivers are ignored. The
        // pointer is then known to be nowhere, which makes poll hide the chrome.
        if (isOwnWindow(watched)) {
            m_pointerKnown = true;
            m_pointer.reset();
            poll();
        }
        break;
    case QEvent::Resize:
        // The filter runs before the window handles its resize, when the view inside may still
        // have its old size, so the poll waits for the event loop.
        if (watched == m_window.data())
            schedulePoll();
        break;
    default:
        break;
    }
    return false;
}

void ReaderToolbarFader::schedulePoll()
{
    if (m_pollScheduled)
        return;
    m_pollScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before polling, so that a resize caused by this poll can schedule another. Until
        // then, further requests share this one timer.
        m_pollScheduled = false;
        poll();
    });
}

void ReaderToolbarFader::poll()
{
    QWidget *window = windowOf(m_anchor);
    if (!window)
        return;
    if (window != m_window)
        takeOver(window);
    // Until a first pointer event arrives, the chrome stays as it is rather than being hidden on a
    // guess.
    if (!m_pointerKnown)
        return;
    bool show = false;
    ReaderPointerRegion region = ReaderPointerRegion::inside;
    if (m_pointer) {
        // The same global point is mapped twice: into the window for the reveal strip and into the
        // anchor view for the region.
        show = revealsChrome(window->mapFromGlobal(*m_pointer), QSizeF(window->size()));
        region = regionAt(m_anchor->mapFromGlobal(*m_pointer), QSizeF(m_anchor->size()));
    }
    setChromeVisible(show, true);
    reportRegion(region);
}

void ReaderToolbarFader::takeOver(QWidget *window)
{
    // The old window gets its title and palette back while m_window still points to it and the
    // saved values are still its own.
    restore();
    m_window = window;
    if (m_scope != Scope::readerWindow)
        return;
    // Saved before applyTitle and applyPageAppearance run; afterwards these would be the reader's
    // own values.
    m_savedTitle = window->windowTitle();
    // palette() returns a full palette even when the colours are inherited, so this flag records
    // whether the window had set one itself.
    m_savedOwnPalette = window->testAttribute(Qt::WA_SetPalette);
    m_savedPalette = window->palette();
    applyTitle();
    applyPageAppearance();
}

void ReaderToolbarFader::restore()
{
    QWidget *window = m_window;
    if (!window || m_scope != Scope::readerWindow || QCoreApplication::closingDown())
        return;
    window->setWindowTitle(m_savedTitle);
    ApplicationAppearance::releasePalette(window);
    // A default QPalette sets no roles, which lets the window inherit its colours again.
    window->setPalette(m_savedOwnPalette ? m_savedPalette : QPalette());
}

// Without the doubling, Qt would take "[*]" out of a title such as "A [*] B". As "A [*][*] B" it
// is displayed as written.
QString ReaderToolbarFader::windowTitleText(QString title)
{
    // "[*]" is the window-modified marker unless doubled.
    return title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

void ReaderToolbarFader::applyTitle()
{
    // An empty title leaves the window with the one it has.
    if (!m_window || m_scope != Scope::readerWindow || title().isEmpty())
        return;
    const QString text = windowTitleText(title());
    if (m_window->windowTitle() != text)
        m_window->setWindowTitle(text);
}

void ReaderToolbarFader::applyPageAppearance()
{
    if (!m_window || m_scope != Scope::readerWindow)
        return;
    ApplicationAppearance::keepPalette(m_window, pagePalette(pageIsDark()));
}

void ReaderToolbarFader::setChromeVisible(bool visible, bool animated)
{
    // poll calls this on every pointer move, so only real changes are signalled.
    if (visible == m_visible)
        return;
    // Stored before the signal, so a slot that leads back here already sees the new state.
    m_visible = visible;
    emit chromeVisibleChanged(visible, animated);
}

} // namespace tobrin
