// The reader's chrome as the page and the pointer move it, and the keys and clicks the page
// hands on.

#include "ReaderController.h"

#include "reader/ReaderSettings.h"

#include <QStringList>

#include <cmath>

namespace tobrin {

void ReaderController::setChromeOverride(ReaderChrome *chrome)
{
    if (chrome == m_chromeOverride)
        return;
    effectiveChrome().setOnRegion({});
    if (m_chromeOverride)
        disconnect(m_chromeOverride, &QObject::destroyed, this, nullptr);
    m_chromeOverride = chrome;
    // A window chrome that goes first hands the reports back to the controller's own.
    if (chrome)
        connect(chrome, &QObject::destroyed, this, [this] { installRegionCallback(m_ownChrome); });
    installRegionCallback(effectiveChrome());
}

void ReaderController::installRegionCallback(ReaderChrome &chrome)
{
    QPointer<ReaderController> self(this);
    chrome.setOnRegion([self](ReaderPointerRegion region) {
        if (self)
            self->onRegion(region);
    });
}

void ReaderController::onRegion(ReaderPointerRegion region)
{
    switch (region) {
    case ReaderPointerRegion::inside:
    case ReaderPointerRegion::top:
        if (m_edgeHover) {
            m_edgeHover.reset();
            emit edgeHoverChanged();
        }
        break;
    case ReaderPointerRegion::bottom:
        setChromeVisible(true);
        scheduleChromeHide();
        break;
    case ReaderPointerRegion::leading:
    case ReaderPointerRegion::trailing:
        if (m_edgeHover != region) {
            m_edgeHover = region;
            emit edgeHoverChanged();
        }
        break;
    }
}

void ReaderController::handlePageKey(const QString &key, std::function<void(bool)> completion)
{
    if (!m_isReady || !liveTarget()) {
        completion(false);
        return;
    }
    // The keys are answered here, not by the page: a page laying out a long part of the book
    // would answer them only when done, and a key it then declined would reach the window long
    // after it was pressed.
    static const QStringList forward{QStringLiteral("ArrowRight"), QStringLiteral("ArrowDown"),
                                     QStringLiteral("PageDown"), QStringLiteral(" ")};
    static const QStringList back{QStringLiteral("ArrowLeft"), QStringLiteral("ArrowUp"), QStringLiteral("PageUp"),
                                  QStringLiteral("Backspace")};
    if (forward.contains(key)) {
        nextPage();
    } else if (back.contains(key)) {
        previousPage();
    } else if (key == u"Escape") {
        cancelChromeHide();
        setChromeVisible(false);
    } else {
        completion(false);
        return;
    }
    completion(true);
}

void ReaderController::handlePageClick(double x, double y)
{
    if (!m_isReady || !liveTarget() || !std::isfinite(x) || !std::isfinite(y))
        return;
    if (m_sinceLink.isValid() && !m_sinceLink.hasExpired(linkClickWindow.count()))
        return;
    makeMove(ReaderMove::at(x, y));
}

void ReaderController::setChromeVisible(bool visible)
{
    if (m_chromeVisible == visible)
        return;
    m_chromeVisible = visible;
    emit chromeVisibleChanged();
}

void ReaderController::scheduleChromeHide()
{
    m_chromeHideTimer.start();
}

void ReaderController::cancelChromeHide()
{
    m_chromeHideTimer.stop();
}

void ReaderController::hideTimerFired()
{
    if (m_chromePinned || effectiveChrome().lastRegion() == ReaderPointerRegion::bottom) {
        scheduleChromeHide();
        return;
    }
    setChromeVisible(false);
}

} // namespace tobrin
