/*
 * Checks how a reading position is held in memory, sent to the server, aimed at another file of
 * the book and stored as JSON. EPUB and PDF payloads hold fractions from 0 to 1, while a file
 * payload holds a percentage from 0 to 100. The targeting method turns a position into a file
 * payload, httpPayload scales the fractions for sending, and toJson writes the file payload in
 * place of the others. Reading back therefore restores only what was written.
 */
#include "model/ReadingProgressUpdate.h"
#include "model/BookFile.h"

#include "RecordJsonTesting.h"

#include <QSet>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace tobrin;
using namespace tobrin::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The fraction is stored as given, without clamping, so tests can pass values out of range or not
// finite. An href of std::nullopt stands for a position without one.
ReadingProgressUpdate epubUpdate(double fraction, std::optional<QString> href = QStringLiteral("ch1.xhtml"))
{
    return ReadingProgressUpdate{
        .bookId = 9,
        .epubProgress =
            EpubProgressPayload{.cfi = QStringLiteral("epubcfi(/6/4!/4/2)"), .href = href, .percentage = fraction},
        .progressValid = true,
    };
}

ReadingProgressUpdate pdfUpdate(int page, double fraction)
{
    return ReadingProgressUpdate{
        .bookId = 9, .pdfProgress = PdfProgressPayload{.page = page, .percentage = fraction}, .progressValid = true};
}

// Not being primary is what makes targeting build a file payload. The default id 99 differs from
// the file id 5 used in the tests, so a stale id would show.
BookFile otherEdition(qint64 id = 99)
{
    return BookFile{.id = id, .fileExtension = QStringLiteral("pdf"), .isPrimary = false};
}

} // namespace

TEST(ReadingProgressUpdate, HttpPayloadSendsClampedPercentages)
{
    struct Case {
        double fraction;
        double sent;
    };
    // Fractions are clamped and multiplied by 100: 0.25 is sent as 25 and 1.7 as 100. Positive
    // infinity is sent as 0, so the check for a finite number has to come before the clamp.
    const Case cases[] = {
        {0.25, 25},
        {1.7, 100},
        {1, 100},
        {0, 0},
        {-0.2, 0},
        // Not a finite number counts as no position.
        {kNaN, 0},
        {kInfinity, 0},
        {-kInfinity, 0},
    };
    for (const Case &c : cases) {
        const ReadingProgressUpdate epub = epubUpdate(c.fraction);
        // The payload is a new value; the update it is made from keeps its fraction.
        EXPECT_DOUBLE_EQ(epub.httpPayload().epubProgress->percentage, c.sent) << c.fraction;
        EXPECT_DOUBLE_EQ(pdfUpdate(3, c.fraction).httpPayload().pdfProgress->percentage, c.sent) << c.fraction;
    }
    // In memory the update keeps its fraction, unclamped.
    EXPECT_DOUBLE_EQ(epubUpdate(0.25).percentage(), 0.25);
    EXPECT_DOUBLE_EQ(epubUpdate(1.7).percentage(), 1.7);
    EXPECT_DOUBLE_EQ(epubUpdate(-0.2).percentage(), -0.2);

    // Everything else is unchanged, a file percentage included (already on the 0–100 scale).
    ReadingProgressUpdate withFile = epubUpdate(0.5);
    // The 250 is deliberately out of range: httpPayload must neither scale nor clamp it, and a
    // second scaling would turn a percentage into a hundred times its value.
    withFile.fileProgress = BookFileProgressPayload{.bookFileId = 3, .progressPercent = 250};
    const ReadingProgressUpdate sent = withFile.httpPayload();
    EXPECT_EQ(sent.fileProgress, withFile.fileProgress);
    EXPECT_EQ(sent.bookId, 9);
    EXPECT_EQ(sent.epubProgress->cfi, withFile.epubProgress->cfi);
    EXPECT_EQ(sent.epubProgress->href, withFile.epubProgress->href);
}

TEST(ReadingProgressUpdate, PercentagePrefersEpubThenPdfThenFile)
{
    // Both payloads are present with different fractions, so the result shows which one is
    // preferred.
    ReadingProgressUpdate both = epubUpdate(0.3);
    both.pdfProgress = PdfProgressPayload{.page = 1, .percentage = 0.6};
    EXPECT_DOUBLE_EQ(both.percentage(), 0.3);
    EXPECT_DOUBLE_EQ(pdfUpdate(1, 0.6).percentage(), 0.6);

    // The file percentage is divided by 100, so 40 reads as the fraction 0.4, on the same scale as
    // the other two.
    const ReadingProgressUpdate fileOnly{.bookId = 1, .fileProgress = BookFileProgressPayload{.progressPercent = 40}};
    EXPECT_DOUBLE_EQ(fileOnly.percentage(), 0.4);
    EXPECT_DOUBLE_EQ(ReadingProgressUpdate{.bookId = 1}.percentage(), 0.0);
    // NaN reads as 0 here, whereas finite values out of range are returned as they are.
    EXPECT_DOUBLE_EQ(epubUpdate(kNaN).percentage(), 0.0);
}

TEST(ReadingProgressUpdate, TargetingAPrimaryFileOrNoFileChangesNothing)
{
    const ReadingProgressUpdate update = epubUpdate(0.4);
    EXPECT_EQ(update.targeting(std::nullopt), update);
    BookFile primary = otherEdition();
    // Only this flag differs from the edition that does get a file payload, so the flag decides,
    // not the id or the extension.
    primary.isPrimary = true;
    EXPECT_EQ(update.targeting(primary), update);
    // The EPUB payload is still written because no file payload was added to take its place.
    EXPECT_TRUE(update.targeting(primary).toJson().contains(QStringLiteral("epubProgress")));

    ReadingProgressUpdate withFile = update;
    withFile.fileProgress =
        BookFileProgressPayload{.bookFileId = 5, .positionData = QStringLiteral("x"), .progressPercent = 3};
    // A file payload already present keeps its id 5, its text and its percentage, although the
    // primary file has id 99.
    EXPECT_EQ(withFile.targeting(primary), withFile);
}

TEST(ReadingProgressUpdate, TargetingAnotherEditionCarriesThePosition)
{
    struct Case {
        const char *what;
        ReadingProgressUpdate update;
        BookFileProgressPayload expected;
    };
    // The percentage is the clamped fraction times 100: 0.3 gives 30, 1.5 gives 100 and infinity
    // gives 0. The position text is the page number for a PDF, written unclamped even when it is
    // -2, and the CFI for an EPUB. An update without any position still yields a payload, with 0
    // and no texts.
    const Case cases[] = {
        {"pdf page",
         pdfUpdate(12, 0.3),
         {.bookFileId = 99, .positionData = QStringLiteral("12"), .positionHref = std::nullopt, .progressPercent = 30}},
        {"negative pdf page",
         pdfUpdate(-2, 1.5),
         {.bookFileId = 99,
          .positionData = QStringLiteral("-2"),
          .positionHref = std::nullopt,
          .progressPercent = 100}},
        {"epub position",
         epubUpdate(0.25),
         {.bookFileId = 99,
          .positionData = QStringLiteral("epubcfi(/6/4!/4/2)"),
          .positionHref = QStringLiteral("ch1.xhtml"),
          .progressPercent = 25}},
        {"epub without href",
         epubUpdate(kInfinity, std::nullopt),
         {.bookFileId = 99,
          .positionData = QStringLiteral("epubcfi(/6/4!/4/2)"),
          .positionHref = std::nullopt,
          .progressPercent = 0}},
        {"nothing",
         ReadingProgressUpdate{.bookId = 9, .progressValid = true},
         {.bookFileId = 99, .positionData = std::nullopt, .positionHref = std::nullopt, .progressPercent = 0}},
        // An old file position is re-clamped and its texts, which belong to another file, dropped.
        {"old file position",
         ReadingProgressUpdate{.bookId = 9,
                               .progressValid = true,
                               .fileProgress = BookFileProgressPayload{.bookFileId = 5,
                                                                       .positionData = QStringLiteral("7"),
                                                                       .positionHref = QStringLiteral("a.xhtml"),
                                                                       .progressPercent = 250}},
         {.bookFileId = 99, .positionData = std::nullopt, .positionHref = std::nullopt, .progressPercent = 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ReadingProgressUpdate targeted = c.update.targeting(otherEdition());
        // The checks below dereference the payload, so the test stops here if there is none.
        ASSERT_TRUE(targeted.fileProgress.has_value());
        EXPECT_EQ(targeted.fileProgress->bookFileId, c.expected.bookFileId);
        EXPECT_EQ(targeted.fileProgress->positionData, c.expected.positionData);
        EXPECT_EQ(targeted.fileProgress->positionHref, c.expected.positionHref);
        EXPECT_DOUBLE_EQ(targeted.fileProgress->progressPercent, c.expected.progressPercent);
        // The rest of the update is kept.
        EXPECT_EQ(targeted.bookId, c.update.bookId);
        // The original payloads stay in memory next to the new file payload; only the JSON leaves
        // them out.
        EXPECT_EQ(targeted.epubProgress, c.update.epubProgress);
        EXPECT_EQ(targeted.pdfProgress, c.update.pdfProgress);
        EXPECT_EQ(targeted.progressValid, c.update.progressValid);
    }
}

TEST(ReadingProgressUpdate, JsonWritesTheFilePayloadInsteadOfTheOthers)
{
    // The plain form keeps the fraction 0.25, while the HTTP form below carries 25. The raw
    // strings need the "json" delimiter because the CFI ends in a parenthesis followed by a quote,
    // which would close an ordinary raw string early.
    EXPECT_EQ(text(epubUpdate(0.25).toJson()),
              R"json({"bookId":9,"epubProgress":{"cfi":"epubcfi(/6/4!/4/2)","href":"ch1.xhtml","percentage":0.25},)json"
              R"("progressValid":true})");
    EXPECT_EQ(
        text(epubUpdate(0.25, std::nullopt).httpPayload().toJson()),
        R"json({"bookId":9,"epubProgress":{"cfi":"epubcfi(/6/4!/4/2)","percentage":25},"progressValid":true})json");
    // Payloads that are not set leave no key behind, not even a null, while progressValid is
    // written when false too.
    EXPECT_EQ(text(ReadingProgressUpdate{.bookId = 4}.toJson()), R"({"bookId":4,"progressValid":false})");

    // The body for another edition: only the file payload, already a percentage.
    const ReadingProgressUpdate targeted = pdfUpdate(12, 0.5).targeting(otherEdition());
    // The fraction 0.5 became 50 when the update was targeted, and httpPayload leaves that figure
    // alone. The page survives as the position text "12".
    EXPECT_EQ(
        text(targeted.httpPayload().toJson()),
        R"({"bookId":9,"fileProgress":{"bookFileId":99,"positionData":"12","progressPercent":50},"progressValid":true})");
    // This trip loses data on purpose: the PDF payload was not written beside the file payload, so
    // the whole updates would not compare equal.
    const ReadingProgressUpdate readBack = roundTrip(targeted);
    EXPECT_EQ(readBack.pdfProgress, std::nullopt);
    EXPECT_EQ(readBack.fileProgress, targeted.fileProgress);

    EXPECT_EQ(roundTrip(epubUpdate(0.25)), epubUpdate(0.25));
    EXPECT_EQ(roundTrip(pdfUpdate(3, 0.125)), pdfUpdate(3, 0.125));
}

TEST(ReadingProgressUpdate, JsonReading)
{
    // An explicit null reads like a missing payload, and an href may be absent.
    const ReadingProgressUpdate read = ReadingProgressUpdate::fromJson(parseJson(
        R"({"bookId":9,"progressValid":true,"epubProgress":{"cfi":"c","percentage":0.5},"pdfProgress":null})"));
    ASSERT_TRUE(read.epubProgress.has_value());
    EXPECT_EQ(read.epubProgress->href, std::nullopt);
    EXPECT_EQ(read.pdfProgress, std::nullopt);

    // Each text breaks one rule. The first two lack a top-level key, and the next two lack a key
    // of the EPUB payload. The others hold a fractional page, no file id, a number as position
    // text and a string as a flag.
    for (
        const char *json : {
            R"({"progressValid":true})",
            R"({"bookId":9})",
            R"({"bookId":9,"progressValid":true,"epubProgress":{"percentage":0.5}})",
            R"({"bookId":9,"progressValid":true,"epubProgress":{"cfi":"c"}})",
            R"({"bookId":9,"progressValid":true,"pdfProgress":{"page":1.5,"percentage":0.5}})",
            R"({"bookId":9,"progressValid":true,"fileProgress":{"progressPercent":5}})",
            R"({"bookId":9,"progressValid":true,"fileProgress":{"bookFileId":1,"progressPercent":5,"positionData":7}})",
            R"({"bookId":9,"progressValid":"yes"})",
        })
        EXPECT_FALSE(decodeError([&] { ReadingProgressUpdate::fromJson(parseJson(json)); }).isEmpty()) << json;
}

TEST(ReadingProgressUpdate, NonFinitePercentagesAreStoredAsZero)
{
    // JSON cannot hold them; written as they are they would become null and the stored update
    // could not be read back.
    EXPECT_DOUBLE_EQ(roundTrip(epubUpdate(kNaN)).epubProgress->percentage, 0.0);
    EXPECT_DOUBLE_EQ(roundTrip(pdfUpdate(1, kInfinity)).pdfProgress->percentage, 0.0);
    // Negative infinity becomes 0 as well. The file id is left at its default and must still be
    // written, since reading a file payload requires it.
    ReadingProgressUpdate file{.bookId = 1, .fileProgress = BookFileProgressPayload{.progressPercent = -kInfinity}};
    EXPECT_DOUBLE_EQ(roundTrip(file).fileProgress->progressPercent, 0.0);
}

TEST(ReadingProgressUpdate, EqualityAndHashingCoverEveryField)
{
    ReadingProgressUpdate invalid = epubUpdate(0.25);
    invalid.progressValid = false;
    ReadingProgressUpdate noHref = epubUpdate(0.25, std::nullopt);
    EXPECT_NE(invalid, epubUpdate(0.25));
    EXPECT_NE(noHref, epubUpdate(0.25));
    // Five updates go in and four remain, because only the repeated one equals another.
    EXPECT_EQ(
        QSet<ReadingProgressUpdate>({epubUpdate(0.25), epubUpdate(0.25), invalid, noHref, pdfUpdate(1, 0.25)}).size(),
        4);
}
