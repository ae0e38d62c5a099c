/*
 * Drives a ReaderWindows registry with a factory lambda that logs its calls, so the tests can tell
 * a reused window from a newly made one.
 */
#include "reader/ReaderWindows.h"
#include "support/WaitFor.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tobrin {
namespace {

TEST(ReaderWindowsTest, OneWindowPerBookAndADestroyedWindowIsForgotten)
{
    std::vector<qint64> made;
    ReaderWindows windows([&made](qint64 bookID) -> QWidget * {
        made.push_back(bookID);
        auto *window = new QWidget;
        // Without this attribute close() would only hide the widget, and book 7 would never leave
        // the registry.
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    });

    QWidget *first = windows.openOrRaise(7);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(windows.openOrRaise(7), first);
    EXPECT_EQ(made, std::vector<qint64>{7});

    QWidget *other = windows.openOrRaise(8);
    EXPECT_NE(other, first);
    EXPECT_EQ(windows.openBookIDs(), (QList<qint64>{7, 8}));

    // Hidden (not destroyed) windows are shown again rather than made twice.
    other->hide();
    EXPECT_EQ(windows.openOrRaise(8), other);
    EXPECT_TRUE(other->isVisible());

    first->close(); // deletes on close
    // Qt defers this deletion to the event loop, so the entry can outlast close() and has to be
    // waited for.
    EXPECT_TRUE(tobrin::test::waitFor([&windows] { return windows.window(7) == nullptr; }));
    EXPECT_EQ(windows.openBookIDs(), QList<qint64>{8});
    QWidget *again = windows.openOrRaise(7);
    ASSERT_NE(again, nullptr);
    // The second 7 comes from reopening after destruction; re-showing hidden book 8 added nothing.
    EXPECT_EQ(made, (std::vector<qint64>{7, 8, 7}));
}

TEST(ReaderWindowsTest, AFactoryThatMakesNoWindowLeavesNothingBehind)
{
    int calls = 0;
    ReaderWindows windows([&calls](qint64) -> QWidget * {
        ++calls;
        return nullptr;
    });
    EXPECT_EQ(windows.openOrRaise(3), nullptr);
    EXPECT_EQ(windows.openOrRaise(3), nullptr);
    // Two calls for the same book show that a null result is not remembered: each request asks the
    // factory again.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(windows.openBookIDs().isEmpty());
}

} // namespace
} // namespace tobrin
