// The values the catalogue views read from the store: status lines, counts, breadcrumbs,
// connection captions and selection tests. Each is computed from the published state when it
// is read.

#include "store/CatalogStore.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace tobrin {

namespace {

// The double spaces are part of the text, so the status line is set wider than the captions, which
// use the single-spaced separator below.
const QString kStatusSeparator = QStringLiteral("  ·  ");
const QString kSeparator = QStringLiteral(" · ");

// Whole seconds from `date` to `now`, truncated toward zero. A time that is not a number counts
// as no age at all.
qint64 wholeSecondsBetween(Timestamp date, Timestamp now)
{
    // A date ahead of the clock gives a negative result here; callers have to expect that.
    const double seconds = now - date;
    if (!std::isfinite(seconds))
        return 0;
    // The largest qint64 rounds up when turned into a double and would no longer fit back. Half of
    // it does fit, so the cast below stays defined however far apart the two times are.
    constexpr double limit = double(std::numeric_limits<qint64>::max() / 2);
    return qint64(std::clamp(std::trunc(seconds), -limit, limit));
}

} // namespace

QString CatalogStore::statusText() const
{
    // Optional parts are appended only when they apply, and the join at the end puts separators
    // between those present. With 40 rows of 120 and two filters the line starts "40 loaded of 120
    // books  ·  2 filters".
    QStringList parts;
    const qint64 loaded = qint64(books().size());
    if (presence() == CatalogPresence::onThisDevice)
        parts << QString::number(loaded) + QStringLiteral(" on this device");
    else
        parts << QStringLiteral("%1 loaded of %2 books").arg(loaded).arg(totalBooks());

    const qint64 filterCount = filters().activeCount();
    if (filterCount >= 1)
        parts << QString::number(filterCount) +
                (filterCount == 1 ? QStringLiteral(" filter") : QStringLiteral(" filters"));

    parts << title(sort()) + QLatin1Char(' ') +
            (sortDirection() == SortDirection::ascending ? QStringLiteral("↑") : QStringLiteral("↓"));
    if (showingCachedData())
        parts << QStringLiteral("Cached");
    // Only the offline kind adds a word; the other connection states leave the line as it is.
    if (connectionState().kind() == ConnectionState::Kind::offline)
        parts << QStringLiteral("Offline");
    if (const auto updated = lastCatalogUpdate())
        parts << relativeUpdateText(*updated, m_clock->now());
    return parts.join(kStatusSeparator);
}

QString CatalogStore::collectionCountSubtitle() const
{
    // Rows already listed keep their figures during a reload or after a failure; only an empty
    // list is left without a count.
    const qint64 loaded = qint64(books().size());
    // A list that failed to load, or is loading, has counted nothing yet: no figure stands for it.
    if (loaded == 0 && (listFailure() || loadingInitial()))
        return QString();
    const qint64 total = totalBooks();
    // Downloads can be listed while the total is still 0, as loadFirstPage resets it for a new
    // query. The larger number keeps 12 such rows from reading as "0 books".
    const qint64 shown = std::max(loaded, total);
    const bool onDevice = presence() == CatalogPresence::onThisDevice;
    const bool narrowed = onDevice || filters().activeCount() >= 1 || !appliedSearch().isEmpty();

    // Rows not loaded yet are no narrowing: 50 of 120 without filter or search reads "120 books",
    // with a filter "50 of 120 books". The noun follows the second figure, so "0 of 1 book" is
    // singular.
    QString text =
        narrowed && loaded < total ? QStringLiteral("%1 of %2").arg(loaded).arg(shown) : QString::number(shown);
    text += shown == 1 ? QStringLiteral(" book") : QStringLiteral(" books");
    const qint64 onDeviceCount = onDevice ? loaded : onDeviceInCollectionCount();
    return text + kSeparator + QString::number(onDeviceCount) + QStringLiteral(" on this device");
}

qint64 CatalogStore::collectionAllCount() const
{
    return std::max(totalBooks(), qint64(books().size()));
}

qint64 CatalogStore::onDeviceInCollectionCount() const
{
    // The ids are gathered in a set, so a book listed twice counts once. It takes ids from
    // onDevice only, so equal sizes mean that no download is left to look for beyond the rows.
    const QSet<qint64> &onDevice = onDeviceBookIDs();
    QSet<qint64> listed;
    for (const BookSummary &book : books()) {
        if (onDevice.contains(book.id))
            listed.insert(book.id);
    }
    qint64 count = listed.size();
    // The whole catalogue holds every download, also those on pages not loaded yet: counted as
    // its list of this device's books would list them.
    if (m_baseScope.kind() == CatalogScope::Kind::all && section() != CatalogSection::onThisDevice &&
        listed.size() < onDevice.size())
        count += qint64(downloadedBooksBeyond(listed).size());
    return count;
}

// A crumb's depth is the number of routes go() keeps when it is chosen, section routes not
// counted. For a path of section, collection and book the depths are 0, 1 and 2, and choosing 1
// cuts the book off. Both methods must skip the same kinds, or a crumb would lead to the wrong
// place.
std::vector<CatalogBreadcrumb> CatalogStore::breadcrumbs() const
{
    std::vector<CatalogBreadcrumb> crumbs{{title(section()), 0}};
    for (const CatalogRoute &route : path()) {
        const int depth = int(crumbs.size());
        switch (route.kind()) {
        case CatalogRoute::Kind::section:
            break;
        case CatalogRoute::Kind::collection:
            crumbs.push_back({route.collection().title, depth});
            break;
        case CatalogRoute::Kind::book:
        case CatalogRoute::Kind::reader:
            crumbs.push_back({route.title(), depth});
            break;
        }
    }
    return crumbs;
}

bool CatalogStore::canBrowseCatalog() const
{
    // Being offline does not stop browsing, since cached pages and downloads can still be listed.
    return account().has_value() && connectionState().kind() != ConnectionState::Kind::authenticationRequired;
}

bool CatalogStore::isServerReachable() const
{
    // Working offline wins over a connection state that still counts as answering.
    return !m_displayPreferences->workOffline() && answers(connectionState());
}

CatalogLinkVisual CatalogStore::linkVisual() const
{
    // Tested first because isServerReachable() is false in this mode too, and the user's own
    // choice would show as a lost connection.
    if (m_displayPreferences->workOffline())
        return CatalogLinkVisual::manual;
    return isServerReachable() ? CatalogLinkVisual::online : CatalogLinkVisual::offline;
}

QString CatalogStore::connectionDetailLine() const
{
    if (m_displayPreferences->workOffline())
        return QStringLiteral("Working offline · server not contacted");
    const ConnectionState &state = connectionState();
    // A local failure is told in its own words, before any statement about the server. A missing
    // or empty detail leaves the label alone, without a trailing separator.
    if (state.kind() == ConnectionState::Kind::localFailure) {
        const QString detail = state.detail().value_or(QString());
        return detail.isEmpty() ? state.label() : state.label() + kSeparator + detail;
    }
    QString line = isServerReachable() ? QStringLiteral("Connected") : QStringLiteral("Unreachable");
    if (const auto updated = lastCatalogUpdate())
        line += kSeparator + QStringLiteral("last synced ") + compactAgeText(*updated, m_clock->now()) +
            QStringLiteral(" ago");
    return line;
}

QString CatalogStore::connectionHostLabel() const
{
    const auto &signedIn = account();
    if (!signedIn)
        return QStringLiteral("Vellacor");
    // An address without a host part is shown whole, so the label does not end up blank.
    const QString host = signedIn->origin.host();
    return host.isEmpty() ? signedIn->origin.toString(QUrl::FullyEncoded) : host;
}

QString CatalogStore::onDeviceSidebarCaption() const
{
    return onDeviceCaption(onDeviceBookIDs().size(), m_displayPreferences->workOffline() || !isServerReachable());
}

QString CatalogStore::onDeviceCaption(qint64 count, bool readableNow)
{
    QString caption = QString::number(count) + (count == 1 ? QStringLiteral(" book") : QStringLiteral(" books")) +
        QStringLiteral(" on this device");
    if (readableNow)
        caption += QStringLiteral(" · readable now");
    return caption;
}

// Built afresh from the current state on each call. The loading methods compare it with the query
// they started from and drop an answer that no longer matches, so whatever changes the server's
// result has to be part of it. The page number is passed separately.
BookQuery CatalogStore::currentQuery() const
{
    return BookQuery(m_baseScope, filters(), appliedSearch(), sort(), sortDirection(), kPageSize);
}

bool CatalogStore::isSeriesCollection() const
{
    return m_baseScope.kind() == CatalogScope::Kind::series;
}

std::optional<qint64> CatalogStore::selectedLibraryID() const
{
    // The scope's id names a library only under this kind; under another it belongs to something
    // else. The two methods below test their kinds for the same reason.
    if (m_baseScope.kind() == CatalogScope::Kind::library)
        return m_baseScope.id();
    return std::nullopt;
}

std::optional<qint64> CatalogStore::selectedShelfID() const
{
    if (m_baseScope.kind() == CatalogScope::Kind::shelf)
        return m_baseScope.id();
    return std::nullopt;
}

std::optional<qint64> CatalogStore::selectedMagicShelfID() const
{
    if (m_baseScope.kind() == CatalogScope::Kind::magicShelf)
        return m_baseScope.id();
    return std::nullopt;
}

bool CatalogStore::isUnshelvedSelected() const
{
    return m_baseScope.kind() == CatalogScope::Kind::unshelved;
}

bool CatalogStore::hasSidebarCollectionSelected() const
{
    switch (m_baseScope.kind()) {
    case CatalogScope::Kind::library:
    case CatalogScope::Kind::shelf:
    case CatalogScope::Kind::magicShelf:
    case CatalogScope::Kind::unshelved:
        return true;
    // The whole catalogue and a series end here, as would a kind added later without a case of its
    // own.
    default:
        return false;
    }
}

std::optional<BookSummary> CatalogStore::summary(qint64 bookID) const
{
    const auto found = m_bookLookup.constFind(bookID);
    if (found == m_bookLookup.constEnd())
        return std::nullopt;
    // The caller gets its own copy, which a later rebuild of the list does not change.
    return *found;
}

bool CatalogStore::isReaderOpen(qint64 bookID) const
{
    const auto &session = readerSession();
    // Either source is enough: a book among the open readers counts even when the current session
    // is for another one.
    return (session && session->bookID == bookID) || openReaderBookIDs().contains(bookID);
}

QString CatalogStore::compactAgeText(Timestamp date, Timestamp now)
{
    const qint64 seconds = wholeSecondsBetween(date, now);
    // At least one second is shown, so a time just now, or one ahead of the clock, reads "1s".
    // Larger units are cut, not rounded: 3599 seconds give "59m", 90000 give "1d".
    if (seconds < 60)
        return QString::number(std::max<qint64>(seconds, 1)) + QLatin1Char('s');
    if (seconds < 3600)
        return QString::number(seconds / 60) + QLatin1Char('m');
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QLatin1Char('h');
    return QString::number(seconds / 86400) + QLatin1Char('d');
}

QString CatalogStore::relativeUpdateText(Timestamp date, Timestamp now)
{
    const double elapsed = now - date;
    // Truncated to whole minutes: 119 seconds give 1. Times ahead of the clock come out at zero or
    // below and read "Updated just now", as does an age that is not finite.
    const double minutes = std::isfinite(elapsed) ? std::trunc(elapsed / 60.0) : 0.0;
    constexpr double limit = double(std::numeric_limits<qint64>::max() / 2);
    const qint64 m = qint64(std::clamp(minutes, -limit, limit));
    if (m < 1)
        return QStringLiteral("Updated just now");
    if (m < 60)
        return QStringLiteral("Updated %1m ago").arg(m);
    if (m < 1440)
        return QStringLiteral("Updated %1h ago").arg(m / 60);
    return QStringLiteral("Updated %1d ago").arg(m / 1440);
}

} // namespace tobrin
