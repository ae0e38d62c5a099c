#include "ReaderWebPage.h"

#include "ReaderWorkspace.h"

namespace tobrin {

ReaderWebPage::ReaderWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ReaderWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    if (isMainFrame) {
        const QUrl::FormattingOptions pageOnly = QUrl::RemoveQuery | QUrl::RemoveFragment;
        return m_readerPage.isValid() && url.adjusted(pageOnly) == m_readerPage.adjusted(pageOnly);
    }
    // The frames epub.js shows the book in: written in place or from a blob of this page.
    const QString scheme = url.scheme();
    if (scheme == u"about")
        return url.path() == u"blank" || url.path() == u"srcdoc";
    if (scheme == u"blob")
        return true;
    return scheme == ReaderWorkspace::scheme() && url.host() == m_readerPage.host();
}

QWebEnginePage *ReaderWebPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type);
    return nullptr;
}

} // namespace tobrin
