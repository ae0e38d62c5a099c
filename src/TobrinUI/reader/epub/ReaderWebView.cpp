#include "ReaderWebView.h"

#include "ReaderBookWork.h"
#include "ReaderController.h"
#include "ReaderWebPage.h"
#include "ReaderWebProfile.h"
#include "ReaderWorkspace.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebChannel>

#include <cmath>

#include <csignal>

namespace tobrin {

ReaderWebView::ReaderWebView(ReaderWebProfile &profile, QWidget *parent)
    : QWebEngineView(parent)
    , m_workspace(profile.workspace())
    , m_page(new ReaderWebPage(profile.profile(), this))
{
    setPage(m_page);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(settleDelayMs);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        if (onBoundsSettled)
            onBoundsSettled();
    });
    watchFocusProxy();
    // A new renderer is started only once the engine has seen the old one go.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (const std::optional<QUrl> url = std::exchange(m_afterRenderer, std::nullopt))
            QTimer::singleShot(0, this, [this, url = *url] { loadPage(url); });
    });
}

ReaderWebView::~ReaderWebView()
{
    // The page goes with the view's base classes and answers what it still owes then: those
    // answers must not reach this view, half gone by that time.
    m_life.reset();
    // Nothing of the book runs on once its reader has gone.
    m_bookWork.reset();
    if (m_watched)
        m_watched->removeEventFilter(this);
}

void ReaderWebView::bind(ReaderController &controller)
{
    QPointer<ReaderController> weak(&controller);
    onPageKey = [weak](const QString &key, std::function<void(bool)> completion) {
        if (weak)
            weak->handlePageKey(key, std::move(completion));
        else
            completion(false);
    };
    onPageClick = [weak](double x, double y) {
        if (weak)
            weak->handlePageClick(x, y);
    };
    onBoundsSettled = [weak] {
        if (weak)
            weak->relayout();
    };
    connect(this, &QWebEngineView::loadFinished, &controller, &ReaderController::pageLoadFinished);
}

void ReaderWebView::setChannel(QWebChannel *channel)
{
    m_page->setWebChannel(channel);
}

void ReaderWebView::loadPage(const QUrl &url)
{
    if (const std::optional<qint64> bookID = ReaderWorkspace::bookOfHost(url.host()))
        m_bookWork = m_workspace->openBook(*bookID);
    m_page->setReaderPage(url);
    if (m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active) {
        show();
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    }
    load(url);
}

void ReaderWebView::stopPage()
{
    // A page stuck in its script keeps its renderer busy and growing; discarding the page ends
    // that renderer. Only a page that is not shown can be discarded.
    m_page->triggerAction(QWebEnginePage::Stop);
    hide();
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    // The book's entries it was reading stop too.
    m_bookWork.reset();
}

qint64 ReaderWebView::rendererProcess() const
{
    return m_page->renderProcessPid();
}

void ReaderWebView::restartPage(const QUrl &url)
{
    // A renderer stuck in a layout answers nothing, stopping included: it is ended from outside.
    const qint64 pid = m_page->renderProcessPid();
    if (pid > 0 && !m_afterRenderer && ::kill(pid_t(pid), SIGKILL) == 0) {
        m_afterRenderer = url;
        return;
    }
    if (m_afterRenderer) {
        m_afterRenderer = url;
        return;
    }
    loadPage(url);
}

void ReaderWebView::runScript(const QString &script, ScriptResult result)
{
    if (result) {
        m_page->runJavaScript(script, [life = std::weak_ptr<int>(m_life), result](const QVariant &value) {
            if (!life.expired())
                result(value);
        });
    } else
        m_page->runJavaScript(script);
}

void ReaderWebView::focusPage(bool onlyInActiveWindow)
{
    if (!window() || (onlyInActiveWindow && !window()->isActiveWindow()))
        return;
    setFocus(Qt::OtherFocusReason);
}

bool ReaderWebView::event(QEvent *event)
{
    // The view puts its rendering widget in place (and replaces it) as the page comes up; the
    // input routing follows it there.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        QTimer::singleShot(0, this, &ReaderWebView::watchFocusProxy);
    return QWebEngineView::event(event);
}

void ReaderWebView::watchFocusProxy()
{
    QWidget *proxy = focusProxy();
    if (proxy == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = proxy;
    m_clickOrigin.reset();
    if (proxy)
        proxy->installEventFilter(this);
}

bool ReaderWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched || m_redelivering)
        return QWebEngineView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (routeKey(static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        routeMouse(static_cast<QMouseEvent *>(event));
        break;
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

std::optional<QString> ReaderWebView::pageKeyName(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier)
        return std::nullopt;
    switch (event.key()) {
    case Qt::Key_Space:
        return QStringLiteral(" ");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_PageUp:
        return QStringLiteral("PageUp");
    case Qt::Key_PageDown:
        return QStringLiteral("PageDown");
    case Qt::Key_Left:
        return QStringLiteral("ArrowLeft");
    case Qt::Key_Right:
        return QStringLiteral("ArrowRight");
    case Qt::Key_Up:
        return QStringLiteral("ArrowUp");
    case Qt::Key_Down:
        return QStringLiteral("ArrowDown");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    default:
        return std::nullopt;
    }
}

bool ReaderWebView::routeKey(QKeyEvent *event)
{
    const std::optional<QString> name = pageKeyName(*event);
    if (!name || !onPageKey)
        return false;
    QWidget *responder = QApplication::focusWidget();
    if (!responder || (responder != this && !isAncestorOf(responder)))
        return false;

    // The page answers later; a key it declines reaches the same widget by hand then, if
    // that widget still has the focus in the same window, without passing this filter again.
    QPointer<ReaderWebView> self(this);
    QPointer<QWidget> target(responder);
    QPointer<QWidget> targetWindow(responder->window());
    std::shared_ptr<QKeyEvent> keyEvent(event->clone());
    onPageKey(*name, [self, target, targetWindow, keyEvent](bool handled) {
        if (handled || !self || !target || !targetWindow || target->window() != targetWindow ||
            QApplication::focusWidget() != target.data() || self->window() != targetWindow)
            return;
        self->m_redelivering = true;
        QCoreApplication::sendEvent(target, keyEvent.get());
        self->m_redelivering = false;
    });
    return true;
}

bool ReaderWebView::hitsThisView(const QPointF &globalPosition) const
{
    QWidget *top = window();
    if (!top)
        return false;
    QWidget *hit = top->childAt(top->mapFromGlobal(globalPosition.toPoint()));
    return hit && (hit == this || isAncestorOf(hit));
}

void ReaderWebView::routeMouse(QMouseEvent *event)
{
    const QPointF point = mapFromGlobal(event->globalPosition());
    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_clickOrigin && (event->buttons() & Qt::LeftButton) &&
            std::hypot(point.x() - m_clickOrigin->x(), point.y() - m_clickOrigin->y()) > clickSlop)
            m_dragged = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (event->button() != Qt::LeftButton)
            break;
        // A second press of a double click arrives as its own event type and arms nothing.
        if (event->type() == QEvent::MouseButtonPress && hitsThisView(event->globalPosition()))
            m_clickOrigin = point;
        else
            m_clickOrigin.reset();
        m_dragged = false;
        break;
    case QEvent::MouseButtonRelease: {
        if (event->button() != Qt::LeftButton)
            break;
        const bool clean = m_clickOrigin && !m_dragged && hitsThisView(event->globalPosition()) &&
            std::hypot(point.x() - m_clickOrigin->x(), point.y() - m_clickOrigin->y()) <= clickSlop;
        m_clickOrigin.reset();
        m_dragged = false;
        if (clean) {
            QPointer<ReaderWebView> self(this);
            const double x = point.x();
            const double y = point.y();
            QTimer::singleShot(0, this, [self, x, y] {
                if (self && self->onPageClick)
                    self->onPageClick(x, y);
            });
        }
        break;
    }
    default:
        break;
    }
}

void ReaderWebView::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    m_settleTimer.start();
}

} // namespace tobrin
