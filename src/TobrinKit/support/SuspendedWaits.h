#pragma once

namespace tobrin {

// What a coroutine can be suspended on that ends by itself, outside the event loop's own work.
enum class SuspendedOn { networkReply, backgroundThread };

// Counts one wait for as long as it lasts, however its frame ends.
class CountedWait {
public:
    explicit CountedWait(SuspendedOn on);
    ~CountedWait();
    CountedWait(const CountedWait &) = delete;
    CountedWait &operator=(const CountedWait &) = delete;

private:
    SuspendedOn m_on;
};

// The waits on `on` suspended right now on the calling thread: for whoever must let all started
// work end before it goes (a test, at its end).
int suspendedWaits(SuspendedOn on);

} // namespace tobrin
