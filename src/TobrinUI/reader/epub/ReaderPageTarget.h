#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QObject;
class QWebChannel;

namespace tobrin {

// What the reader controller needs of the web view that shows the reader page. The web view
// implements it; tests give the controller a scripted stand-in.
class ReaderPageTarget {
public:
    using ScriptResult = std::function<void(const QVariant &)>;

    virtual ~ReaderPageTarget() = default;

    // The object whose destruction ends the target; the controller holds it weakly.
    virtual QObject *targetObject() = 0;
    // Makes `channel` the page's web channel (before the page is loaded).
    virtual void setChannel(QWebChannel *channel) = 0;
    // Loads the reader page; only this main-frame load is allowed in the view.
    virtual void loadPage(const QUrl &url) = 0;
    // Runs `script` in the page; `result`, when given, receives its value (an invalid QVariant
    // when it failed).
    virtual void runScript(const QString &script, ScriptResult result = {}) = 0;
    // Gives the page the keyboard focus; with `onlyInActiveWindow`, only when its window is
    // the active one.
    virtual void focusPage(bool onlyInActiveWindow) = 0;
    // Ends the page and whatever it still runs (a page that never became ready); loadPage
    // starts it again.
    virtual void stopPage() = 0;
    // The process that renders the page; 0 while there is none, or when the target cannot tell.
    virtual qint64 rendererProcess() const { return 0; }
    // Ends the page's renderer at once, whatever it still runs, and loads `url` in a new one.
    virtual void restartPage(const QUrl &url)
    {
        stopPage();
        loadPage(url);
    }
};

} // namespace tobrin
