#include "reader/epub/ReaderRendererWatch.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using Reason = ReaderRendererWatch::Reason;

// A renderer whose counters the test sets, watched look by look. Between two looks at least the
// watch's limits pass on the clock, so that a watch judging by the clock would act.
class ReaderRendererWatchTest : public ::testing::Test {
protected:
    ReaderRendererWatchTest()
        : watch([this] { return pid; }, [this] { return layingOut; }, [this] { ++asks; })
    {
        watch.setAnswerLimit(limit);
        watch.setLayoutLimit(limit);
        watch.setUsageSource([this](qint64 process) -> std::optional<ReaderRendererWatch::Usage> {
            if (process != pid || gone)
                return std::nullopt;
            return ReaderRendererWatch::Usage{cpu + drawing, resident, asleep, cpu};
        });
        watch.onLimitPassed = [this](Reason reason) { passed.push_back(reason); };
        watch.onWorked = [this](std::chrono::milliseconds) { ++working; };
    }

    // Looks once more, after the clock has passed the limits since the last look.
    void look()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() <= limit.count())
            QThread::yieldCurrentThread();
        watch.look();
    }

    static constexpr std::chrono::milliseconds limit{20};
    qint64 pid = 41;
    bool layingOut = false;
    bool gone = false;
    std::chrono::milliseconds cpu{1000}; // of the page's thread
    // Of the renderer's other threads, which draw and raster what the page laid out.
    std::chrono::milliseconds drawing{0};
    qint64 resident = 1024;
    bool asleep = true;
    int asks = 0;
    int working = 0;
    std::vector<Reason> passed;
    ReaderRendererWatch watch;
};

// What the page spends of its own time decides, at the look after it is found: a page that
// answers or moves on meanwhile (an answer the window read late) is left alone, and a renderer
// given no time is never judged however long the clock runs.
TEST_F(ReaderRendererWatchTest, APageIsStoppedOnlyForTheTimeItSpendsWithoutMovingOn)
{
    struct Case {
        const char *name;
        bool layingOut;
        std::chrono::milliseconds spentPerLook;
        bool movesOnAfterFound; // the page's word arrives after the look that found the limit passed
        std::optional<Reason> stopped;
        bool drawing = false; // the time is spent drawing, the page's thread waiting for it
    };
    const Case cases[] = {
        {"a drawn page spinning in its script", false, limit, false, Reason::unanswered},
        {"a drawn page spinning, whose answer the window reads late", false, limit, true, std::nullopt},
        {"a drawn page given no time", false, 0ms, false, std::nullopt},
        {"a drawn page given a sliver of time", false, 1ms, false, std::nullopt},
        {"a layout that never ends", true, limit, false, Reason::layout},
        {"a layout whose word of its screen the window reads late", true, limit, true, std::nullopt},
        {"a layout given no time", true, 0ms, false, std::nullopt},
        {"a move whose drawing never ends", true, limit, false, Reason::layout, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++pid; // a new renderer: its own counts start
        layingOut = c.layingOut;
        passed.clear();
        asks = 0;
        look();
        EXPECT_EQ(asks, c.layingOut ? 0 : 1) << "a drawn page is asked; a page laying out is not";
        std::chrono::milliseconds &spent = c.drawing ? drawing : cpu;
        spent += c.spentPerLook;
        look(); // the limit is found passed here, if spent
        EXPECT_TRUE(passed.empty());
        if (c.movesOnAfterFound)
            watch.noteActivity(); // and is at rest from then on
        else
            spent += c.spentPerLook;
        look();
        for (int i = 0; i < 5; ++i) {
            if (c.stopped)
                break;
            look();
        }
        EXPECT_EQ(passed, c.stopped ? std::vector<Reason>{*c.stopped} : std::vector<Reason>{});
    }
}

// A page that answers between slices of work is never stopped; its answers are counted and each
// is asked anew. A renderer past its memory goes at once, once; its successor is watched afresh.
TEST_F(ReaderRendererWatchTest, AnsweringPagesStayAndMemoryIsNotWaitedFor)
{
    for (int i = 0; i < 8; ++i) {
        look();
        cpu += limit / 2;
        watch.noteActivity();
    }
    EXPECT_EQ(watch.answers(), 8);
    EXPECT_EQ(asks, 8);
    EXPECT_TRUE(passed.empty());

    resident = ReaderRendererWatch::defaultMemoryLimit + 1;
    look();
    EXPECT_EQ(passed, std::vector<Reason>{Reason::memory});
    look();
    EXPECT_EQ(passed.size(), 1u) << "once per renderer";
    ++pid;
    resident = 1024;
    look();
    gone = true;
    look();
    EXPECT_EQ(passed.size(), 1u);
}

// What waits on the page (an opening, a move) hears at each look whether its renderer works:
// running, waiting for a core or held stopped, or busy a fifth of the time since the last look
// (the interval at least); an idle page's thread waking for a moment is not work.
TEST_F(ReaderRendererWatchTest, ItTellsAtEachLookWhetherTheRendererWorks)
{
    layingOut = true; // looks every layoutInterval
    watch.setLayoutLimit(ReaderRendererWatch::defaultLayoutLimit);
    struct Case {
        const char *name;
        bool asleep;
        std::chrono::milliseconds spent;
        bool works;
        bool drawing = false; // the time is spent on the threads that draw
    };
    const Case cases[] = {
        {"asleep and idle", true, 0ms, false},
        {"asleep, having woken for a moment", true, 10ms, false},
        {"asleep now, having worked", true, 10s, true},
        {"running, waiting for a core or held stopped", false, 0ms, true},
        {"asleep, waiting for its drawing, which works", true, 10s, true, true},
    };
    look();
    look(); // the watch now looks at its interval while a layout is on its way
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        working = 0;
        asleep = c.asleep;
        (c.drawing ? drawing : cpu) += c.spent;
        watch.look();
        EXPECT_EQ(working, c.works ? 1 : 0);
    }
}

} // namespace
} // namespace tobrin
