#pragma once

#include "ReaderPageTarget.h"

#include "model/ReaderSession.h"
#include "model/ReadingProgressUpdate.h"
#include "reader/ReaderChrome.h"
#include "reader/ReaderPointerRegion.h"
#include "reader/ReaderTOCEntry.h"
#include "reader/ReaderToolbarFader.h"
#include "support/Cancellation.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebChannel;

namespace tobrin {

class ReaderBridge;
class ReaderSettings;
class ReaderWorkspace;

// The model between the EPUB reader page and the rest of the application: prepares the
// book's working folder and loads the page, sends typography (debounced, remembering what the
// page confirmed), moves the page, forwards keys and clicks, takes the page's messages through
// one bridge object, publishes where the reader is and reports each settled position.
// Everything the page sends is checked before it is used.
class ReaderController : public QObject {
    Q_OBJECT

public:
    using ProgressHandler = std::function<void(const EpubProgressPayload &)>;
    using ErrorHandler = std::function<void(const QString &)>;

    static constexpr int applyDebounceMs = 24;
    static constexpr int chromeHideMs = 3500;
    // How long the reader may take from preparing the book's folder (the book's check included)
    // until the page says it is ready (or why not); the page cannot be trusted to give up by
    // itself while a book's content keeps it busy.
    static constexpr std::chrono::milliseconds defaultReadyTimeLimit{60'000};
    // A moved page that answers nothing for this long is busy laying out what it moved to.
    static constexpr std::chrono::milliseconds pageBusyAfter{1000};

    ReaderController(std::shared_ptr<ReaderWorkspace> workspace, ProgressHandler onProgress, ErrorHandler onError,
                     QObject *parent = nullptr);
    ~ReaderController() override;

    // Published state, each with its change signal.
    bool isReady() const { return m_isReady; }
    const QString &chapter() const { return m_chapter; }
    const std::optional<QString> &currentHref() const { return m_currentHref; }
    // The location the page last said it shows; empty before its first position.
    const QString &currentCfi() const { return m_currentCfi; }
    double percent() const { return m_percent; }
    int page() const { return m_page; }
    int pages() const { return m_pages; }
    bool locationsReady() const { return m_locationsReady; }
    // Whether the page has told where it is: from then on it can be moved.
    bool hasPosition() const { return m_hasPosition; }
    const QList<ReaderTOCEntry> &toc() const { return m_toc; }
    bool chromeVisible() const { return m_chromeVisible; }
    // Whether the page, moved since it was ready, has not answered for pageBusyAfter: it lays
    // out a long part of the book, during which it can do nothing else. Until it has told where
    // it stands after a move it is asked now and then whether it answers.
    bool pageBusy() const { return m_pageBusy; }
    std::optional<ReaderPointerRegion> edgeHover() const { return m_edgeHover; }

    // Set by the owner while a panel of the reader is open: the chrome then stays.
    bool chromePinned() const { return m_chromePinned; }
    void setChromePinned(bool pinned) { m_chromePinned = pinned; }
    // A jump asked for before the page could move; the page's first position performs it.
    std::optional<double> pendingJumpPercent() const { return m_pendingJumpPercent; }
    void setPendingJumpPercent(std::optional<double> percent) { m_pendingJumpPercent = percent; }

    // The controller's own fader, used while the window supplies none (a reader shown inside
    // another window): it never changes that window.
    ReaderToolbarFader &toolbarChrome() { return m_ownChrome; }
    ReaderChrome *chromeOverride() const { return m_chromeOverride; }
    // The window's chrome (or none): the region callback moves to the chrome now in effect.
    void setChromeOverride(ReaderChrome *chrome);

    const std::optional<QString> &lastAppliedJSON() const { return m_lastAppliedJSON; }
    const std::optional<QString> &workFolder() const { return m_workFolder; }
    // The channel the page reaches the bridge on; its one object is named "bridge".
    QWebChannel *channel() const { return m_channel; }

    // Prepares the folder off the GUI thread and loads the page into `target`. Once. The
    // preparation stops when the controller goes.
    void load(const ReaderSession &session, ReaderSettings &settings, bool dark, ReaderPageTarget *target);
    // Prepares and loads the page again after it failed before it was ready ("Try Again").
    void reload();
    // A reader not ready this long after it started preparing is stopped (its preparation, or
    // its page) and reported as failed ("The book took too long to open.").
    void setReadyTimeLimit(std::chrono::milliseconds limit) { m_readyTimer.setInterval(limit); }
    // Sends the typography unless the page already confirmed this very configuration; without
    // `force`, only the last of a quick series is sent.
    void apply(ReaderSettings &settings, bool dark, bool force);
    void goFraction(double fraction);
    void goTo(const QString &href);
    void loadTOC();
    void previousPage();
    void nextPage();
    void relayout();
    // Asks the page to handle a key; `completion` hears whether it did (false at once before
    // the page is ready).
    void handlePageKey(const QString &key, std::function<void(bool)> completion);
    // A clean single click at a point measured from the view's top-left corner.
    void handlePageClick(double x, double y);
    void scheduleChromeHide();
    void cancelChromeHide();

    // A message of the page (what the bridge delivers).
    void receive(const QString &name, const QJsonValue &body);
    // The page's main document finished loading.
    void pageLoadFinished(bool ok);

signals:
    void readyChanged();
    void chapterChanged();
    void currentHrefChanged();
    void percentChanged();
    void pageChanged();
    void pagesChanged();
    void locationsReadyChanged();
    void tocChanged();
    void chromeVisibleChanged();
    void edgeHoverChanged();
    void pageBusyChanged();

private:
    ReaderChrome &effectiveChrome() { return m_chromeOverride ? *m_chromeOverride : m_ownChrome; }
    void installRegionCallback(ReaderChrome &chrome);
    void onRegion(ReaderPointerRegion region);
    ReaderPageTarget *liveTarget() const;
    void runScript(const QString &script, ReaderPageTarget::ScriptResult result = {});
    void sendConfiguration(const QString &json);
    void setChromeVisible(bool visible);
    void hideTimerFired();

    void readyTimeLimitPassed();
    // The page was asked to move: it is watched until it has told where it stands.
    void watchPage();
    void probePage();
    void setPageBusy(bool busy);
    void receiveProgress(const QJsonValue &body);
    void receiveLocations(const QJsonValue &body);

    void startPreparing();
    static QCoro::Task<void> prepareAndLoad(QPointer<ReaderController> self, std::shared_ptr<ReaderWorkspace> workspace,
                                            ReaderSession session, QPointer<ReaderSettings> settings, bool dark,
                                            CancellationToken cancel);

    std::shared_ptr<ReaderWorkspace> m_workspace;
    ProgressHandler m_onProgress;
    ErrorHandler m_onError;

    bool m_isReady = false;
    QString m_chapter;
    std::optional<QString> m_currentHref;
    QString m_currentCfi;
    double m_percent = 0;
    int m_page = 0;
    int m_pages = 0;
    bool m_locationsReady = false;
    bool m_hasPosition = false;
    QList<ReaderTOCEntry> m_toc;
    bool m_chromeVisible = false;
    std::optional<ReaderPointerRegion> m_edgeHover;
    bool m_chromePinned = false;

    std::optional<ReaderSession> m_session;
    // Cancelled when the preparation in flight is no longer wanted.
    CancellationSource m_preparation;
    QTimer m_readyTimer;
    bool m_pageFailed = false;
    ReaderPageTarget *m_target = nullptr;
    QPointer<QObject> m_targetObject;
    std::optional<QString> m_workFolder;
    QPointer<ReaderSettings> m_currentSettings;
    bool m_currentDark = false;
    std::optional<QString> m_lastAppliedJSON;
    QTimer m_applyTimer;
    QString m_pendingApplyJSON;
    std::optional<double> m_pendingJumpPercent;
    QTimer m_chromeHideTimer;
    ReaderToolbarFader m_ownChrome{ReaderToolbarFader::Scope::embedded};
    QPointer<ReaderChrome> m_chromeOverride;

    bool m_pageBusy = false;
    bool m_watchingPage = false;
    QElapsedTimer m_watchStarted;
    bool m_probeOutstanding = false;
    QElapsedTimer m_probeSent;
    QTimer m_probeTimer;

    QWebChannel *m_channel = nullptr;
    ReaderBridge *m_bridge = nullptr;
};

} // namespace tobrin
