#pragma once

#include "support/Clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>

class QTimer;

namespace tobrin {

// What the screens and the sidebar show in place of the server's answer — a list's first page
// that failed or that this computer's downloads stand in for, the sidebar's lists, the books of
// a series, covers, the dashboard's rails, downloaded books shown under a stand-in name — and
// when each is asked for again: once the server answers, once, and never sooner than the pause
// that follows its failures in a row, so that a server that keeps dropping one request is not
// asked for it in a loop.
class CatalogOwedAnswers final : public QObject {
    Q_OBJECT

public:
    enum class Owed { list, navigation, seriesBooks, covers, rails, names };

    // `ask` asks the server again for what it names and answers whether it did; `serverAnswers`
    // says whether the server answers now (what falls due while it is away waits for its return).
    CatalogOwedAnswers(std::shared_ptr<Clock> clock, std::function<bool(Owed)> ask, std::function<bool()> serverAnswers,
                       QObject *parent);

    // `what` is shown in place of the server's answer. A list's first page, said on its screen
    // with Try Again, comes back by itself only with the server's return; the rest also after
    // the pause while the server answers (a rail whose server error is not followed by any
    // return to see would otherwise stay failed).
    void owe(Owed what);
    // The server gave `what`: nothing of it is owed and its failures in a row start again.
    void settle(Owed what);
    bool isOwed(Owed what) const { return m_asks[std::size_t(what)].owed; }
    // Every failure noted of `what`, so that a refresh of several parts can tell whether one failed.
    quint64 failures(Owed what) const { return m_asks[std::size_t(what)].failures; }
    // Asks again for what is owed and due: everything when the server has just answered again
    // (`returned`), otherwise what repeats by itself; what is not due yet waits for its pause.
    // Answers whether the list shown was asked for.
    bool askDue(bool returned);
    // Every cover may be asked for again (a refresh, the cover cache cleared).
    void forgetCovers();
    // Nothing is owed (another account).
    void clear();

    // What is owed in detail: the list (its load generation) whose first page is, the series
    // whose books are (with the page that failed), the covers whose download failed.
    QUuid listGeneration;
    QHash<QString, int> seriesPages;
    QSet<QString> covers;

private:
    struct Ask {
        bool owed = false;
        // The server answered again while the pause still ran: asked for once it has passed.
        bool returnSeen = false;
        int failuresInRow = 0;
        Timestamp due = 0;
        quint64 failures = 0;
    };
    static bool repeatsByItself(Owed what) { return what != Owed::list; }
    void arm();

    std::shared_ptr<Clock> m_clock;
    std::function<bool(Owed)> m_ask;
    std::function<bool()> m_serverAnswers;
    std::array<Ask, 6> m_asks;
    QTimer *m_timer = nullptr;
};

} // namespace tobrin
