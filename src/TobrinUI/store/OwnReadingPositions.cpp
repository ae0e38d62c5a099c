#include "store/OwnReadingPositions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tobrin {

namespace {

std::optional<double> finitePercent(const std::optional<double> &percent)
{
    if (!percent || !std::isfinite(*percent))
        return std::nullopt;
    return percent;
}

} // namespace

ShownProgress ShownProgress::listed(const BookSummary &book)
{
    ShownProgress shown;
    shown.percent = finitePercent(book.readProgress);
    shown.readStatus = book.readStatus.value_or(QString());
    shown.lastRead = book.lastReadTime;
    return shown;
}

void OwnReadingPositions::record(qint64 bookID, double fraction, Timestamp at)
{
    if (!std::isfinite(fraction))
        return;
    m_positions.insert(bookID, Held{Position{std::clamp(fraction, 0.0, 1.0), at}, ++m_order, false});
}

void OwnReadingPositions::recordKept(qint64 bookID, double fraction, Timestamp at)
{
    if (!std::isfinite(fraction))
        return;
    // The stored records may be read back after a position was taken meanwhile: that one is newer.
    const auto held = m_positions.constFind(bookID);
    if (held != m_positions.cend() && !held->kept)
        return;
    m_positions.insert(bookID, Held{Position{std::clamp(fraction, 0.0, 1.0), at}, ++m_order, true});
}

// Called for figures received from the server only: a figure never received here (the cache's)
// came in at a time not known, before any position of this computer's.
void OwnReadingPositions::listed(const BookSummary &book, Timestamp at)
{
    const std::optional<double> percent = finitePercent(book.readProgress);
    const auto held = m_listed.constFind(book.id);
    if (held != m_listed.cend() && held->percent == percent)
        return;
    m_listed.insert(book.id, Listed{percent, at, ++m_order});
}

bool OwnReadingPositions::setWaiting(QSet<qint64> bookIDs)
{
    if (bookIDs == m_waiting)
        return false;
    m_waiting = std::move(bookIDs);
    return true;
}

void OwnReadingPositions::clear()
{
    m_positions.clear();
    m_listed.clear();
    m_waiting.clear();
}

std::optional<OwnReadingPositions::Position> OwnReadingPositions::position(qint64 bookID) const
{
    const auto held = m_positions.constFind(bookID);
    if (held == m_positions.cend())
        return std::nullopt;
    return held->position;
}

ShownProgress OwnReadingPositions::shown(const BookSummary &book) const
{
    const ShownProgress listedProgress = ShownProgress::listed(book);
    const auto own = m_positions.constFind(book.id);
    if (own == m_positions.cend())
        return listedProgress;
    // A figure this computer has not met through the lists (or met only before its own
    // position was taken) is older than that position, as far as this computer can tell.
    const auto listed = m_listed.constFind(book.id);
    const bool listedLater = listed != m_listed.cend() && listed->percent == listedProgress.percent &&
        (own->kept || std::pair(listed->since, listed->order) > std::pair(own->position.at, own->order));
    if (listedLater && !m_waiting.contains(book.id))
        return listedProgress;
    const double percent = own->position.fraction * 100.0;
    // As the server records a first position: a book not yet started becomes one being read.
    const bool starts = percent > 0 &&
        (listedProgress.readStatus.isEmpty() || listedProgress.readStatus.compare(u"UNREAD", Qt::CaseInsensitive) == 0);
    ShownProgress shown = listedProgress;
    shown.percent = percent;
    shown.lastRead = own->position.at;
    shown.isOwn = true;
    if (starts)
        shown.readStatus = QStringLiteral("READING");
    return shown;
}

} // namespace tobrin
