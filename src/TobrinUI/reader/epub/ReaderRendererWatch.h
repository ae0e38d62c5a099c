#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tobrin {

// Watches the process that renders the reader page and says when the page must be stopped: only
// when it is stuck or past a bound, never for being busy. Its memory is past a bound; a layout
// has taken more than its limit of the renderer's own time without the page moving on (a
// machine busy with other work only makes the watch wait longer); or a page that is not laying
// anything out has not answered a round trip through the bridge for its limit. A drawn page that
// answers (an animation, a slow repaint) is never stopped for the time it spends.
//
// The renderer's counters are read often only while a layout is on its way; otherwise the watch
// looks in rarely, to ask the page and to weigh the renderer, so that a reader at rest costs no
// more than the page does.
class ReaderRendererWatch : public QObject {
    Q_OBJECT

public:
    enum class Reason { memory, layout, unanswered };

    static constexpr qint64 defaultMemoryLimit = 1024LL * 1024 * 1024;
    // As long as the reader waits for a book to open.
    static constexpr std::chrono::milliseconds defaultLayoutLimit{60'000};
    // A page that answers nothing this long is stuck in its script or in a layout nobody asked
    // for.
    static constexpr std::chrono::milliseconds defaultAnswerLimit{10'000};
    // How often the counters are read while a layout is on its way, and how often the page is
    // asked and the renderer weighed otherwise.
    static constexpr std::chrono::milliseconds layoutInterval{250};
    static constexpr std::chrono::milliseconds defaultRestInterval{5'000};

    // The renderer's counters, read from the system; none when the process is gone.
    struct Usage {
        std::chrono::milliseconds cpu{0}; // the whole process's
        qint64 residentBytes = 0;
    };
    static std::optional<Usage> usageOf(qint64 pid);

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

    // Watches from now on, until stop().
    void start();
    void stop();
    // The page moved on (it said something): the time it has spent so far was not wasted, and
    // the round trip on its way is answered.
    void noteActivity();

    // The round trips the page answered so far.
    qint64 answers() const { return m_answers; }

    // Once per renderer: it went past a limit. The watch is still running and waits for the
    // next renderer.
    std::function<void(Reason)> onLimitPassed;

private:
    void sample();
    void restartCounts();

    std::function<qint64()> m_process;
    std::function<bool()> m_layingOut;
    std::function<void()> m_ask;
    qint64 m_memoryLimit = defaultMemoryLimit;
    std::chrono::milliseconds m_layoutLimit = defaultLayoutLimit;
    std::chrono::milliseconds m_answerLimit = defaultAnswerLimit;
    std::chrono::milliseconds m_restInterval = defaultRestInterval;

    QTimer m_timer;
    qint64 m_pid = 0;
    bool m_passed = false; // the limit of this renderer was passed already
    std::optional<Usage> m_last;
    std::chrono::milliseconds m_layoutTime{0};
    // Since the round trip on its way was sent; invalid while none is.
    QElapsedTimer m_asked;
    qint64 m_answers = 0;
};

} // namespace tobrin
