/*
 * Builds the web profile that the reader's pages run on and closes it off from the network. A
 * request first meets the interceptor, which decides by URL scheme alone; one for the reader
 * scheme then goes to the scheme handler, which asks the workspace for the book's folder and its
 * open work. The constructor wires these together before the profile can be handed to a page, and
 * the destructor unhooks the handler first.
 */
#include "ReaderWebProfile.h"

#include "ReaderBookWork.h"
#include "ReaderSchemeHandler.h"
#include "ReaderWorkspace.h"
#include "WebEngineGlContext.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace tobrin {

void ReaderRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QString scheme = info.requestUrl().scheme();
    const bool allowed = scheme == ReaderWorkspace::scheme() || scheme == u"blob" || scheme == u"data";
    info.block(!allowed);
}

ReaderWebProfile::ReaderWebProfile(std::shared_ptr<ReaderWorkspace> workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(std::move(workspace))
{
    // The web engine starts with its first profile and reads the shared GL context then.
    createWebEngineGlContext();
    // A profile without a storage name keeps nothing on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);

    // The callbacks hold their own reference to the workspace, because the handler, a child
    // object, is deleted only after this object's members, m_workspace included, are gone.
    std::shared_ptr<ReaderWorkspace> folders = m_workspace;
    m_handler = new ReaderSchemeHandler([folders](qint64 bookID) { return folders->stableRoot(bookID); },
                                        [folders](qint64 bookID) { return folders->openedBook(bookID); }, this);
    m_profile->installUrlSchemeHandler(ReaderWorkspace::scheme().toLatin1(), m_handler);
    m_interceptor = new ReaderRequestInterceptor(this);
    // The profile takes ownership of neither the handler nor the interceptor; both live as
    // children of this object.
    m_profile->setUrlRequestInterceptor(m_interceptor);

    // Settings made on the profile are the defaults of each page created on it; a page's own
    // settings can still override them.
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::XSSAuditingEnabled, true);
    // Loading a page leaves the keyboard focus where it is; ReaderWebView::focusPage moves it
    // explicitly.
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    // Without this, a clicked link such as mailto: could be passed to another application.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
}

ReaderWebProfile::~ReaderWebProfile()
{
    // Done while profile and handler both still exist; as children they are deleted after this
    // body, the profile first.
    m_profile->removeAllUrlSchemeHandlers();
}

} // namespace tobrin
