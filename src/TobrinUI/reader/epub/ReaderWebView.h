#pragma once

#include "ReaderPageTarget.h"

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

namespace tobrin {

class ReaderBookWork;
class ReaderController;
class ReaderWorkspace;
class ReaderWebPage;
class ReaderWebProfile;

// The web view of the EPUB reader page. It lets the page handle the page keys (arrows, Page
// Up/Down, Space, Backspace, Escape without modifiers) before the view does, tells the page of clean
// single clicks without taking them, and announces when its size has settled.
class ReaderWebView : public QWebEngineView, public ReaderPageTarget {
    Q_OBJECT

public:
    static constexpr int settleDelayMs = 180;
    static constexpr double clickSlop = 4.0;

    using PageKeyHandler = std::function<void(const QString &key, std::function<void(bool)> completion)>;
    using PageClickHandler = std::function<void(double x, double y)>;

    explicit ReaderWebView(ReaderWebProfile &profile, QWidget *parent = nullptr);
    ~ReaderWebView() override;

    // Connects the view to `controller`: keys, clicks and settled sizes go to it, and its
    // page's load results come back. The controller is held weakly.
    void bind(ReaderController &controller);

    std::function<void()> onBoundsSettled;
    PageKeyHandler onPageKey;
    PageClickHandler onPageClick;

    // Whether the view's size changed within settleDelayMs: it is not yet told as settled.
    bool boundsSettling() const { return m_settleTimer.isActive(); }

    // The page name of a key event, or none for a key that stays with the view.
    static std::optional<QString> pageKeyName(const QKeyEvent &event);

    // ReaderPageTarget
    QObject *targetObject() override { return this; }
    void setChannel(QWebChannel *channel) override;
    void loadPage(const QUrl &url) override;
    void runScript(const QString &script, ScriptResult result = {}) override;
    void focusPage(bool onlyInActiveWindow) override;
    void stopPage() override;
    qint64 rendererProcess() const override;
    void restartPage(const QUrl &url) override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void watchFocusProxy();
    bool routeKey(QKeyEvent *event);
    void routeMouse(QMouseEvent *event);
    bool hitsThisView(const QPointF &globalPosition) const;

    std::shared_ptr<ReaderWorkspace> m_workspace;
    // The work of the book the page reads, held while the page may read it.
    std::shared_ptr<ReaderBookWork> m_bookWork;
    // Gone once the view starts to go: answers of the page that come later reach nothing.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    ReaderWebPage *m_page = nullptr;
    QPointer<QWidget> m_watched;
    QTimer m_settleTimer;
    std::optional<QPointF> m_clickOrigin;
    bool m_dragged = false;
    bool m_redelivering = false;
    // The page to load once the renderer ended on purpose is gone.
    std::optional<QUrl> m_afterRenderer;
};

} // namespace tobrin
