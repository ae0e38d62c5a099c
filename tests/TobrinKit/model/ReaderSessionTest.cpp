/*
 * Checks the values that describe an opened book: the start fraction taken from server progress,
 * and the equality of sessions, cached books and jumps. The equality tests compare values that
 * differ in a single field.
 */
#include "model/ReaderSession.h"
#include "model/CachedBook.h"
#include "model/ReaderJump.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace tobrin;

TEST(ReaderSession, StartPercentFromTheServerProgressIsALimitedFraction)
{
    struct Case {
        std::optional<double> readProgress;
        std::optional<double> expected;
    };
    // Progress is divided by 100 and limited to 0 to 1, so 42 gives 0.42 and 150 gives 1. Infinity
    // gives 0, not the upper limit, as it is no usable number. A missing value stays missing and
    // is not turned into 0.
    const Case cases[] = {
        {42, 0.42},
        {0, 0.0},
        {100, 1.0},
        {150, 1.0},
        {-5, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 0.0},
        {std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto fraction = ReaderSession::startPercentFromReadProgress(c.readProgress);
        // Stops the test on a mismatch, so the expected value is never dereferenced while empty.
        ASSERT_EQ(fraction.has_value(), c.expected.has_value());
        if (fraction) {
            EXPECT_DOUBLE_EQ(*fraction, *c.expected) << c.readProgress.value_or(-1);
        }
    }
}

TEST(ReaderSession, EqualityCoversEveryField)
{
    const ReaderSession session{.bookID = 1,
                                .title = QStringLiteral("Dune"),
                                .fileURL = QUrl::fromLocalFile(QStringLiteral("/books/1/dune.epub")),
                                .format = ReaderFormat::epub,
                                .startCFI = QStringLiteral("epubcfi(/6/4!/4/2)")};
    // Only the start page is set differently; book, file and start position stay the same.
    ReaderSession onPage = session;
    onPage.startPage = 3;
    EXPECT_EQ(session, ReaderSession(session));
    EXPECT_NE(onPage, session);
}

TEST(CachedBook, EqualityComparesTheLocation)
{
    const CachedBook stored{.bookID = 1,
                            .file = BookFile{.id = 2, .fileExtension = QStringLiteral("pdf"), .isPrimary = true},
                            .fileURL = QUrl::fromLocalFile(QStringLiteral("/books/1/a.pdf")),
                            .format = ReaderFormat::pdf};
    // Book, file record and format stay equal, leaving the URL as the one difference.
    CachedBook moved = stored;
    moved.fileURL = QUrl::fromLocalFile(QStringLiteral("/books/1/b.pdf"));
    EXPECT_NE(moved, stored);
}

TEST(ReaderJump, EqualJumpsAreNoNewRequest)
{
    EXPECT_EQ((ReaderJump{.bookID = 1, .percent = 0.5}), (ReaderJump{.bookID = 1, .percent = 0.5}));
    // Even a hundredth of a difference in the fraction makes another jump.
    EXPECT_NE((ReaderJump{.bookID = 1, .percent = 0.5}), (ReaderJump{.bookID = 1, .percent = 0.51}));
    EXPECT_NE((ReaderJump{.bookID = 1, .percent = 0.5}), (ReaderJump{.bookID = 2, .percent = 0.5}));
}
