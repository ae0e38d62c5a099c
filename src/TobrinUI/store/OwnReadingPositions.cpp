#include "store/OwnReadingPositions.h"

#include <algorithm>
#include <cmath>

namespace tobrin {

void OwnReadingPositions::record(qint64 bookID, double fraction, Timestamp at)
{
    if (!std::isfinite(fraction))
        return;
    const auto held = m_positions.constFind(bookID);
    if (held != m_positions.cend() && held->at > at)
        return;
    m_positions.insert(bookID, Position{std::clamp(fraction, 0.0, 1.0), at});
}

std::optional<OwnReadingPositions::Position> OwnReadingPositions::position(qint64 bookID) const
{
    const auto held = m_positions.constFind(bookID);
    if (held == m_positions.cend())
        return std::nullopt;
    return *held;
}

BookSummary OwnReadingPositions::applied(BookSummary book) const
{
    const auto held = m_positions.constFind(book.id);
    if (held == m_positions.cend())
        return book;
    // The server's time of its figure against this computer's: a figure recorded after this
    // computer's position is another device's newer one and stands.
    if (book.lastReadTime && std::isfinite(*book.lastReadTime) && *book.lastReadTime > held->at)
        return book;
    const double percent = held->fraction * 100.0;
    book.readProgress = percent;
    // As the server records a first position: a book not yet started becomes one being read.
    if (percent > 0 && book.readStatus.value_or(QStringLiteral("UNREAD")).compare(u"UNREAD", Qt::CaseInsensitive) == 0)
        book.readStatus = QStringLiteral("READING");
    return book;
}

void OwnReadingPositions::apply(std::vector<BookSummary> &books) const
{
    if (m_positions.isEmpty())
        return;
    for (BookSummary &book : books)
        apply(book);
}

void OwnReadingPositions::apply(std::optional<BookDetail> &detail) const
{
    if (detail)
        apply(detail->summary);
}

} // namespace tobrin
