#include "ReaderController.h"

#include "ReaderBridge.h"
#include "ReaderControllerLimits.h"
#include "ReaderScriptText.h"
#include "ReaderWorkspace.h"

#include "model/IsCancellationError.h"
#include "reader/ReaderSettings.h"
#include "support/AtomicFile.h"
#include "support/Logging.h"
#include "support/UserFacingError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebChannel>

#include <cmath>

namespace tobrin {

using namespace readercontroller;

namespace {

constexpr double maximumMoveID = 9'007'199'254'740'992.0; // 2^53, the last whole number a page counts exactly

QString errorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const UserFacingError *>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace

ReaderController::ReaderController(std::shared_ptr<ReaderWorkspace> workspace, ProgressHandler onProgress,
                                   ErrorHandler onError, QObject *parent)
    : QObject(parent)
    , m_workspace(std::move(workspace))
    , m_onProgress(std::move(onProgress))
    , m_onError(std::move(onError))
    , m_channel(new QWebChannel(this))
{
    m_applyTimer.setSingleShot(true);
    m_applyTimer.setInterval(applyDebounceMs);
    connect(&m_applyTimer, &QTimer::timeout, this, [this] { sendConfiguration(m_pendingApplyJSON); });
    m_chromeHideTimer.setSingleShot(true);
    m_chromeHideTimer.setInterval(chromeHideMs);
    connect(&m_chromeHideTimer, &QTimer::timeout, this, &ReaderController::hideTimerFired);
    m_readyTimer.setSingleShot(true);
    connect(&m_readyTimer, &QTimer::timeout, this, &ReaderController::readyTimeLimitPassed);
    m_busyTimer.setSingleShot(true);
    m_busyTimer.setInterval(pageBusyAfter);
    connect(&m_busyTimer, &QTimer::timeout, this, [this] { setPageBusy(m_moves.onItsWay().has_value()); });
    m_moveTimer.setSingleShot(true);
    connect(&m_moveTimer, &QTimer::timeout, this, &ReaderController::moveTimeLimitPassed);

    QPointer<ReaderController> self(this);
    m_bridge = new ReaderBridge(
        [self](const QString &name, const QJsonValue &body) {
            if (self)
                self->receive(name, body);
        },
        this);
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);

    m_watch = new ReaderRendererWatch(
        [this] {
            const ReaderPageTarget *target = liveTarget();
            return target && !m_pageFailed ? target->rendererProcess() : 0;
        },
        [this] { return !m_isReady || m_restarting || m_moves.onItsWay().has_value(); },
        [this] {
            // A round trip through the bridge: any message of the page answers it.
            runScript(QStringLiteral("!!(window.TobrinReader && window.TobrinReader.bridge && "
                                     "(window.TobrinReader.bridge.post(\"answer\", {}), true))"));
        },
        this);
    m_watch->onLimitPassed = [this](ReaderRendererWatch::Reason reason) { rendererPassedLimit(reason); };
    // The page working at an opening or a move is the watch's to judge by the time it spends;
    // the clocks count only while nothing moves on.
    m_watch->onWorked = [this](std::chrono::milliseconds worked) { rendererWorked(worked); };
}

ReaderController::~ReaderController()
{
    m_preparation.cancel();
    effectiveChrome().setOnRegion({});
}

ReaderPageTarget *ReaderController::liveTarget() const
{
    return m_targetObject ? m_target : nullptr;
}

void ReaderController::runScript(const QString &script, ReaderPageTarget::ScriptResult result)
{
    if (ReaderPageTarget *target = liveTarget())
        target->runScript(script, std::move(result));
}

void ReaderController::load(const ReaderSession &session, ReaderSettings &settings, bool dark, ReaderPageTarget *target)
{
    m_target = target;
    m_targetObject = target ? target->targetObject() : nullptr;
    m_session = session;
    m_currentSettings = &settings;
    m_currentDark = dark;
    ReaderChrome &chrome = effectiveChrome();
    chrome.setTitle(session.title);
    chrome.setPageIsDark(isDark(resolved(settings.theme(), dark)));
    installRegionCallback(chrome);
    if (ReaderPageTarget *live = liveTarget())
        live->setChannel(m_channel);
    startPreparing();
}

void ReaderController::startPreparing()
{
    m_preparation.cancel();
    m_preparation = CancellationSource();
    m_pageFailed = false;
    // The time to ready counts from here: a book whose check takes long is stopped like a page
    // that does nothing.
    m_readyTimer.start(m_readyTimeLimit);
    prepareAndLoad(QPointer<ReaderController>(this), m_workspace, *m_session, m_currentSettings, m_currentDark,
                   m_preparation.token());
}

QCoro::Task<void> ReaderController::prepareAndLoad(QPointer<ReaderController> self,
                                                   std::shared_ptr<ReaderWorkspace> workspace, ReaderSession session,
                                                   QPointer<ReaderSettings> settings, bool dark,
                                                   CancellationToken cancel)
{
    if (!settings)
        co_return;
    try {
        auto preparing = workspace->prepare(session, *settings, dark, cancel);
        const ReaderWorkspace::Prepared prepared = co_await std::move(preparing);
        if (!self || cancel.isCancelled())
            co_return;
        self->m_workFolder = prepared.root;
        self->m_pageUrl = prepared.index;
        // A part the page could not show at an earlier opening is left out from the start: the
        // reader's place may lie in it, and laying it out again would only stop the page again.
        for (const QString &part : partsLeftOutKeptIn(prepared.root)) {
            if (!self->m_partsLeftOut.contains(part) && self->m_partsLeftOut.size() < maximumPartsLeftOut)
                self->m_partsLeftOut.append(part);
        }
        if (ReaderPageTarget *target = self->liveTarget()) {
            self->movedOn();
            target->loadPage(self->pageUrlShowing(std::nullopt));
            self->m_watch->start();
        }
    } catch (const std::exception &error) {
        if (!self || isCancellationError(error))
            co_return;
        self->m_readyTimer.stop();
        self->m_pageFailed = true;
        if (self->m_onError)
            self->m_onError(errorText(error));
    }
}

void ReaderController::reload()
{
    if (m_isReady || !m_session || !m_currentSettings)
        return;
    ReaderPageTarget *target = liveTarget();
    if (!m_hasPosition || !target || !m_pageUrl.isValid()) {
        startPreparing();
        return;
    }
    // The book's folder is ready from before: the page starts again at the place it showed.
    m_pageFailed = false;
    m_readyTimer.start(m_readyTimeLimit);
    m_watch->start();
    target->restartPage(pageUrlShowing(m_currentCfi));
}

void ReaderController::pageEnded()
{
    if (!m_isReady)
        return;
    m_pageFailed = true;
    m_watch->stop();
    // Nothing asked of the ended page is waited for, kept or laid out again: the page started
    // again waits for its first screen at its "ready", as at any opening.
    m_moves.startAgain();
    m_moves.giveUp();
    m_busyTimer.stop();
    m_moveTimer.stop();
    setPageBusy(false);
    m_isReady = false;
    emit readyChanged();
}

void ReaderController::setReadyTimeLimit(std::chrono::milliseconds limit)
{
    m_readyTimeLimit = limit;
    if (m_readyTimer.isActive())
        m_readyTimer.start(limit);
}

void ReaderController::setMoveTimeLimit(std::chrono::milliseconds limit)
{
    m_moveTimeLimit = limit;
    if (m_moveTimer.isActive())
        m_moveTimer.start(limit);
}

void ReaderController::movedOn()
{
    if (m_readyTimer.isActive())
        m_readyTimer.start(m_readyTimeLimit);
}

void ReaderController::rendererWorked(std::chrono::milliseconds worked)
{
    // The time the renderer worked does not count; a clock never runs longer than its limit
    // from now.
    for (auto [timer, limit] : {std::pair{&m_readyTimer, m_readyTimeLimit}, std::pair{&m_moveTimer, m_moveTimeLimit}}) {
        if (timer->isActive())
            timer->start(std::min(limit, timer->remainingTimeAsDuration() + worked));
    }
}

void ReaderController::readyTimeLimitPassed()
{
    if (m_isReady || m_pageFailed)
        return;
    m_pageFailed = true;
    m_preparation.cancel();
    if (ReaderPageTarget *target = liveTarget())
        target->stopPage();
    if (m_onError)
        m_onError(tr("The book took too long to open."));
}

void ReaderController::apply(ReaderSettings &settings, bool dark, bool force)
{
    m_currentSettings = &settings;
    m_currentDark = dark;
    effectiveChrome().setPageIsDark(isDark(resolved(settings.theme(), dark)));
    if (!liveTarget())
        return;
    const QJsonObject configuration = QJsonObject::fromVariantMap(settings.jsConfiguration(dark));
    const QString json = QString::fromUtf8(QJsonDocument(configuration).toJson(QJsonDocument::Compact));
    if (!force && m_lastAppliedJSON == json)
        return;
    m_applyTimer.stop();
    if (force) {
        sendConfiguration(json);
    } else {
        m_pendingApplyJSON = json;
        m_applyTimer.start();
    }
}

void ReaderController::sendConfiguration(const QString &json)
{
    QPointer<ReaderController> self(this);
    runScript(QStringLiteral("window.tobrin && window.tobrin.apply(") + json + QStringLiteral(");"),
              [self, json](const QVariant &result) {
                  // Only the page's own "true" confirms; before the page object exists the script
                  // yields nothing, and the next apply sends the configuration again.
                  if (self && result.typeId() == QMetaType::Bool && result.toBool())
                      self->m_lastAppliedJSON = json;
              });
    // The page lays itself out again for a change that moves the text (or a size it has not
    // been laid out for yet), at the reader's place; it goes as a move of the page does: keys
    // meanwhile wait for it, and a long one says so.
    relayout();
}

void ReaderController::makeMove(ReaderMove move)
{
    if (std::optional<ReaderMoves::Sent> sent = m_moves.ask(std::move(move)))
        sendMove(*sent);
}

void ReaderController::sendMove(const ReaderMoves::Sent &sent)
{
    const ReaderMove &move = sent.move;
    std::optional<QString> arguments;
    switch (move.kind) {
    case ReaderMove::Kind::next:
        arguments = QStringLiteral("\"next\"");
        break;
    case ReaderMove::Kind::previous:
        arguments = QStringLiteral("\"prev\"");
        break;
    case ReaderMove::Kind::href:
        arguments = QStringLiteral("\"go\", ") + jsonStringLiteral(move.href);
        break;
    case ReaderMove::Kind::fraction:
        if (const std::optional<QString> number = numberText(std::clamp(move.fraction, 0.0, 1.0)))
            arguments = QStringLiteral("\"fraction\", ") + *number;
        break;
    case ReaderMove::Kind::relayout:
        arguments = QStringLiteral("\"relayout\"");
        break;
    case ReaderMove::Kind::pointer: {
        const std::optional<QString> x = numberText(move.x);
        const std::optional<QString> y = numberText(move.y);
        if (x && y)
            arguments = QStringLiteral("\"pointer\", ") + *x + QStringLiteral(", ") + *y;
        break;
    }
    }
    ReaderPageTarget *target = liveTarget();
    if (!target || !arguments) {
        moveAnswered(sent.id);
        return;
    }
    waitForDrawing();
    QPointer<ReaderController> self(this);
    const qint64 id = sent.id;
    target->runScript(QStringLiteral("!!(window.tobrin && window.tobrin.move(") + QString::number(id) +
                          QStringLiteral(", ") + *arguments + QStringLiteral("))"),
                      [self, id](const QVariant &result) {
                          // A page that did not take the move (not loaded yet, or gone) never
                          // answers it; the move kept meanwhile goes now.
                          if (self && !(result.typeId() == QMetaType::Bool && result.toBool()))
                              self->moveAnswered(id);
                      });
}

void ReaderController::waitForDrawing()
{
    m_busyTimer.start();
    m_moveTimer.start(m_moveTimeLimit);
    m_watch->layoutBegun();
}

void ReaderController::moveAnswered(qint64 id)
{
    if (m_moves.onItsWay() != id)
        return;
    m_busyTimer.stop();
    m_moveTimer.stop();
    setPageBusy(false);
    QPointer<ReaderController> self(this);
    emit moveSettled();
    if (!self)
        return;
    if (std::optional<ReaderMoves::Sent> next = m_moves.answered(id))
        sendMove(*next);
}

void ReaderController::moveTimeLimitPassed()
{
    const std::optional<qint64> id = m_moves.onItsWay();
    if (!id)
        return;
    ReaderPageTarget *target = liveTarget();
    if (!target) {
        giveUpMove();
        return;
    }
    // A page still laying out the move answers nothing, and the move is waited for on (a long
    // chapter on a busy machine takes minutes); a page that answers while the move is still not
    // drawn has lost it.
    QPointer<ReaderController> self(this);
    target->runScript(QStringLiteral("0"), [self, id](const QVariant &) {
        if (self && self->m_moves.onItsWay() == id)
            self->giveUpMove();
    });
}

void ReaderController::giveUpMove()
{
    m_busyTimer.stop();
    m_moveTimer.stop();
    setPageBusy(false);
    QPointer<ReaderController> self(this);
    emit moveSettled();
    if (!self)
        return;
    if (std::optional<ReaderMoves::Sent> next = m_moves.giveUp())
        sendMove(*next);
}

void ReaderController::receiveDrawn(const QJsonValue &body)
{
    // The number of a move the controller made: a whole number the page only echoes.
    const QJsonValue value = body.toObject().value(QLatin1String("move"));
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < 0 || number > maximumMoveID)
        return;
    moveAnswered(qint64(number));
}

void ReaderController::followLink(const QJsonValue &body)
{
    // A link inside the book, followed as a move: the page lays its target out as it does any
    // other place the reader goes to.
    const QJsonValue href = body.toObject().value(QLatin1String("href"));
    if (!m_isReady || !href.isString() || href.toString().isEmpty() || href.toString().size() > maximumHref)
        return;
    m_sinceLink.start();
    goTo(href.toString());
}

void ReaderController::setPageBusy(bool busy)
{
    if (m_pageBusy == busy)
        return;
    m_pageBusy = busy;
    emit pageBusyChanged();
}

void ReaderController::goFraction(double fraction)
{
    if (!std::isfinite(fraction))
        return;
    makeMove(ReaderMove::toFraction(std::clamp(fraction, 0.0, 1.0)));
}

void ReaderController::goTo(const QString &href)
{
    makeMove(ReaderMove::toHref(href));
}

void ReaderController::previousPage()
{
    makeMove(ReaderMove{ReaderMove::Kind::previous});
}

void ReaderController::nextPage()
{
    makeMove(ReaderMove{ReaderMove::Kind::next});
}

void ReaderController::relayout()
{
    // Until the page is ready it shows nothing to lay out again; the configuration it is sent
    // then asks for a relayout, which lays out what changed meanwhile.
    if (!m_isReady)
        return;
    if (std::optional<ReaderMoves::Sent> sent = m_moves.askRelayout())
        sendMove(*sent);
}

void ReaderController::loadTOC()
{
    QPointer<ReaderController> self(this);
    runScript(QStringLiteral("window.tobrin ? window.tobrin.toc() : \"[]\""), [self](const QVariant &result) {
        if (!self || result.typeId() != QMetaType::QString)
            return;
        std::optional<QList<ReaderTOCEntry>> entries = ReaderTOCEntry::decodeList(result.toString().toUtf8());
        if (!entries)
            return; // a bad list keeps the one we had
        self->m_toc = std::move(*entries);
        emit self->tocChanged();
    });
}

void ReaderController::pageLoadFinished(bool ok)
{
    if (!ok) {
        // The view reports a page that did not load; nothing is left to wait for.
        if (!m_isReady) {
            m_readyTimer.stop();
            m_pageFailed = true;
        }
        return;
    }
    movedOn();
    if (ReaderPageTarget *target = liveTarget())
        target->focusPage(false);
}

} // namespace tobrin
