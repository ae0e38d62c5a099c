/*
 * Checks the way from a PDF file to the flat list of outline entries, and the choice of the entry
 * that belongs to the page shown. PdfOutlineReader leaves the reading to a helper process and
 * answers later through a callback, so these tests write a file, start a read and wait. The
 * failures tested here, a broken outline or a missing helper among them, still bring an answer,
 * namely an empty list. The tests of PdfOutline at the end call its functions directly and start
 * no process.
 */
#include "PdfTestFiles.h"
#include "support/FakeBookBytes.h"
#include "support/TempFolderTest.h"

#include "reader/pdf/PdfOutline.h"
#include "reader/pdf/PdfOutlineReader.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace std::chrono_literals;

namespace tobrin {
namespace {

// An entry without its id, which a test cannot know beforehand and so cannot compare.
struct Row {
    QString label;
    int depth;
    std::optional<int> pageIndex;
    bool operator==(const Row &) const = default;
};

std::vector<Row> rows(const std::vector<PdfOutlineEntry> &entries)
{
    std::vector<Row> result;
    for (const PdfOutlineEntry &entry : entries)
        result.push_back({entry.label, entry.depth, entry.pageIndex});
    return result;
}

// GoogleTest finds this function through the namespace of Row, so the two must stay together. A
// failed comparison then prints Part One@0:0 instead of raw bytes, with -1 for a missing page.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.label.toStdString() << "@" << row.depth << ":" << (row.pageIndex ? *row.pageIndex : -1);
}

class PdfOutlineReaderTest : public test::TempFolderTest {
protected:
    PdfOutlineReaderTest() { m_reader.setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER)); }

    // The outline the reader gives for a 10-page file with `tree`, waiting for its answer.
    std::optional<std::vector<PdfOutlineEntry>> read(const test::PdfOutlineTree &tree, int pageCount = 10)
    {
        const QString path = pathIn(QStringLiteral("book.pdf"));
        test::writeBytes(path, test::makePdf(QStringLiteral("Outlined"), pageCount, tree));
        // Has no value until the callback runs, so an answer that did not come within 20 seconds
        // differs from an empty outline.
        std::optional<std::vector<PdfOutlineEntry>> result;
        m_reader.read(path, pageCount, [&](std::vector<PdfOutlineEntry> entries) { result = std::move(entries); });
        (void)tobrin::test::waitFor([&] { return result.has_value(); }, 20000);
        return result;
    }

    PdfOutlineReader m_reader;
};

TEST_F(PdfOutlineReaderTest, FlattensDepthFirstWithUntitledAndNoDestinationRows)
{
    const auto outline = read(test::PdfOutlineTree::fromEntries({
        {QStringLiteral("  Part One  "), 0, 0},
        {QStringLiteral("Chapter 1"), 1, 1},
        {QStringLiteral("Section 1.1"), 2, 2},
        {QStringLiteral("   "), 1, 4},
        {QStringLiteral("No destination"), 1, std::nullopt},
        {QStringLiteral("Part Two"), 0, 6},
    }));
    ASSERT_TRUE(outline.has_value());
    // Labels lose their outer spaces, and one made of spaces becomes Untitled. An item without a
    // destination keeps its row. This is an ASSERT because the lines below index into the list.
    ASSERT_EQ(rows(*outline),
              (std::vector<Row>{
                  {QStringLiteral("Part One"), 0, 0},
                  {QStringLiteral("Chapter 1"), 1, 1},
                  {QStringLiteral("Section 1.1"), 2, 2},
                  {QStringLiteral("Untitled"), 1, 4},
                  {QStringLiteral("No destination"), 1, std::nullopt},
                  {QStringLiteral("Part Two"), 0, 6},
              }));
    EXPECT_FALSE((*outline)[4].hasDestination());
    EXPECT_NE((*outline)[0].id, (*outline)[1].id);
}

TEST_F(PdfOutlineReaderTest, CutsADeepOutlineAtSixtyFourLevels)
{
    // Each level is the child of the one before, from 0 to 99. With a limit of 64 levels, depths 0
    // to 63 remain. The remainder by 10 keeps the pages within the file.
    QList<test::PdfOutlineTree::Entry> entries;
    for (int depth = 0; depth < 100; ++depth)
        entries.append({QStringLiteral("Level %1").arg(depth), depth, depth % 10});
    const auto outline = read(test::PdfOutlineTree::fromEntries(entries));
    ASSERT_TRUE(outline.has_value());
    ASSERT_EQ(outline->size(), size_t(PdfOutline::maxDepth));
    EXPECT_EQ(outline->back().depth, PdfOutline::maxDepth - 1);
    EXPECT_EQ(outline->back().label, QStringLiteral("Level 63"));
}

TEST_F(PdfOutlineReaderTest, BrokenOutlinesGiveNoOutlineAndLeaveThisProcessRunning)
{
    // Two siblings that name each other as the next, and an item that is its own only child.
    test::PdfOutlineTree loop;
    // The last number is the index of the next sibling, so A at 0 points to B at 1 and B back to
    // A. The two before it are the first and last child, which Self below sets to its own index 0;
    // -1 means none.
    loop.items = {{QStringLiteral("A"), 0, -1, -1, -1, 1}, {QStringLiteral("B"), 1, -1, -1, -1, 0}};
    loop.first = 0;
    loop.last = 1;
    test::PdfOutlineTree ownChild;
    ownChild.items = {{QStringLiteral("Self"), 0, -1, 0, 0, -1}};
    ownChild.first = 0;
    ownChild.last = 0;

    m_reader.setTimeLimit(2s);
    for (const auto &tree : {loop, ownChild}) {
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outline = read(tree);
        ASSERT_TRUE(outline.has_value());
        EXPECT_TRUE(outline->empty());
        // The wait in read() gives up after 20 seconds, so a time under 10 shows that the reader
        // itself ended the work.
        EXPECT_LT(elapsed.elapsed(), 10000);
    }
}

// Processes that keep one CPU busy, started from the calling thread held to that CPU (and the
// processes the thread starts after them, which share it with them); ended, and the thread let go
// again, when the value goes.
class BusyCpu {
public:
    explicit BusyCpu(int processes)
    {
        sched_getaffinity(0, sizeof(m_mask), &m_mask);
        int cpu = 0;
        while (!CPU_ISSET(cpu, &m_mask))
            ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // The thread is bound before the forks because a child process inherits the CPU mask of
        // the thread that starts it.
        sched_setaffinity(0, sizeof(one), &one);
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // C++ lets a compiler assume that a loop without side effects ends, so each round
                // reads a volatile.
                const volatile int work = 0;
                for (;;)
                    (void)work;
            }
            // A failed fork gives -1, which must not get into the list: kill with -1 signals every
            // process it may.
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyCpu()
    {
        // The children loop forever, so they have to be killed before waitpid can return; waiting
        // then clears them from the process table.
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
        sched_setaffinity(0, sizeof(m_mask), &m_mask);
    }
    BusyCpu(const BusyCpu &) = delete;
    BusyCpu &operator=(const BusyCpu &) = delete;

private:
    cpu_set_t m_mask{};
    std::vector<pid_t> m_pids;
};

// A real book's outline takes the helper a second or more of CPU time; on a machine busy with
// other work that is many more seconds of waiting, which must not cost the book its outline.
TEST_F(PdfOutlineReaderTest, AHelperSlowedByABusyMachineStillGivesTheOutline)
{
    QList<test::PdfOutlineTree::Entry> entries;
    for (int i = 0; i < PdfOutline::maxEntries; ++i)
        entries.append({QStringLiteral("Section %1").arg(i), 0, i % 10});
    const QString path = pathIn(QStringLiteral("manual.pdf"));
    test::writeBytes(path, test::makePdf(QStringLiteral("Manual"), 10, test::PdfOutlineTree::fromEntries(entries)));

    std::optional<std::vector<PdfOutlineEntry>> outline;
    {
        // Must exist before the read, so that the helper starts on the same CPU. With seven busy
        // processes beside it the helper gets roughly an eighth, so one second of work takes about
        // eight.
        const BusyCpu busy(7);
        m_reader.read(path, 10, [&](std::vector<PdfOutlineEntry> read) { outline = std::move(read); });
        ASSERT_TRUE(tobrin::test::waitFor([&] { return outline.has_value(); }, 60000));
    }
    EXPECT_EQ(outline->size(), size_t(PdfOutline::maxEntries));
}

TEST_F(PdfOutlineReaderTest, AMissingOrFailingHelperGivesNoOutline)
{
    m_reader.setHelperPath(pathIn(QStringLiteral("no-such-helper")));
    const auto missing = read(test::PdfOutlineTree::fromEntries({{QStringLiteral("A"), 0, 0}}));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());

    m_reader.setHelperPath(QStringLiteral(TOBRIN_PDF_OUTLINE_HELPER));
    const QString notPdf = pathIn(QStringLiteral("not.pdf"));
    test::writeBytes(notPdf, "just text");
    std::optional<std::vector<PdfOutlineEntry>> result;
    // Calls the reader directly, since the fixture's read() would write a valid PDF. Here the
    // helper does start, but has no document to read.
    m_reader.read(notPdf, 10, [&](std::vector<PdfOutlineEntry> entries) { result = std::move(entries); });
    ASSERT_TRUE(tobrin::test::waitFor([&] { return result.has_value(); }, 20000));
    EXPECT_TRUE(result->empty());
}

TEST_F(PdfOutlineReaderTest, ANewReadAbandonsTheOneBefore)
{
    const QString path = pathIn(QStringLiteral("book.pdf"));
    test::writeBytes(
        path, test::makePdf(QStringLiteral("B"), 3, test::PdfOutlineTree::fromEntries({{QStringLiteral("A"), 0, 0}})));
    int firstCalls = 0;
    std::optional<std::vector<PdfOutlineEntry>> second;
    m_reader.read(path, 3, [&](std::vector<PdfOutlineEntry>) { ++firstCalls; });
    m_reader.read(path, 3, [&](std::vector<PdfOutlineEntry> entries) { second = std::move(entries); });
    ASSERT_TRUE(tobrin::test::waitFor([&] { return second.has_value(); }, 20000));
    // Checked after the second answer, when a first read that was still alive would have had time
    // to answer too.
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(second->size(), 1u);
}

// A read told to wait counts as reading while it waits, can be brought forward, and abandoned
// during its wait it never answers.
TEST_F(PdfOutlineReaderTest, ADelayedReadWaitsCountsAsReadingAndCanBeAbandoned)
{
    const QString path = pathIn(QStringLiteral("book.pdf"));
    test::writeBytes(
        path, test::makePdf(QStringLiteral("B"), 3, test::PdfOutlineTree::fromEntries({{QStringLiteral("A"), 0, 0}})));
    std::optional<std::vector<PdfOutlineEntry>> result;
    // With a delay of an hour the read cannot start by itself during the test, so the answer
    // further down is due to startWithin.
    m_reader.read(
        path, 3, [&](std::vector<PdfOutlineEntry> entries) { result = std::move(entries); }, std::chrono::hours(1));
    EXPECT_TRUE(m_reader.isReading());
    QTest::qWait(50);
    EXPECT_FALSE(result.has_value());
    m_reader.startWithin(std::chrono::milliseconds(0));
    ASSERT_TRUE(tobrin::test::waitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result->size(), 1u);
    EXPECT_FALSE(m_reader.isReading());

    int calls = 0;
    m_reader.read(
        path, 3, [&](std::vector<PdfOutlineEntry>) { ++calls; }, std::chrono::milliseconds(20));
    m_reader.cancel();
    EXPECT_FALSE(m_reader.isReading());
    // Waits far beyond the 20 ms delay, so a read that outlived cancel() would have had time to
    // start.
    QTest::qWait(300);
    EXPECT_EQ(calls, 0);
}

TEST(PdfOutlineDecode, RefusesWhatTheHelperCannotHaveWritten)
{
    // A refusal is a result without a value; an empty list would count as true here. The page
    // count of 10 makes 0 to 9 the valid pages.
    const auto decode = [](const char *json) { return PdfOutline::decode(QByteArray(json), 10); };
    EXPECT_FALSE(decode("not json"));
    EXPECT_FALSE(decode("[]"));
    EXPECT_FALSE(decode(R"({"entries":{}})"));
    EXPECT_FALSE(decode(R"({"entries":[{"label":1,"depth":0}]})"));
    EXPECT_FALSE(decode(R"({"entries":[{"label":"A","depth":1}]})"));                         // skips a level
    EXPECT_FALSE(decode(R"({"entries":[{"label":"A","depth":0},{"label":"B","depth":2}]})")); // likewise
    EXPECT_FALSE(decode(R"({"entries":[{"label":"A","depth":-1}]})"));
    EXPECT_FALSE(decode(R"({"entries":[{"label":"A","depth":0,"page":1.5}]})"));

    // Depths run from 0 up to maxDepth itself, one step at a time, so no level is skipped and the
    // limit alone can refuse the list.
    QByteArray tooDeep = R"({"entries":[)";
    for (int depth = 0; depth <= PdfOutline::maxDepth; ++depth)
        tooDeep += (depth ? "," : "") + QByteArray(R"({"label":"A","depth":)") + QByteArray::number(depth) + "}";
    EXPECT_FALSE(PdfOutline::decode(tooDeep + "]}", 10));

    QByteArray tooMany = R"({"entries":[)";
    for (int i = 0; i <= PdfOutline::maxEntries; ++i)
        tooMany += (i ? "," : "") + QByteArray(R"({"label":"A","depth":0})");
    EXPECT_FALSE(PdfOutline::decode(tooMany + "]}", 10));

    // Pages outside the document are no destination; a blank label is "Untitled".
    const auto pages = decode(
        R"({"entries":[{"label":"","depth":0,"page":-1},{"label":"B","depth":1,"page":10},{"label":"C","depth":1,"page":9}]})");
    ASSERT_TRUE(pages);
    // With 10 pages the last index is 9, so C keeps its page, while -1 and 10 become no
    // destination. The rows themselves stay.
    EXPECT_EQ(rows(*pages),
              (std::vector<Row>{{QStringLiteral("Untitled"), 0, std::nullopt},
                                {QStringLiteral("B"), 1, std::nullopt},
                                {QStringLiteral("C"), 1, 9}}));
}

TEST(PdfOutlineActiveEntry, IsTheLastInOutlineOrderAtOrBeforeThePageShown)
{
    const auto outline = [](std::initializer_list<std::optional<int>> pages) {
        std::vector<PdfOutlineEntry> entries;
        for (const std::optional<int> &page : pages)
            entries.push_back({QUuid::createUuid(), QStringLiteral("E"), 0, page});
        return entries;
    };
    const auto inPageOrder = outline({0, 4, std::nullopt, 4, 9});
    struct Case {
        std::vector<PdfOutlineEntry> outline;
        int page;
        std::optional<qsizetype> active;
    };
    // In the first outline, page 5 lies past the entries for 0, 4 and 4; the later one for page 4
    // wins, index 3, and the entry without a page is passed over. The order of the outline
    // decides, not the nearest page: with 6 before 2, page 8 gives index 1. There is no active
    // entry when each page lies further on or none is known.
    const std::vector<Case> cases{
        {inPageOrder, 1, 0},
        {inPageOrder, 5, 3},
        {inPageOrder, 10, 4},
        {inPageOrder, 12, 4},
        {outline({6, 2}), 8, 1},
        {outline({2, 5}), 1, std::nullopt},
        {outline({std::nullopt}), 5, std::nullopt},
        {{}, 1, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PdfOutline::activeEntry(c.outline, c.page), c.active) << "page " << c.page;
}

} // namespace
} // namespace tobrin
