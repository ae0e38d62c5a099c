/*
 * Lets one numbered move at a time go to the page and holds the latest other one back. A returned
 * Sent already counts as on its way, so the caller must deliver it or later moves wait until
 * giveUp() or startAgain().
 */
#include "ReaderMoves.h"

#include <utility>

namespace tobrin {

std::optional<ReaderMoves::Sent> ReaderMoves::ask(ReaderMove move)
{
    m_kept = std::move(move);
    if (m_onItsWay)
        return std::nullopt;
    return sendKept();
}

std::optional<ReaderMoves::Sent> ReaderMoves::answered(qint64 id)
{
    if (m_onItsWay != id)
        return std::nullopt;
    m_onItsWay.reset();
    return sendKept();
}

std::optional<ReaderMoves::Sent> ReaderMoves::giveUp()
{
    m_onItsWay.reset();
    return sendKept();
}

std::optional<ReaderMoves::Sent> ReaderMoves::askRelayout()
{
    m_relayoutWanted = true;
    if (m_onItsWay)
        return std::nullopt;
    return sendKept();
}

void ReaderMoves::expectFirstScreen()
{
    if (!m_onItsWay)
        m_onItsWay = firstScreen;
}

void ReaderMoves::startAgain()
{
    m_kept.reset();
    m_relayoutWanted = false;
    m_onItsWay = firstScreen;
}

std::optional<ReaderMoves::Sent> ReaderMoves::sendKept()
{
    if (std::exchange(m_relayoutWanted, false)) {
        m_onItsWay = ++m_lastID;
        return Sent{*m_onItsWay, ReaderMove{ReaderMove::Kind::relayout}};
    }
    if (!m_kept)
        return std::nullopt;
    // Counting up first makes the first move 1, clear of firstScreen's 0; startAgain() leaves
    // m_lastID alone, so numbers are not reused.
    Sent sent{++m_lastID, *std::exchange(m_kept, std::nullopt)};
    m_onItsWay = sent.id;
    return sent;
}

} // namespace tobrin
