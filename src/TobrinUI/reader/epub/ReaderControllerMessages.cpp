// What the page tells the controller through the bridge: every value is checked here before
// anything of it is kept or passed on.

#include "ReaderController.h"
#include "ReaderControllerLimits.h"
#include "ReaderWorkspace.h"

#include "reader/ReaderSettings.h"
#include "support/AtomicFile.h"
#include "support/Logging.h"

#include <QDir>
#include <QJsonObject>

#include <cmath>

namespace tobrin {

using namespace readercontroller;

namespace {

constexpr qsizetype maximumCfi = 4'096;
constexpr qsizetype maximumChapter = 1'000;
constexpr qsizetype maximumErrorText = 1'000;
constexpr qsizetype maximumLocationsBytes = 16 * 1024 * 1024;
constexpr double maximumPageNumber = 1'000'000;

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

} // namespace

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

} // namespace tobrin
