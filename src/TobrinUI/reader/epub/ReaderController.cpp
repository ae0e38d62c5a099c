#include "ReaderController.h"

#include "ReaderBridge.h"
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

namespace {

constexpr qsizetype maximumCfi = 4'096;
constexpr qsizetype maximumHref = 4'096;
constexpr qsizetype maximumChapter = 1'000;
constexpr qsizetype maximumErrorText = 1'000;
constexpr qsizetype maximumLocationsBytes = 16 * 1024 * 1024;
constexpr double maximumPageNumber = 1'000'000;
constexpr double maximumMoveID = 9'007'199'254'740'992.0; // 2^53, the last whole number a page counts exactly
// Parts left out of one opening; a book that has more of them than this is given up on.
constexpr qsizetype maximumPartsLeftOut = 64;

const char *reasonText(ReaderRendererWatch::Reason reason)
{
    switch (reason) {
    case ReaderRendererWatch::Reason::memory:
        return "took the page past its memory";
    case ReaderRendererWatch::Reason::layout:
        return "was not laid out in time";
    case ReaderRendererWatch::Reason::unanswered:
        return "left the page answering nothing";
    }
    return "";
}

QString defaultErrorText()
{
    return ReaderController::tr("The EPUB reader failed.");
}

// A page or page count: the whole part of a finite number within 0...1,000,000; anything else 0.
int pageNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return 0;
    return int(std::clamp(std::trunc(number), 0.0, maximumPageNumber));
}

// The parts of the book left out at earlier openings, as kept in the book's folder: names of
// parts within the limits; none when there are none or the file cannot be read.
QStringList partsLeftOutKeptIn(const QString &folder)
{
    QFile file(QDir(folder).filePath(ReaderWorkspace::partsLeftOutName()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray kept = QJsonDocument::fromJson(file.read(maximumPartsLeftOut * (maximumHref + 8))).array();
    QStringList parts;
    for (const QJsonValue &part : kept) {
        if (part.isString() && !part.toString().isEmpty() && part.toString().size() <= maximumHref &&
            !parts.contains(part.toString()) && parts.size() < maximumPartsLeftOut)
            parts.append(part.toString());
    }
    return parts;
}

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

void ReaderController::receive(const QString &name, const QJsonValue &body)
{
    // Whatever the page says, it is not stuck.
    m_watch->noteActivity();
    movedOn();
    if (name == u"progress") {
        receiveProgress(body);
    } else if (name == u"section") {
        const QJsonValue href = body.toObject().value(QLatin1String("href"));
        if (href.isString() && href.toString().size() <= maximumHref)
            m_layingOutHref = href.toString();
    } else if (name == u"ready") {
        m_readyTimer.stop();
        m_restarting = false;
        if (!m_isReady) {
            m_isReady = true;
            emit readyChanged();
        }
        if (ReaderPageTarget *target = liveTarget())
            target->focusPage(true);
        // The page draws its first screen next; until it has, moves wait for it as for any move.
        if (!m_moves.onItsWay()) {
            m_moves.expectFirstScreen();
            waitForDrawing();
        }
        if (m_currentSettings)
            apply(*m_currentSettings, m_currentDark, true);
        setChromeVisible(true);
        scheduleChromeHide();
    } else if (name == u"error") {
        const QJsonObject object = body.toObject();
        if (object.value(QLatin1String("logOnly")).toBool()) {
            // Something the page met and got past (a part it could not read): for the log, as
            // plain text, never shown and never a failure.
            const QString text = object.value(QLatin1String("message")).toString().left(maximumErrorText);
            qCWarning(lcReaderPage).noquote() << "The reader page got past:" << text;
            return;
        }
        if (!m_isReady) {
            m_readyTimer.stop();
            m_pageFailed = true;
        }
        const QJsonValue message = body.toObject().value(QLatin1String("message"));
        const QString text = message.isString() ? message.toString().left(maximumErrorText) : defaultErrorText();
        if (m_onError)
            m_onError(text);
    } else if (name == u"chrome") {
        const QString type = body.toObject().value(QLatin1String("type")).toString();
        if (type == u"toggle") {
            cancelChromeHide();
            setChromeVisible(!m_chromeVisible);
            if (m_chromeVisible)
                scheduleChromeHide();
        } else if (type == u"escape") {
            cancelChromeHide();
            setChromeVisible(false);
        }
    } else if (name == u"locations") {
        receiveLocations(body);
    } else if (name == u"drawn") {
        receiveDrawn(body);
    } else if (name == u"resized") {
        relayout();
    } else if (name == u"link") {
        followLink(body);
    }
}

void ReaderController::receiveProgress(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject object = body.toObject();
    const QJsonValue cfiValue = object.value(QLatin1String("cfi"));
    if (!cfiValue.isString())
        return;
    const QString cfi = cfiValue.toString();
    if (cfi.isEmpty() || cfi.size() > maximumCfi)
        return;
    double percentage = 0;
    const QJsonValue percentageValue = object.value(QLatin1String("percentage"));
    if (percentageValue.isDouble()) {
        percentage = percentageValue.toDouble();
        if (!std::isfinite(percentage))
            return; // a position that is no number is no position
        percentage = std::clamp(percentage, 0.0, 1.0);
    }
    std::optional<QString> href;
    const QJsonValue hrefValue = object.value(QLatin1String("href"));
    if (hrefValue.isString() && hrefValue.toString().size() <= maximumHref)
        href = hrefValue.toString();
    const int page = pageNumber(object.value(QLatin1String("page")));
    const int pages = pageNumber(object.value(QLatin1String("pages")));
    const QJsonValue readyValue = object.value(QLatin1String("locationsReady"));
    const bool messageLocationsReady = readyValue.isBool() ? readyValue.toBool() : pages > 0;
    const QJsonValue chapterValue = object.value(QLatin1String("chapter"));
    // A place the page was put at (its start, a jump) is shown but not passed on: opening a book
    // must never send a position the reader did not go to.
    const bool landing = object.value(QLatin1String("landing")).toBool(false);

    if (m_currentHref != href) {
        m_currentHref = href;
        emit currentHrefChanged();
    }
    m_currentCfi = cfi;
    m_percent = percentage;
    emit percentChanged();
    if (chapterValue.isString() && !chapterValue.toString().isEmpty()) {
        m_chapter = chapterValue.toString().left(maximumChapter);
        emit chapterChanged();
    }
    m_page = page;
    emit pageChanged();
    m_pages = pages;
    emit pagesChanged();

    m_hasPosition = true;
    if (messageLocationsReady && !m_locationsReady) {
        m_locationsReady = true;
        emit locationsReadyChanged();
    }
    // Positions do not wait for the book's location map: until it is made, the page estimates
    // the fraction from the spine. A jump waiting for the page runs at its first position; that
    // position is reported first, and the page reports the jump's own when it has moved.
    const std::optional<double> jump = std::exchange(m_pendingJumpPercent, std::nullopt);
    QPointer<ReaderController> self(this);
    if (m_onProgress && !landing)
        m_onProgress(EpubProgressPayload{cfi, href, percentage});
    if (self && jump)
        goFraction(*jump);
}

void ReaderController::receiveLocations(const QJsonValue &body)
{
    QString text;
    const QJsonValue json = body.toObject().value(QLatin1String("json"));
    if (json.isString())
        text = json.toString();
    else if (body.isString())
        text = body.toString();
    else
        return;
    if (!m_workFolder)
        return;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > maximumLocationsBytes)
        return;
    try {
        writeFileAtomically(QDir(*m_workFolder).filePath(ReaderWorkspace::locationsName()), bytes);
    } catch (const FileWriteError &) {
        // The page makes the map again on the next opening.
    }
}

void ReaderController::rendererPassedLimit(ReaderRendererWatch::Reason reason)
{
    ReaderPageTarget *target = liveTarget();
    if (m_pageFailed || !target || !m_session || !m_pageUrl.isValid())
        return;
    // The part the page reads and lays out last, whatever led there (a key, a link followed
    // inside the page): never the part the reader came from.
    QString part = m_layingOutHref.isEmpty() ? m_currentHref.value_or(QString()) : m_layingOutHref;
    part = part.section(QLatin1Char('#'), 0, 0);
    qCWarning(lcReaderPage).noquote() << "A part of the book" << reasonText(reason) << "and is left out:" << part;
    if (part.isEmpty() || m_partsLeftOut.contains(part) || m_partsLeftOut.size() >= maximumPartsLeftOut) {
        // Nothing left to leave out: the page is what fails. An opening that spent its time so
        // says, as one that waited its time out does.
        const bool opening = !m_isReady && m_readyTimer.isActive();
        m_pageFailed = true;
        m_readyTimer.stop();
        target->stopPage();
        if (m_onError)
            m_onError(opening ? tr("The book took too long to open.") : defaultErrorText());
        return;
    }
    m_partsLeftOut.append(part);
    // Kept for later openings only when its layout was stuck, which it would be again at each of
    // them: a page past its memory or one that stopped answering may be another part's doing (a
    // part left behind still drawing), and that part is laid out again and left out only if it is
    // its own fault.
    if (m_workFolder && reason == ReaderRendererWatch::Reason::layout) {
        try {
            writeFileAtomically(
                QDir(*m_workFolder).filePath(ReaderWorkspace::partsLeftOutName()),
                QJsonDocument(QJsonArray::fromStringList(m_partsLeftOut)).toJson(QJsonDocument::Compact));
        } catch (const FileWriteError &) {
            // The next opening finds the part out again.
        }
    }
    // The page starts again on that part, which now says it cannot be shown. The moves asked
    // meanwhile wait for its first screen, as they do at any opening.
    m_restarting = true;
    m_moves.startAgain();
    waitForDrawing();
    target->restartPage(pageUrlShowing(part));
}

QUrl ReaderController::pageUrlShowing(const std::optional<QString> &part) const
{
    QUrlQuery query(m_pageUrl);
    query.removeAllQueryItems(QStringLiteral("unshowable"));
    if (part) {
        query.removeAllQueryItems(QStringLiteral("cfi"));
        query.removeAllQueryItems(QStringLiteral("percent"));
        query.addQueryItem(QStringLiteral("cfi"), *part);
    }
    for (const QString &left : m_partsLeftOut)
        query.addQueryItem(QStringLiteral("unshowable"), left);
    return ReaderWorkspace::pageUrl(m_session->bookID, query);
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
