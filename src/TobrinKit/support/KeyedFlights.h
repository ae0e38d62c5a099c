#pragma once

#include "support/SharedTask.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tobrin {

template<typename T>
QCoro::Task<T> endingAsCancelled(QCoro::Task<T> body, CancellationToken cancel);

// Cancellations of flights already taken out of their maps, run together once every map that
// is being emptied is empty (see KeyedFlights::takeAll).
using FlightCancels = std::vector<std::function<void()>>;

// The requests in flight of one kind, by key: an identical request joins the running one
// instead of sending its own. The owner of a flight (the caller that started it) releases it
// when it has its answer; a sign-out cancels them all.
template<typename T>
class KeyedFlights {
public:
    using Flight = SharedTask<T>;

    KeyedFlights() = default;
    KeyedFlights(const KeyedFlights &) = delete;
    KeyedFlights &operator=(const KeyedFlights &) = delete;
    // A flight may end after its owner is gone (a renewal still reading the keychain when the
    // catalogue closed): its waits then end as cancelled and touch nothing of the owner's.
    ~KeyedFlights() { *m_alive = false; }

    // The flight under `key` that is still running, to be joined; an invalid one when there is
    // none (a finished flight still listed was left by callers that all gave up waiting: its
    // answer is not joined).
    Flight running(const QString &key) const
    {
        const Flight flight = m_flights.value(key);
        return flight.isValid() && !flight.isFinished() ? flight : Flight();
    }

    // Starts `body` as the flight under `key`.
    Flight start(const QString &key, typename Flight::Body body)
    {
        const Flight flight = Flight::start(std::move(body));
        m_flights.insert(key, flight);
        return flight;
    }

    // Forgets the flight under `key` when it is still `flight`: after a purge the key may
    // already name a newer one.
    void release(const QString &key, const Flight &flight)
    {
        if (m_flights.value(key) == flight)
            m_flights.remove(key);
    }

    // Forgets every flight and adds its cancellation to `cancels`. A cancelled flight's waiters
    // run at once and may start new requests, so maps are emptied before any cancel runs.
    void takeAll(FlightCancels &cancels)
    {
        for (const Flight &flight : std::exchange(m_flights, {}))
            cancels.push_back([flight] { flight.cancel(); });
    }

    // Waits for the value of `flight`, which this caller joined. A wait that outlives the
    // object ends with CancellationError: nobody is left to take the answer, and the caller,
    // resumed after its owner has gone, must touch nothing of the owner's.
    QCoro::Task<T> share(Flight flight, CancellationToken cancel)
    {
        return whileAlive(flight.result(std::move(cancel)), m_alive, {});
    }

    // Waits for the value of `flight`, which this caller started under `key`, and forgets the
    // flight however it ended, and then runs `forgetAlso` (what the owner keeps beside the
    // flight): both only while the object still exists. Otherwise the wait ends with
    // CancellationError as share()'s does. Nobody joins the flight once this has returned, so
    // its value is the caller's without a copy when nobody else waited for it.
    QCoro::Task<T> take(QString key, Flight flight, CancellationToken cancel, std::function<void()> forgetAlso = {})
    {
        auto waiting = flight.takeResult(std::move(cancel));
        return whileAlive(std::move(waiting), m_alive, [this, key, flight, forgetAlso = std::move(forgetAlso)] {
            release(key, flight);
            if (forgetAlso)
                forgetAlso();
        });
    }

    // Joins the running flight under `key`, or starts `body` as a new one there, and waits for
    // its value. A flight all of whose callers gave up waiting goes on and stays listed until
    // it ends, so that a later identical call joins it. A wait that outlives the object ends
    // with CancellationError as share()'s does.
    QCoro::Task<T> join(QString key, typename Flight::Body body, CancellationToken cancel)
    {
        Flight flight = running(key);
        if (!flight.isValid())
            flight = start(key, [body = std::move(body)](CancellationToken token) {
                return endingAsCancelled(body(token), token);
            });
        return whileAlive(flight.result(std::move(cancel)), m_alive, [this, key, flight] {
            if (flight.isFinished())
                release(key, flight);
        });
    }

    // Cancels and forgets every flight.
    void cancelAll()
    {
        FlightCancels cancels;
        takeAll(cancels);
        for (const auto &cancel : cancels)
            cancel();
    }

private:
    // Awaits `waiting`; then, while `alive` still holds, runs `forget` and answers or throws
    // what the wait did. Once the object is gone it ends with CancellationError and runs
    // nothing: the object is touched only through `forget`.
    static QCoro::Task<T> whileAlive(QCoro::Task<T> waiting, std::shared_ptr<bool> alive, std::function<void()> forget)
    {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(waiting));
        } catch (...) {
            if (!*alive)
                throw CancellationError();
            if (forget)
                forget();
            throw;
        }
        if (!*alive)
            throw CancellationError();
        if (forget)
            forget();
        T answered = std::move(*value);
        co_return answered;
    }

    QHash<QString, Flight> m_flights;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The body of a flight, which ends as the cancellation it is once its owner has cancelled it,
// whatever it then throws (a sign-out before the purge makes the session report every request
// it had begun as authenticationRequired).
template<typename T>
QCoro::Task<T> endingAsCancelled(QCoro::Task<T> body, CancellationToken cancel)
{
    try {
        T value = co_await std::move(body);
        co_return value;
    } catch (...) {
        if (cancel.isCancelled())
            throw CancellationError();
        throw;
    }
}

} // namespace tobrin
