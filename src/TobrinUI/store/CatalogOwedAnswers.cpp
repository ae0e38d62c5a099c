#include "store/CatalogOwedAnswers.h"

#include "support/RetryPause.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tobrin {

CatalogOwedAnswers::CatalogOwedAnswers(std::shared_ptr<Clock> clock, std::function<bool(Owed)> ask,
                                       std::function<bool()> serverAnswers, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_ask(std::move(ask))
    , m_serverAnswers(std::move(serverAnswers))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A server away is asked again at its return; one that answers, now.
        if (m_serverAnswers())
            askDue(false);
    });
}

void CatalogOwedAnswers::owe(Owed what)
{
    Ask &ask = m_asks[std::size_t(what)];
    ++ask.failures;
    // Failures while it is owed already (the parts of one refresh, the covers of one view) are
    // one failure in a row: the pause grows with the rounds asked, not with their parts.
    if (!ask.owed) {
        ask.owed = true;
        ++ask.failuresInRow;
        ask.due = m_clock->now() + retryPauseSeconds(ask.failuresInRow);
    }
    if (repeatsByItself(what))
        arm();
}

void CatalogOwedAnswers::settle(Owed what)
{
    Ask &ask = m_asks[std::size_t(what)];
    ask = Ask{false, false, 0, 0, ask.failures};
}

void CatalogOwedAnswers::forgetCovers()
{
    covers.clear();
    settle(Owed::covers);
}

void CatalogOwedAnswers::clear()
{
    for (std::size_t what = 0; what < m_asks.size(); ++what)
        settle(Owed(what));
    listGeneration = QUuid();
    seriesPages.clear();
    covers.clear();
    m_timer->stop();
}

void CatalogOwedAnswers::arm()
{
    std::optional<Timestamp> next;
    for (std::size_t what = 0; what < m_asks.size(); ++what) {
        const Ask &ask = m_asks[what];
        if (ask.owed && (repeatsByItself(Owed(what)) || ask.returnSeen))
            next = std::min(next.value_or(ask.due), ask.due);
    }
    if (!next)
        return;
    const auto wait = std::chrono::milliseconds(qint64(std::max(0.0, *next - m_clock->now()) * 1000) + 1);
    if (!m_timer->isActive() || std::chrono::milliseconds(m_timer->remainingTime()) > wait)
        m_timer->start(wait);
}

bool CatalogOwedAnswers::askDue(bool returned)
{
    const Timestamp now = m_clock->now();
    bool listAsked = false;
    bool waiting = false;
    QPointer<CatalogOwedAnswers> self(this);
    for (std::size_t what = 0; what < m_asks.size(); ++what) {
        Ask &ask = m_asks[what];
        if (!ask.owed || (!returned && !repeatsByItself(Owed(what)) && !ask.returnSeen))
            continue;
        if (now < ask.due) {
            // The server came back sooner than the pause after the last failure: asked for
            // when it has passed.
            ask.returnSeen = ask.returnSeen || returned;
            waiting = true;
            continue;
        }
        ask.owed = false;
        ask.returnSeen = false;
        const bool asked = m_ask(Owed(what));
        if (!self)
            return listAsked;
        listAsked = listAsked || (asked && Owed(what) == Owed::list);
    }
    if (waiting)
        arm();
    return listAsked;
}

} // namespace tobrin
