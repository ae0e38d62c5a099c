#pragma once

#include "ReaderMoves.h"
#include "ReaderPageTarget.h"
#include "ReaderRendererWatch.h"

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
#include <QStringList>
#include <QTimer>
#include <QUrl>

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
    // How long an opening may go without moving on, from preparing the book's folder (the
    // book's check included) until the page says it is ready (or why not). The clock starts
    // again when the folder is ready and at each word of the page, and does not run while the
    // page's renderer works, waits for a core or is held stopped: a page busy with a book's
    // content is the renderer watch's to stop, by the time it spends.
    static constexpr std::chrono::milliseconds defaultReadyTimeLimit{60'000};
    // A move the page has not drawn this long after it was made is being laid out: the reader
    // says so until it is drawn.
    static constexpr std::chrono::milliseconds pageBusyAfter{1000};
    // A move the page has not drawn while its renderer did nothing for this long is waited for
    // no longer once the page answers anything: the move kept meanwhile is made then.
    static constexpr std::chrono::milliseconds moveTimeLimit = defaultReadyTimeLimit;
    // A click on a link reaches the application as the page's word of the link and as a click
    // of its own, in either order; a click this soon after a link it follows is that link's.
    static constexpr std::chrono::milliseconds linkClickWindow{1000};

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
    // Whether a move of the page (its first screen after it is ready, and a relayout for a new
    // size or typography, included) has not been drawn for pageBusyAfter: the page lays out a
    // long part of the book, during which it can do nothing else. It stays so until the page has
    // drawn the move.
    bool pageBusy() const { return m_pageBusy; }
    // The moves of the page: the one on its way and the one kept until the page has drawn it.
    const ReaderMoves &moves() const { return m_moves; }
    std::optional<ReaderPointerRegion> edgeHover() const { return m_edgeHover; }
    // The watch over the page's renderer: a part that takes it past its limits (memory, the
    // time a layout may take, a page that answers nothing) is left out as one that cannot be
    // shown, and the page starts again on that part's message.
    ReaderRendererWatch &rendererWatch() const { return *m_watch; }
    // Whether the page is starting again after its renderer was ended on purpose.
    bool restartingPage() const { return m_restarting; }
    // The parts of the book left out because they took the page past its limits, at this opening
    // or (kept in the book's folder) an earlier one.
    const QStringList &partsLeftOut() const { return m_partsLeftOut; }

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
    // Prepares and loads the page again after it failed before it was ready ("Try Again"); a
    // page whose renderer ended under the open book starts again where the reader was.
    void reload();
    // The page's renderer ended by itself under the open book: the reader is no longer ready,
    // nothing waits for the page, and reload() starts it again.
    void pageEnded();
    // A reader not ready that has not moved on for this long (as above) is stopped (its
    // preparation, or its page) and reported as failed ("The book took too long to open.").
    void setReadyTimeLimit(std::chrono::milliseconds limit);
    void setMoveTimeLimit(std::chrono::milliseconds limit);
    // Sends the typography unless the page already confirmed this very configuration; without
    // `force`, only the last of a quick series is sent.
    void apply(ReaderSettings &settings, bool dark, bool force);
    // The moves of the page. Only one is on its way at a time; the last one asked meanwhile is
    // kept and made once the page has drawn it, never queued into a page still laying out.
    void goFraction(double fraction);
    void goTo(const QString &href);
    void loadTOC();
    void previousPage();
    void nextPage();
    // The page is laid out again for its size and typography now, at the reader's place: a move
    // that is not the reader's, never reported.
    void relayout();
    // A page key: a page turn (a move, as above) or Escape, which hides the chrome; `completion`
    // hears at once whether the key was the page's (false before the page is ready).
    void handlePageKey(const QString &key, std::function<void(bool)> completion);
    // A clean single click at a point measured from the view's top-left corner. A click on a link
    // is the link's: the page tells it ("link"), and it goes as a move to the link's address.
    void handlePageClick(double x, double y);
    // The reader turned to the contents (or away from the book): the move kept for the page is
    // not made.
    void dropKeptMove() { m_moves.dropKept(); }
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
    // The move on its way was drawn, or is no longer waited for.
    void moveSettled();

private:
    ReaderChrome &effectiveChrome() { return m_chromeOverride ? *m_chromeOverride : m_ownChrome; }
    void installRegionCallback(ReaderChrome &chrome);
    void onRegion(ReaderPointerRegion region);
    ReaderPageTarget *liveTarget() const;
    void runScript(const QString &script, ReaderPageTarget::ScriptResult result = {});
    void sendConfiguration(const QString &json);
    void setChromeVisible(bool visible);
    void hideTimerFired();

    // The opening moved on (its folder is ready, the page said something): its clock starts again.
    // A page that says something while it has not drawn a move may have lost the move, so the
    // move's clock goes on.
    void movedOn();
    // The page's renderer worked, waited for a core or was held stopped for `worked`: that time
    // does not count against the opening or the move on its way.
    void rendererWorked(std::chrono::milliseconds worked);
    void readyTimeLimitPassed();
    void makeMove(ReaderMove move);
    void sendMove(const ReaderMoves::Sent &sent);
    // A move is on its way to the page: the page is busy once it takes long, and the move's clock
    // and the watch's layout count run.
    void waitForDrawing();
    // The page has drawn move `id`, or could not take it.
    void moveAnswered(qint64 id);
    void moveTimeLimitPassed();
    void giveUpMove();
    void receiveDrawn(const QJsonValue &body);
    void followLink(const QJsonValue &body);
    void setPageBusy(bool busy);
    void receiveProgress(const QJsonValue &body);
    void receiveLocations(const QJsonValue &body);
    void rendererPassedLimit(ReaderRendererWatch::Reason reason);
    // The page's address at `part` (where the book's folder left it when none), the parts left
    // out said as ones it cannot show.
    QUrl pageUrlShowing(const std::optional<QString> &part) const;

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
    std::chrono::milliseconds m_readyTimeLimit = defaultReadyTimeLimit;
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

    ReaderMoves m_moves;
    bool m_pageBusy = false;
    QTimer m_busyTimer;
    QTimer m_moveTimer;
    std::chrono::milliseconds m_moveTimeLimit = moveTimeLimit;
    // Since the page said a link was followed.
    QElapsedTimer m_sinceLink;

    QWebChannel *m_channel = nullptr;
    ReaderBridge *m_bridge = nullptr;

    ReaderRendererWatch *m_watch = nullptr;
    QUrl m_pageUrl;
    // The part the page said it reads and lays out last.
    QString m_layingOutHref;
    QStringList m_partsLeftOut;
    bool m_restarting = false;
};

} // namespace tobrin
