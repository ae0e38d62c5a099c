#pragma once

#include <QString>

#include <optional>

namespace tobrin {

// A move the reader asks of the EPUB page: a page on or back, a place in the book by its
// address or by a fraction, or a click at a point (which the page turns into a page turn or
// nothing). A relayout (the page laid out again for its size and typography now, at the
// reader's place) goes to the page the same way, though the reader does not move.
struct ReaderMove {
    enum class Kind { next, previous, href, fraction, pointer, relayout };

    Kind kind = Kind::next;
    QString href{};
    double fraction = 0;
    double x = 0;
    double y = 0;

    bool operator==(const ReaderMove &) const = default;

    static ReaderMove toHref(QString href) { return {Kind::href, std::move(href)}; }
    static ReaderMove toFraction(double fraction) { return {Kind::fraction, {}, fraction}; }
    static ReaderMove at(double x, double y) { return {Kind::pointer, {}, 0, x, y}; }
};

// The moves of one page, one at a time. A page laying out a long part of the book can take no
// move until it is done, and moves queued into it would all be made then, long after they were
// asked and each from wherever the one before landed. So only one move is on its way to the
// page; while it is, the last move asked is kept in place of any kept before and made once the
// page has drawn the one on its way. The page's first screen, drawn after it says it is ready,
// counts as a move on its way. A relayout asked meanwhile is made first, before the kept move,
// so that the move starts from the page as it is laid out now; it never replaces a kept move,
// nor is it dropped with one.
class ReaderMoves {
public:
    // A move handed to the page, with the number the page answers with.
    struct Sent {
        qint64 id = 0;
        ReaderMove move;

        bool operator==(const Sent &) const = default;
    };

    // The number the page answers its first screen with.
    static constexpr qint64 firstScreen = 0;

    // The reader asks for `move`: it is to be made now (returned) when nothing is on its way;
    // otherwise it is kept, in place of any kept before.
    std::optional<Sent> ask(ReaderMove move);
    // The page has drawn (or could not take) move `id`. When that is the one on its way, the
    // kept move, if any, is to be made now; an answer for any other is stale and changes nothing.
    std::optional<Sent> answered(qint64 id);
    // The one on its way is not waited for any longer; the kept move, if any, is to be made now.
    std::optional<Sent> giveUp();
    // The page is to be laid out again: now (returned) when nothing is on its way, otherwise once
    // the one on its way is drawn. Several asked meanwhile make one.
    std::optional<Sent> askRelayout();
    // The page's first screen is on its way, unless a move already is.
    void expectFirstScreen();
    // The page starts again: nothing it was asked for is waited for, kept or laid out again (the
    // new page is laid out afresh), and its first screen is on its way.
    void startAgain();
    // The kept move is not made (the reader turned to the contents, or closed the book).
    void dropKept() { m_kept.reset(); }

    std::optional<qint64> onItsWay() const { return m_onItsWay; }
    const std::optional<ReaderMove> &kept() const { return m_kept; }
    bool relayoutWanted() const { return m_relayoutWanted; }

private:
    std::optional<Sent> sendKept();

    qint64 m_lastID = firstScreen;
    std::optional<qint64> m_onItsWay;
    std::optional<ReaderMove> m_kept;
    bool m_relayoutWanted = false;
};

} // namespace tobrin
