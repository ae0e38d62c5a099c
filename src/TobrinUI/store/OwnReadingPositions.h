#pragma once

#include "model/BookDetail.h"
#include "model/BookSummary.h"
#include "support/Clock.h"

#include <QHash>

#include <vector>

namespace tobrin {

// This computer's own latest reading position of each book (read to here, or chosen here), with
// the time it was taken. Wherever a book is shown, its own position stands in for the figure
// the server or the cache lists when that figure is older: a refresh, a reload or working
// offline never brings back a place this computer has already read past. A figure the server
// recorded later (another device read on since) is shown as it is.
class OwnReadingPositions {
public:
    struct Position {
        double fraction = 0; // 0 to 1
        Timestamp at = 0;    // when this computer took it
    };

    // Records the book's position, unless one taken later is already held. A fraction that is
    // not a number is no position.
    void record(qint64 bookID, double fraction, Timestamp at);
    void clear() { m_positions.clear(); }
    std::optional<Position> position(qint64 bookID) const;

    // The book with this computer's position in place of an older listed one: its progress, and
    // a book listed as not started becomes one being read. Unchanged without a newer position.
    BookSummary applied(BookSummary book) const;
    void apply(BookSummary &book) const { book = applied(std::move(book)); }
    void apply(std::vector<BookSummary> &books) const;
    void apply(std::optional<BookDetail> &detail) const;

private:
    QHash<qint64, Position> m_positions;
};

} // namespace tobrin
