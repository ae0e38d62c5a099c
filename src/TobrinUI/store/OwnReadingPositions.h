#pragma once

#include "model/BookSummary.h"
#include "support/Clock.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace tobrin {

// A book's progress as a screen shows it. It is never a BookSummary: the figure the server
// sent stays in the summary, untouched, for the progress check and the outbox, and this is
// only what a screen paints.
struct ShownProgress {
    std::optional<double> percent;     // 0 to 100; none when nothing is known
    QString readStatus;                // the status code ("READING", …); empty when none is listed
    std::optional<Timestamp> lastRead; // when the shown position was taken or recorded
    bool isOwn = false;                // this computer's own position stands in for the listed one

    // The listed figure as it is, for a book without a position of this computer's.
    static ShownProgress listed(const BookSummary &book);
    // Read to somewhere short of the end.
    bool inProgress() const { return percent && *percent > 0 && *percent < 100; }

    bool operator==(const ShownProgress &) const = default;
};

// This computer's own latest reading position of each book (read to here, or chosen here), with
// the time it was taken, against the figure listed for the book with the time this computer
// first met that figure. A screen shows this computer's position in place of the listed figure
// when it was taken after the listed figure came in, or while a position of the book waits in
// the outbox; otherwise the listed figure as it is. Only this computer's clock is compared: the
// server's own time of its figure says nothing about this computer's.
class OwnReadingPositions {
public:
    struct Position {
        double fraction = 0; // 0 to 1
        Timestamp at = 0;    // when this computer took it
    };

    // Records a position this computer has just taken or chosen: the book's latest, whatever the
    // clock says (a clock set back gives a later position an earlier time). A fraction that is
    // not a number is no position.
    void record(qint64 bookID, double fraction, Timestamp at);
    // Records a position kept from before (read back from the stored records): it stands only
    // for a book without a position taken since, and it is older than every figure listed here
    // since, whatever its time says.
    void recordKept(qint64 bookID, double fraction, Timestamp at);
    // A listed figure of the book met at `at`: a figure other than the one last met counts as
    // come in now; the same figure again keeps the time it first came in.
    void listed(const BookSummary &book, Timestamp at);
    // The books with a position waiting in the outbox. Answers whether that changed anything.
    bool setWaiting(QSet<qint64> bookIDs);
    void markWaiting(qint64 bookID) { m_waiting.insert(bookID); }
    const QSet<qint64> &waiting() const { return m_waiting; }
    void clear();
    std::optional<Position> position(qint64 bookID) const;

    // What a screen shows for the listed book.
    ShownProgress shown(const BookSummary &book) const;

private:
    // Events of this run in the order they happened here, for two of them within one tick of
    // the clock.
    struct Listed {
        std::optional<double> percent;
        Timestamp since = 0;
        quint64 order = 0;
    };
    struct Held {
        Position position;
        quint64 order = 0;
        bool kept = false; // read back from the stored records, not taken in this run
    };
    quint64 m_order = 0;
    QHash<qint64, Held> m_positions;
    QHash<qint64, Listed> m_listed;
    QSet<qint64> m_waiting;
};

} // namespace tobrin
