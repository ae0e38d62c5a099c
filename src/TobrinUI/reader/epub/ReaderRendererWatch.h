#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tobrin {

// Watches the process that renders the reader page by its own counters (its CPU time and
// resident memory, as the system reports them) and says when the page must be stopped: its
// memory is past a bound, a layout has taken more than its limit of the renderer's time without
// the page moving on, or a page that is not laying out keeps the renderer busy with nothing
// moving. A layout's time is the renderer's own CPU time, so a machine busy with other work only
// makes the watch wait longer, never stops a page that is merely slow; a page's busy time is the
// time its renderer ran, or wanted to run, with nothing moving.
class ReaderRendererWatch : public QObject {
    Q_OBJECT

public:
    enum class Reason { memory, layout, busy };

    static constexpr qint64 defaultMemoryLimit = 1024LL * 1024 * 1024;
    // As long as the reader waits for a book to open.
    static constexpr std::chrono::milliseconds defaultLayoutLimit{60'000};
    // A drawn page has nothing to do that takes this long; a renderer busy this long with nothing
    // moving is stuck.
    static constexpr std::chrono::milliseconds defaultBusyLimit{20'000};
    static constexpr std::chrono::milliseconds sampleInterval{250};
    // A renderer using at least this share of a core between two samples is busy, and so is one
    // whose main thread wanted to run nearly all the time (on a machine busy with other work it
    // gets less of a core than it wants); any other is at rest, and its busy time starts again
    // from nothing.
    static constexpr double busyShare = 0.5;
    static constexpr double runnableShare = 0.9;

    // The renderer's counters, read from the system; none when the process is gone.
    struct Usage {
        std::chrono::milliseconds cpu{0}; // the whole process's
        qint64 residentBytes = 0;
        // The time its main thread ran or waited to run.
        std::chrono::milliseconds runnable{0};
    };
    static std::optional<Usage> usageOf(qint64 pid);

    // `process` gives the renderer's process id (0 while there is none); `layingOut` whether the
    // page is laying something out now (a move not drawn yet, a page starting).
    ReaderRendererWatch(std::function<qint64()> process, std::function<bool()> layingOut, QObject *parent = nullptr);

    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    void setLayoutLimit(std::chrono::milliseconds cpu) { m_layoutLimit = cpu; }
    void setBusyLimit(std::chrono::milliseconds busy) { m_busyLimit = busy; }

    // Watches from now on, until stop().
    void start();
    void stop();
    // The page moved on (it said something): the time it has spent so far was not wasted.
    void noteActivity();

    // Once per renderer: it went past a limit. The watch is still running and waits for the
    // next renderer.
    std::function<void(Reason)> onLimitPassed;

private:
    void sample();
    void restartCounts();

    std::function<qint64()> m_process;
    std::function<bool()> m_layingOut;
    qint64 m_memoryLimit = defaultMemoryLimit;
    std::chrono::milliseconds m_layoutLimit = defaultLayoutLimit;
    std::chrono::milliseconds m_busyLimit = defaultBusyLimit;

    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_pid = 0;
    bool m_passed = false; // the limit of this renderer was passed already
    std::optional<Usage> m_last;
    std::chrono::milliseconds m_layoutTime{0};
    std::chrono::milliseconds m_busyTime{0};
};

} // namespace tobrin
