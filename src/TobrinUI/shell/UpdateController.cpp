/*
 * Reads the update feed, picks the newest release in it and decides what the user hears. Each
 * check runs as a detached coroutine that works on its own copies and returns to the controller
 * only if it still exists. Two flags carry the state between calls: one keeps a second read from
 * starting, the other remembers that a user is waiting for an answer. Both are used up when a read
 * finishes, before anything is shown or signalled.
 */
#include "shell/UpdateController.h"

#include "kit/StoreTasks.h"
#include "shell/UpdateAlerts.h"
#include "shell/UpdateFeedFetch.h"
#include "shell/UpdateTexts.h"
#include "support/Logging.h"

#include <QRegularExpression>
#include <QVersionNumber>
#include <QXmlStreamReader>

namespace tobrin {

namespace {

// The dotted number in a version text ("1.4.2", "Tobrin 1.4.2 (beta)"); null without one.
QVersionNumber versionIn(const QString &text)
{
    // Takes the first run of digits and dots: "Tobrin 1.4.2 (beta)" gives 1.4.2, and "Tobrin 2
    // build 7" gives 2.
    static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)*"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? QVersionNumber::fromString(match.captured()) : QVersionNumber();
}

struct ItemReading {
    QString version;
    QString title;
    QString link;
};

} // namespace

UpdateController::UpdateController(QNetworkAccessManager *network, QUrl feed, QString currentVersion,
                                   UpdateAlerts &alerts, std::optional<std::chrono::milliseconds> automaticInterval,
                                   std::optional<QSslConfiguration> tls, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion))
    , m_alerts(alerts)
    , m_tls(std::move(tls))
{
    if (automaticInterval) {
        m_timer.setInterval(*automaticInterval);
        // The timer counts a full interval before its first check; construction itself reads
        // nothing.
        connect(&m_timer, &QTimer::timeout, this, [this] { checkForUpdates(false); });
        m_timer.start();
    }
}

UpdateController::~UpdateController()
{
    // Makes a running fetch throw, so that `read` ends without calling back.
    m_cancel.cancel();
}

void UpdateController::checkForUpdates(bool userInitiated)
{
    // Set before the early return below, so a user's check that finds an automatic read under way
    // still gets its answer from that read.
    m_userPending = m_userPending || userInitiated;
    if (m_checking)
        return;
    m_checking = true;
    // `read` is static and takes copies, since the coroutine can outlive this object; the QPointer
    // tells it whether the controller is still there.
    startDetached(read(QPointer<UpdateController>(this), m_network, m_feed, m_tls, m_cancel.token()));
}

QCoro::Task<void> UpdateController::read(QPointer<UpdateController> self, QNetworkAccessManager *network, QUrl feed,
                                         std::optional<QSslConfiguration> tls, CancellationToken token)
{
    UpdateFeedReply reply;
    try {
        auto fetch = UpdateFeedFetch::fetch(network, feed, tls, token);
        reply = co_await std::move(fetch);
    } catch (...) {
        co_return; // cancelled: the controller is going away
    }
    if (!self)
        co_return;
    const UpdateFeedAvailability::Result result = UpdateFeedAvailability::classify(reply);
    // Only a body already classified as an appcast of acceptable size is parsed for releases.
    self->finish(result,
                 result == UpdateFeedAvailability::Result::available ? newestRelease(reply.body) : std::nullopt);
}

void UpdateController::finish(UpdateFeedAvailability::Result result, std::optional<Release> release)
{
    // Both flags are cleared before any alert or signal, so a check started from a `checkFinished`
    // slot begins a new read instead of joining this finished one.
    const bool user = m_userPending;
    m_userPending = false;
    m_checking = false;
    if (result != UpdateFeedAvailability::Result::available) {
        qCInfo(lcApp) << "the update feed could not be read";
        if (user)
            UpdateTexts::informUnavailable(m_alerts, result);
    } else if (release && isNewer(release->version, m_currentVersion)) {
        const QString title = QStringLiteral("Tobrin %1 is available.").arg(release->version);
        const QString detail = QStringLiteral("You are using Tobrin %1.").arg(m_currentVersion);
        if (release->releasePage.isEmpty())
            m_alerts.inform(title, detail);
        else
            m_alerts.offerRelease(title, detail, release->releasePage);
    } else if (user) {
        m_alerts.inform(QStringLiteral("Tobrin is up to date."),
                        QStringLiteral("Tobrin %1 is the newest version available.").arg(m_currentVersion));
    }
    emit checkFinished();
}

// Walks the document once with the open elements as a stack: an item sits at depth 3 (rss,
// channel, item) and its fields at depth 4, so deeper elements with the same names are ignored.
// Each item is judged when it closes. Versions compare number by number, so 1.10 beats 1.9.
std::optional<UpdateController::Release> UpdateController::newestRelease(const QByteArray &appcast)
{
    QXmlStreamReader reader(appcast);
    std::optional<Release> newest;
    QVersionNumber newestVersion;
    std::optional<ItemReading> item;
    QStringList elements;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            elements.append(reader.qualifiedName().toString());
            const QStringView local = reader.name();
            if (elements.size() == 3 && elements[0] == u"rss" && elements[1] == u"channel" && local == u"item") {
                item.emplace();
            } else if (item && elements.size() == 4) {
                if (local == u"enclosure") {
                    for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                        // Fills the version only while it is empty, whereas a version child
                        // overwrites it: a child with text wins whether it comes before or after
                        // the enclosure.
                        if (attribute.name() == u"version" && item->version.isEmpty())
                            item->version = attribute.value().toString().trimmed();
                    }
                } else if (local == u"version") {
                    item->version = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                    // `readElementText` has already consumed the end tag, so the loop will not see
                    // it; without this pop the depth would stay one too high and later items would
                    // be missed.
                    elements.removeLast();
                } else if (local == u"title") {
                    item->title = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                    elements.removeLast();
                } else if (local == u"link") {
                    item->link = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                    elements.removeLast();
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (item && elements.size() == 3) {
                const QVersionNumber version = versionIn(item->version.isEmpty() ? item->title : item->version);
                // An item without any number is skipped, and of equal versions the earlier item
                // stays.
                if (!version.isNull() && (!newest || version > newestVersion)) {
                    const QUrl page(item->link);
                    // An unsuitable link drops only the page, not the release; `finish` then
                    // informs without offering a page to open.
                    const bool https = page.isValid() && page.scheme().toLower() == u"https" && !page.host().isEmpty();
                    newest = Release{version.toString(), https ? page : QUrl()};
                    newestVersion = version;
                }
                item.reset();
            }
            if (!elements.isEmpty())
                elements.removeLast();
        }
    }
    // A parse error anywhere discards even the items read before it.
    if (reader.hasError())
        return std::nullopt;
    return newest;
}

bool UpdateController::isNewer(const QString &candidate, const QString &current)
{
    const QVersionNumber offered = versionIn(candidate);
    // Trailing zeros are removed first, because QVersionNumber orders 1.4 before 1.4.0 and would
    // otherwise report the same release as newer.
    return !offered.isNull() && offered.normalized() > versionIn(current).normalized();
}

} // namespace tobrin
