// The parts of a book the page could not lay out: which one is left out, how the page starts
// again without it, and what later openings keep of it.

#include "ReaderController.h"
#include "ReaderControllerLimits.h"
#include "ReaderWorkspace.h"

#include "reader/ReaderSettings.h"
#include "support/AtomicFile.h"
#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace tobrin {

using namespace readercontroller;

namespace {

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

} // namespace

namespace readercontroller {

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

} // namespace readercontroller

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

} // namespace tobrin
