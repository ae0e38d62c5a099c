#pragma once

#include "support/SuspendedWaits.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tobrin {

// The threads of the application's own background work (decoding, encoding, parsing, files).
// Qt's global pool is left to Qt: its raster engine hands the spans of large fills and image
// blends to that pool and waits for them on the painting thread, so a frame queued behind a few
// cover decodes would stall the GUI thread for as long as they take.
QThreadPool *backgroundWorkers();

// Runs `work` on `pool` (backgroundWorkers() when none is given; a pool of one thread keeps
// work serial) and waits for it without blocking the event loop. Its value (moved, never
// copied) or its exception reaches the awaiting coroutine.
//
// The work cannot be interrupted once started: a caller that can be cancelled, or whose state
// may change while it waits, checks again after the await.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work &>> offThread(QThreadPool *pool, Work work)
{
    using T = std::invoke_result_t<Work &>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> running =
        QtConcurrent::run(pool ? pool : backgroundWorkers(), [work = std::move(work), outcome]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    outcome->value.emplace(true);
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        });
    // Named, not a temporary in the co_await operand: g++ 12 destroys such temporaries twice.
    auto finished = qCoro(running).waitForFinished();
    {
        const CountedWait counted(SuspendedOn::backgroundThread);
        co_await std::move(finished);
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*outcome->value);
        co_return value;
    }
}

// offThread on the background workers.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work &>> offThread(Work work)
{
    return offThread(static_cast<QThreadPool *>(nullptr), std::move(work));
}

// Destroys `value` on a worker thread: freeing a large structure on the GUI thread can take
// longer than a frame. Anything else that shares it keeps it alive as usual.
template<typename T>
void dropOffThread(T value)
{
    backgroundWorkers()->start([value = std::move(value)]() mutable { T dropped = std::move(value); });
}

} // namespace tobrin
