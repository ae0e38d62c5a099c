#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tobrin {

// Watches the process that renders the reader page and says when the page must be stopped: only
// when it is stuck or past a bound, never for being busy or for being given no time. Its memory
// is past a bound; a layout has taken more than its limit of the renderer's time (on all its
// threads, its drawing included) without the page moving on; or a drawn page has spent its limit
// of its own thread's time without answering a round trip through the bridge. Time the page is not given (a loaded
// machine, a renderer held stopped) and an answer read late by a busy window never count against it: a limit found
// passed is acted on only at the next look, once the window has taken in what the page sent meanwhile. A drawn page
// that answers (an animation, a slow repaint) is never stopped for the time it spends.
//
// The renderer's counters are read often only while a layout is on its way; otherwise the watch
// looks in rarely, to ask the page and to weigh the renderer, so that a reader at rest costs no
// more than the page does.
class ReaderRendererWatch : public QObject {
    Q_OBJECT

public:
    enum class Reason { memory, layout, unanswered };

    static constexpr qint64 defaultMemoryLimit = 1024LL * 1024 * 1024;
    // The renderer's time (on all its threads) a layout may take until it is drawn.
    static constexpr std::chrono::milliseconds defaultLayoutLimit{60'000};
    // A page that spends this much of its own time without answering is stuck in its script or
    // in a layout nobody asked for.
    static constexpr std::chrono::milliseconds defaultAnswerLimit{10'000};
    // How often the counters are read while a layout is on its way, and how often the page is
    // asked and the renderer weighed otherwise.
    static constexpr std::chrono::milliseconds layoutInterval{250};
    static constexpr std::chrono::milliseconds defaultRestInterval{5'000};

    // The renderer's counters, read from the system; none when the process is gone.
    struct Usage {
        // The time the system gave the renderer on all its threads: the page's own, which runs
        // its scripts and lays it out, and those that draw and raster what it laid out. A move
        // whose drawing is heavy keeps those busy while the page's thread waits for them.
        std::chrono::milliseconds cpu{0};
        qint64 residentBytes = 0; // the whole process's
        // Whether the page's thread sleeps, waiting on something: neither running, nor waiting
        // for a core, nor held stopped.
        bool asleep = false;
        // The time of the page's thread alone: what a page that does not answer spends. The
        // renderer's other threads (its compositor painting an animation) do not keep the page
        // from answering.
        std::chrono::milliseconds pageCpu{0};
    };
    static std::optional<Usage> usageOf(qint64 pid);
    using UsageSource = std::function<std::optional<Usage>(qint64 pid)>;

    // `process` gives the renderer's process id (0 while there is none); `layingOut` whether the
    // page is laying something out now (a move not drawn yet, a page starting); `ask` sends the
    // page a round trip, answered by any message of the page (noteActivity()).
    ReaderRendererWatch(std::function<qint64()> process, std::function<bool()> layingOut, std::function<void()> ask,
                        QObject *parent = nullptr);

    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    void setLayoutLimit(std::chrono::milliseconds cpu) { m_layoutLimit = cpu; }
    std::chrono::milliseconds layoutLimit() const { return m_layoutLimit; }
    void setAnswerLimit(std::chrono::milliseconds wait) { m_answerLimit = wait; }
    void setRestInterval(std::chrono::milliseconds interval);
    // Where the counters are read from (usageOf unless set).
    void setUsageSource(UsageSource source) { m_usage = std::move(source); }

    // Watches from now on, until stop().
    void start();
    // A layout is on its way from now on: the watch looks at its layout interval at once, not
    // only from its next look at rest.
    void layoutBegun();
    void stop();
    // Reads the renderer's counters now and acts on them, as the watch does at each interval.
    void look();
    // The page moved on (it said something): the time it has spent so far was not wasted, and
    // the round trip on its way is answered.
    void noteActivity();

    // The round trips the page answered so far.
    qint64 answers() const { return m_answers; }

    // Once per renderer: it went past a limit. The watch is still running and waits for the
    // next renderer.
    std::function<void(Reason)> onLimitPassed;
    // At a look that finds the renderer working, waiting for a core or held stopped, with the
    // time since the last look: whatever waits on the page did not wait on a page doing nothing.
    std::function<void(std::chrono::milliseconds)> onWorked;

private:
    void restartCounts();

    std::function<qint64()> m_process;
    std::function<bool()> m_layingOut;
    std::function<void()> m_ask;
    UsageSource m_usage = &ReaderRendererWatch::usageOf;
    qint64 m_memoryLimit = defaultMemoryLimit;
    std::chrono::milliseconds m_layoutLimit = defaultLayoutLimit;
    std::chrono::milliseconds m_answerLimit = defaultAnswerLimit;
    std::chrono::milliseconds m_restInterval = defaultRestInterval;

    QTimer m_timer;
    QElapsedTimer m_sinceLook;
    qint64 m_pid = 0;
    bool m_passed = false; // the limit of this renderer was passed already
    std::optional<Usage> m_last;
    // A limit found passed at the last look, acted on at this one unless the page moved on.
    std::optional<Reason> m_seenPassed;
    std::chrono::milliseconds m_layoutTime{0};
    // The page's thread's time when the round trip on its way was sent; none while none is.
    std::optional<std::chrono::milliseconds> m_askedAt;
    qint64 m_answers = 0;
};

} // namespace tobrin
