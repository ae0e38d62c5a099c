/*
 * Exercises the rules that pick a reading position from local records, compare it with the
 * server's, place it on a page or location, check an entry's edition and sort failed deliveries.
 * The builders feed one another: book() and file() supply the key of entry(), and resolution()
 * wraps an entry. They agree on book 7, file 12 and digest "d12", so a record built with the
 * defaults matches the usual query and a case departs from it only where it says so. Most tests
 * walk a table whose case name is shown on failure. Times are small numbers handed in, so no
 * result depends on the clock.
 */
#include "sync/ProgressDecisions.h"

#include "model/NetworkRequestError.h"
#include "model/VellacorError.h"
#include "support/Json.h"
#include "sync/FileProgressOutbox.h"
#include "sync/ProgressOutboxError.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tobrin {
namespace {

using Status = ProgressOutboxEntry::Status;
using Decision = ProgressOutboxResolution::Decision;

// The account is part of an entry's key. entry() and the edition test both use this one, so a
// mismatch there can only come from the book or the entry.
const VellacorAccount kAccount{QUrl(QStringLiteral("https://books.example")), QStringLiteral("ana")};

// Each call draws a new token, so two entries built with the same sequence still have different
// revisions. Cases that pair an entry with a decision of the same sequence therefore compare by
// sequence, not by an equal token.
ProgressOutboxRevision revision(quint64 sequence)
{
    // The token is written as 36 upper-case characters with hyphens and no braces. The sequence
    // goes in first and holds only digits, so it cannot disturb the second placeholder.
    const QString json = QStringLiteral(R"({"sequence":%1,"token":"%2"})")
                             .arg(sequence)
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return ProgressOutboxRevision::fromJson(JsonReader::parse(json.toUtf8()));
}

// The digest is absent unless given, which makes a file without one the plain case; book() relies
// on this for its EPUB.
BookFile file(qint64 id, const char *extension, bool primary, std::optional<QString> digest = std::nullopt)
{
    // From here on the local variable hides the function of the same name, so the body cannot call
    // file() again.
    BookFile file;
    file.id = id;
    file.fileExtension = QString::fromLatin1(extension);
    file.isPrimary = primary;
    file.documentDigest = std::move(digest);
    return file;
}

// Book 7 in library 2 with a primary EPUB (file 11) and a PDF with a digest (file 12).
BookDetail book()
{
    BookDetail detail;
    detail.summary.id = 7;
    detail.summary.libraryID = 2;
    // The order matters: the edition test reaches the PDF through the last element, with
    // files.back() and files.pop_back(). A file added after it would make those cases change the
    // wrong one.
    detail.files = {file(11, "epub", true), file(12, "pdf", false, QStringLiteral("d12"))};
    return detail;
}

// An entry of book 7 at `fraction`, edition file 12 / digest "d12" unless told otherwise.
ProgressOutboxEntry entry(quint64 sequence, double fraction, Timestamp updatedAt, qint64 fileID = 12,
                          std::optional<QString> digest = QStringLiteral("d12"))
{
    ProgressOutboxMetadata metadata;
    metadata.fraction = fraction;
    // Pages are counted as if the book had 100 of them, so 0.5 stands on page 50. The conversion
    // cuts off decimals instead of rounding.
    metadata.page = int(fraction * 100);
    metadata.format = QStringLiteral("pdf");
    metadata.digest = digest;
    metadata.fileID = fileID;
    // The key is built from the same file id and digest as the metadata, so the two agree. Both
    // say "pdf" even for file 11, which book() lists as an EPUB; the cases that pass 11 only need
    // an edition other than file 12's.
    ProgressOutboxEntry entry{
        .key = progressOutboxKey(kAccount, book(), file(fileID, "pdf", false, digest)),
        .revision = revision(sequence),
        .payload = QByteArray("{}"),
        .metadata = metadata,
        .updatedAt = updatedAt,
    };
    return entry;
}

// The entry is taken by value, so adding a conflict leaves the caller's entry alone. The decision
// has its own time beside the entry's updatedAt, which lets a case tell which of the two dates the
// result.
ProgressOutboxResolution resolution(ProgressOutboxEntry entry, Decision decision, Timestamp at,
                                    std::optional<double> remote = std::nullopt)
{
    // Without a remote position the entry keeps no conflict, which is how the case of a
    // keep-remote decision with nothing to keep is made. The page is 90 whatever the fraction.
    if (remote)
        entry.remoteConflict = ProgressOutboxRemoteCandidate{.fraction = *remote, .page = 90};
    return ProgressOutboxResolution{.entry = entry, .decision = decision, .decidedAt = at};
}

// Leaving out the digest or file gives the matching edition, while passing std::nullopt gives a
// snapshot that lacks it. The sequence and origin are left at their defaults; the kept lambda
// further down sets them.
ProgressSnapshot stored(double percentage, Timestamp at, std::optional<QString> digest = QStringLiteral("d12"),
                        std::optional<qint64> fileID = 12)
{
    return ProgressSnapshot{.bookID = 7, .percentage = percentage, .digest = digest, .fileID = fileID, .checkedAt = at};
}

TEST(ProgressDecisions, TheLatestLocalSnapshotIsChosenFromOutboxAndStore)
{
    // An empty expected value means that no snapshot may be chosen. An empty checkedAt means only
    // that the case does not look at the date.
    struct Case {
        const char *name;
        LocalProgressRecords records;
        std::optional<double> expected; // the chosen percentage
        std::optional<Timestamp> checkedAt = std::nullopt;
    };
    // Between entries the sequence decides: 4 at time 20 beats 3 at time 30. At equal sequence a
    // decision beats the entry, so the remote 0.8 decided at 30 wins over 0.5 updated at 50. The
    // stored snapshots here are given no sequence and are compared by time, and they must be
    // strictly later: 21 beats an entry of 20, but 20 does not.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"only the store", {.stored = stored(0.4, 10)}, 0.4, 10},
        {"a stored snapshot of another edition does not count",
         {.stored = stored(0.4, 10, QStringLiteral("d9"))},
         std::nullopt},
        {"a stored snapshot of another file does not count",
         {.stored = stored(0.4, 10, QStringLiteral("d12"), 13)},
         std::nullopt},
        {"a stored snapshot without a file counts when its digest matched",
         {.stored = stored(0.4, 10, QStringLiteral("d12"), std::nullopt)},
         0.4},
        {"a queued entry", {.queued = {entry(3, 0.5, 20)}}, 0.5, 20},
        {"the higher sequence wins over a later time",
         {.queued = {entry(4, 0.6, 20)}, .acknowledged = {entry(3, 0.5, 30)}},
         0.6},
        {"another edition's entry does not count",
         {.queued = {entry(5, 0.9, 40, 11, std::nullopt)}, .acknowledged = {entry(3, 0.5, 30)}},
         0.5},
        {"a decision wins over an entry of the same sequence",
         {.queued = {entry(3, 0.5, 50)}, .resolutions = {resolution(entry(3, 0.5, 20), Decision::keepRemote, 30, 0.8)}},
         0.8,
         30},
        {"keeping the local side dates it at the decision",
         {.resolutions = {resolution(entry(3, 0.5, 20), Decision::keepLocal, 35, 0.8)}},
         0.5,
         35},
        {"a keep-remote decision without a remote position gives nothing",
         {.resolutions = {resolution(entry(3, 0.5, 20), Decision::keepRemote, 35)}},
         std::nullopt},
        {"a later stored snapshot wins", {.queued = {entry(3, 0.5, 20)}, .stored = stored(0.3, 21)}, 0.3, 21},
        {"an earlier stored snapshot loses", {.queued = {entry(3, 0.5, 20)}, .stored = stored(0.3, 20)}, 0.5, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = latestLocalSnapshot(7, QStringLiteral("d12"), 12, c.records);
        // A mismatch ends the whole test here, because the lines below read both optionals and
        // need them to be filled together.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (!chosen)
            continue;
        EXPECT_EQ(chosen->bookID, 7);
        EXPECT_DOUBLE_EQ(chosen->percentage, *c.expected);
        if (c.checkedAt) {
            EXPECT_EQ(chosen->checkedAt, *c.checkedAt);
        }
    }

    // Without a digest or a file asked for, every edition of the book counts.
    const LocalProgressRecords mixed{.queued = {entry(5, 0.9, 40, 11, std::nullopt)}, .stored = stored(0.4, 10)};
    // The entry of file 11 at time 40 is later than the stored 10, so it gives 0.9. Asked for file
    // 12 with "d12", the same entry would have been passed over.
    EXPECT_DOUBLE_EQ(latestLocalSnapshot(7, std::nullopt, std::nullopt, mixed)->percentage, 0.9);
    // The book still filters when the edition is left open: an entry of book 7 is no answer for
    // book 8.
    EXPECT_EQ(latestLocalSnapshot(8, std::nullopt, std::nullopt, {.queued = {entry(5, 0.9, 40)}}), std::nullopt);
}

// A snapshot kept beside the outbox carries the outbox's counter from when it was kept: that,
// not this computer's clock, says whether it came after an entry. Whose position wins is kept
// with it: only this computer's own records are its own.
TEST(ProgressDecisions, TheStoredSnapshotIsOrderedByItsSequenceAndKeepsItsOrigin)
{
    // Builds on stored(), so the edition always matches and only order and origin are at stake.
    // The page follows the same rule as in entry(), which puts a snapshot and an entry at 0.5 both
    // on page 50.
    const auto kept = [](double percentage, std::optional<quint64> sequence, Timestamp at, ProgressOrigin origin) {
        ProgressSnapshot snapshot = stored(percentage, at);
        snapshot.sequence = sequence;
        snapshot.origin = origin;
        snapshot.page = int(percentage * 100);
        return snapshot;
    };
    // With a sequence, the stored snapshot wins a tie: 3 against 3 gives 0.6 although its time is
    // 40 and the entry's 100. It loses to a higher one: 3 against 4 gives the entry's 0.5 although
    // its time is 100 against 20. Without a sequence and with an unknown origin, the result is own
    // where the position equals the entry's 0.5, and stays unknown at 0.7.
    const struct {
        const char *name;
        LocalProgressRecords records;
        double expected;
        ProgressOrigin origin;
    } cases[] = {
        {"kept after the entry, with the clock set back meanwhile",
         {.acknowledged = {entry(3, 0.5, 100)}, .stored = kept(0.6, 3, 40, ProgressOrigin::server)},
         0.6,
         ProgressOrigin::server},
        {"kept before a later entry, with the clock ahead then",
         {.queued = {entry(4, 0.5, 20)}, .stored = kept(0.6, 3, 100, ProgressOrigin::own)},
         0.5,
         ProgressOrigin::own},
        {"an own snapshot kept with its entry",
         {.queued = {entry(4, 0.5, 20)}, .stored = kept(0.5, 4, 20, ProgressOrigin::own)},
         0.5,
         ProgressOrigin::own},
        {"the server's side of a decision",
         {.resolutions = {resolution(entry(3, 0.5, 20), Decision::keepRemote, 30, 0.8)}},
         0.8,
         ProgressOrigin::server},
        {"an older record where this computer's own entry stands",
         {.acknowledged = {entry(3, 0.5, 20)}, .stored = kept(0.5, std::nullopt, 21, ProgressOrigin::unknown)},
         0.5,
         ProgressOrigin::own},
        {"an older record elsewhere is nobody's own",
         {.acknowledged = {entry(3, 0.5, 20)}, .stored = kept(0.7, std::nullopt, 21, ProgressOrigin::unknown)},
         0.7,
         ProgressOrigin::unknown},
        {"an older record alone",
         {.stored = kept(0.7, std::nullopt, 21, ProgressOrigin::unknown)},
         0.7,
         ProgressOrigin::unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = latestLocalSnapshot(7, QStringLiteral("d12"), 12, c.records);
        ASSERT_TRUE(chosen);
        EXPECT_DOUBLE_EQ(chosen->percentage, c.expected);
        EXPECT_EQ(chosen->origin, c.origin);
        // An unknown origin has to count as not own, just like the server's.
        EXPECT_EQ(chosen->isOwn(), c.origin == ProgressOrigin::own);
    }
}

// Every kept position keeps the page or location it stands for, where the book's size is
// known, so one page on is counted against it whatever it came from.
TEST(ProgressDecisions, AKeptPositionKeepsItsPageOrLocation)
{
    // The fraction, page, kind and count go in; the last three fields are what must come out. A
    // place is the fraction times the count, rounded: 0.5042 × 240 = 121.008 gives page 121, and
    // 0.0086 × 348 = 2.99 gives location 3. A PDF starts at page 1, not 0. With no count given, a
    // recorded page may supply it: 3 ÷ (3/7) is 7, while 3 ÷ 0.4286 = 6.9995 is not whole enough
    // to trust.
    const struct {
        const char *name;
        double fraction;
        std::optional<int> page;
        bool pdf;
        std::optional<qint64> count;
        std::optional<int> placedPage;
        std::optional<qint64> location;
        std::optional<qint64> placeCount;
    } cases[] = {
        {"a server's figure in 240 pages", 0.5042, std::nullopt, true, 240, 121, std::nullopt, 240},
        {"the start of a PDF", 0.0, std::nullopt, true, 240, 1, std::nullopt, 240},
        {"a page read here is kept", 0.5, 120, true, 240, 120, std::nullopt, 240},
        {"a page read here tells the count", 3.0 / 7, 3, true, std::nullopt, 3, std::nullopt, 7},
        {"a rounded figure tells no count", 0.4286, 3, true, std::nullopt, 3, std::nullopt, std::nullopt},
        {"pages unknown", 0.5042, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"three screens into 348 locations", 0.0086, std::nullopt, false, 348, std::nullopt, 3, 348},
        {"the end of an EPUB", 1.0, std::nullopt, false, 348, std::nullopt, 348, 348},
        {"locations unknown", 0.0086, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProgressSnapshot snapshot = stored(c.fraction, 10);
        snapshot.page = c.page;
        const ProgressSnapshot placed = placedSnapshot(snapshot, c.pdf, c.count);
        EXPECT_EQ(placed.page, c.placedPage);
        EXPECT_EQ(placed.location, c.location);
        EXPECT_EQ(placed.placeCount, c.placeCount);
        // Placing only adds to the snapshot; the fraction must come back unchanged and is not
        // snapped to the page found.
        EXPECT_DOUBLE_EQ(placed.percentage, c.fraction);
    }
}

// A reader that opened at the server's own figure goes wherever the server's figure stands, further
// on or back, without a question, in either mode; the PDF's pages, once its reader knows them,
// count one page.
TEST(ProgressDecisions, AReaderFollowsTheServerWhereNothingOfItsOwnIsAtStake)
{
    ReaderSession pdf;
    pdf.format = ReaderFormat::pdf;
    pdf.startPercent = 0.5042; // the server's figure for page 121 of 240
    // 122/240 is 0.5083, so the server is one page past the start. The reader's page count is not
    // passed here, yet the outcome is followed all the same. The last argument says whether the
    // start is this computer's own.
    const auto goes = readerCheckDecision(ProgressCheckOutcome::baseline(0.5083), pdf, std::nullopt, false);
    EXPECT_EQ(goes.target, std::optional<double>(0.5083));
    EXPECT_FALSE(goes.asksFirst);
    EXPECT_FALSE(goes.outcome.asksChoice());

    // Checked up to date against a figure the checker kept without pages: the reader's pages
    // tell that the server is a page on.
    const auto pages = readerCheckDecision(ProgressCheckOutcome::upToDate(0.5083), pdf, 240, false);
    EXPECT_EQ(pages.target, std::optional<double>(0.5083));
    EXPECT_FALSE(pages.asksFirst);
    // Without a count only the figures can be compared, and 0.5083 − 0.5042 = 0.0041 is too small
    // a step to act on.
    const auto unknown = readerCheckDecision(ProgressCheckOutcome::upToDate(0.5083), pdf, std::nullopt, false);
    EXPECT_EQ(unknown.target, std::nullopt);
    // A place this computer's reader moved to is asked about.
    const auto own = readerCheckDecision(ProgressCheckOutcome::upToDate(0.5083), pdf, 240, true);
    EXPECT_TRUE(own.asksFirst);
    EXPECT_TRUE(own.outcome.asksChoice());

    // The server went back a page (another computer stepped back): a start that was the server's
    // follows it there, by page where the pages are known and by figure where they are not; a
    // start of this computer's own is held. The server on the very page moves nothing.
    const auto back = readerCheckDecision(ProgressCheckOutcome::upToDate(0.5), pdf, 240, false);
    // 0.5 × 240 is page 120, one before the start on 121. The figures differ by just 0.0042, so it
    // is the page count that reveals the step back.
    EXPECT_EQ(back.target, std::optional<double>(0.5));
    EXPECT_FALSE(back.asksFirst);
    EXPECT_FALSE(back.outcome.asksChoice());
    // With no count, the distance must show in the figures themselves: 0.49 is 0.0142 below the
    // start.
    EXPECT_EQ(readerCheckDecision(ProgressCheckOutcome::upToDate(0.49), pdf, std::nullopt, false).target,
              std::optional<double>(0.49));
    EXPECT_EQ(readerCheckDecision(ProgressCheckOutcome::upToDate(0.5), pdf, 240, true).target, std::nullopt);
    // 0.5040 × 240 = 120.96 rounds to page 121, where the reader already stands, so a slightly
    // lower figure is not a step back.
    EXPECT_EQ(readerCheckDecision(ProgressCheckOutcome::upToDate(0.5040), pdf, 240, false).target, std::nullopt);

    // Page 232 of a 240-page file, opened in the 200-page file that replaced it: the reader
    // stands on page 193 (the fraction's), so the server's page 196 is ahead of it, and its
    // page 193 is not.
    ReaderSession replaced = pdf;
    // The recorded page does not exist among 200 pages, so the fraction has to place the reader:
    // 232/240 × 200 = 193.3. Going by page 232 instead would put the server's page 196 behind.
    replaced.startPage = 232;
    replaced.startPercent = 232.0 / 240;
    EXPECT_EQ(readerCheckDecision(ProgressCheckOutcome::upToDate(0.98), replaced, 200, false).target,
              std::optional<double>(0.98));
    EXPECT_EQ(readerCheckDecision(ProgressCheckOutcome::upToDate(0.965), replaced, 200, false).target, std::nullopt);
}

TEST(ProgressDecisions, AnEditionIsCurrentWhileLibraryFileAndKeyAgree)
{
    const ProgressOutboxEntry pdf = entry(1, 0.5, 10);
    struct Case {
        const char *name;
        std::function<void(BookDetail &, ProgressOutboxEntry &)> change;
        bool current;
    };
    // In the digest and EPUB cases file 12 is still in the book, so finding it by id is not
    // enough: the key worked out from the file as it is now must also equal the entry's.
    const Case cases[] = {
        {"unchanged", [](BookDetail &, ProgressOutboxEntry &) {}, true},
        {"moved to another library", [](BookDetail &b, ProgressOutboxEntry &) { b.summary.libraryID = 3; }, false},
        {"no library any more", [](BookDetail &b, ProgressOutboxEntry &) { b.summary.libraryID.reset(); }, false},
        {"the file is gone", [](BookDetail &b, ProgressOutboxEntry &) { b.files.pop_back(); }, false},
        {"the file's digest changed",
         [](BookDetail &b, ProgressOutboxEntry &) { b.files.back().documentDigest = QStringLiteral("d13"); }, false},
        {"the file became an EPUB",
         [](BookDetail &b, ProgressOutboxEntry &) { b.files.back().fileExtension = QStringLiteral("epub"); }, false},
        {"an entry without a file", [](BookDetail &, ProgressOutboxEntry &e) { e.metadata.fileID.reset(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both are fresh copies for each case, so one case's change cannot reach the next.
        BookDetail detail = book();
        ProgressOutboxEntry queued = pdf;
        c.change(detail, queued);
        const std::optional<BookFile> found = currentEditionFile(kAccount, detail, queued);
        EXPECT_EQ(found.has_value(), c.current);
        if (found) {
            EXPECT_EQ(found->id, 12);
        }
    }
    // The key names the account, the library, the book and the edition.
    EXPECT_EQ(pdf.key.accountID, kAccount.id());
    EXPECT_EQ(pdf.key.libraryID, QStringLiteral("2"));
    // The edition joins file id, digest and format, so a change in any one of them gives a
    // different key.
    EXPECT_EQ(pdf.key.editionID, QStringLiteral("12|d12|pdf"));
}

TEST(ProgressDecisions, TheRemotePositionMovedUnlessItIsAKnownOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double remote;
        std::optional<double> baseline;
        std::optional<double> acknowledged;
        bool moved;
    };
    // The entry's own position is 0.50 throughout. The distance 0.004 from the baseline is
    // tolerated and 0.006 is not. A remote 0.70 is far from the baseline 0.30 but only 0.003 from
    // the acknowledged 0.703, so it is a known position. A value that is not a number is near
    // nothing and counts as moved.
    const Case cases[] = {
        {"at the baseline", 0.30, 0.30, std::nullopt, false},
        {"within the delta of the baseline", 0.304, 0.30, std::nullopt, false},
        {"past the delta of the baseline", 0.306, 0.30, std::nullopt, true},
        {"without a baseline, at the entry's own position", 0.50, std::nullopt, std::nullopt, false},
        {"without a baseline, elsewhere", 0.20, std::nullopt, std::nullopt, true},
        {"at the position last acknowledged", 0.70, 0.30, 0.703, false},
        {"not a number", nan, 0.30, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remoteProgressMoved(c.remote, c.baseline, 0.50, c.acknowledged), c.moved);
    }
    // A figure beyond the end is held at 1.0 and one that is not a number becomes the start. A
    // missing figure stays missing, so it is not mistaken for a book at its beginning.
    EXPECT_EQ(serverProgressFraction(250.0), 1.0);
    EXPECT_EQ(serverProgressFraction(nan), 0.0);
    EXPECT_EQ(serverProgressFraction(std::nullopt), std::nullopt);
}

// Where the book's size is known, the remote figure is ahead when it lands on a later page or
// location, also when that is less than half a per cent on; without it, the tolerance stands.
TEST(ProgressDecisions, OnePageOnIsAheadWhereThePagesAreKnown)
{
    // Both sides are rounded to whole places before they are compared. The server's 0.4208 × 240 =
    // 100.99 must become page 101; cutting off the decimals would give 100 and hide the step. In
    // the same way 0.2506 × 399 = 99.99 is location 100, equal to the local one. A count of 0 is
    // treated like an unknown size, leaving 0.0041 within the tolerance.
    const struct {
        const char *name;
        double remote;
        double local;
        std::optional<qint64> count;
        std::optional<qint64> localPlace;
        bool ahead;
        // With 0 as the first place, the start of an EPUB is a place of its own, and 1/400 is
        // already one location on.
        qint64 first = 1; // an EPUB's locations count from 0
    } cases[] = {
        {"one page on in 240", 0.4208, 100.0 / 240, 240, std::nullopt, true}, // 101/240 kept to 2 decimals
        {"the same page, rounded", 0.4167, 100.0 / 240, 240, std::nullopt, false},
        {"the local page as recorded", 0.4208, 0.4, 240, 100, true},
        {"one page back", 99.0 / 240, 100.0 / 240, 240, std::nullopt, false},
        {"one location on in 400", 0.5025, 0.5, 400, std::nullopt, true},
        {"size unknown: within the tolerance", 0.4208, 100.0 / 240, std::nullopt, std::nullopt, false},
        {"size unknown: past it", 0.51, 0.5, std::nullopt, std::nullopt, true},
        {"no pages counted", 0.4208, 100.0 / 240, 0, std::nullopt, false},
        {"remote not a number", std::numeric_limits<double>::quiet_NaN(), 0.5, 240, std::nullopt, false},
        // An EPUB of 400 locations after the first, reported as location ÷ 400.
        {"epub: one location on", 201.0 / 400, 200.0 / 400, 400, std::nullopt, true, 0},
        {"epub: the same location as the server keeps it", 0.4175, 167.0 / 400, 400, std::nullopt, false, 0},
        {"epub: one location back", 199.0 / 400, 200.0 / 400, 400, std::nullopt, false, 0},
        {"epub: the first location after the start", 1.0 / 400, 0.0, 400, std::nullopt, true, 0},
        {"epub: total unknown, within the tolerance", 201.0 / 400, 200.0 / 400, std::nullopt, std::nullopt, false, 0},
        // 100/399 and 101/399 as the server keeps them, to two decimals of a per cent.
        {"epub: the same location, rounded", 0.2506, 100.0 / 399, 399, std::nullopt, false, 0},
        {"epub: one location on, rounded", 0.2531, 100.0 / 399, 399, std::nullopt, true, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(remoteProgressAhead(c.remote, c.local, c.count, c.localPlace, c.first), c.ahead) << c.name;
}

TEST(ProgressDecisions, APdfsPageCountIsReadOffThePositionRecordedInIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The count is the page divided by the fraction, accepted only when it comes out whole: 100 ÷
    // (100/240) is 240, but 5 ÷ 0.3 = 16.67 is refused. Page 0, a fraction of 0 and one above 1
    // tell nothing about the length and give no count.
    const struct {
        const char *name;
        std::optional<qint64> page;
        double fraction;
        std::optional<qint64> count;
    } cases[] = {
        {"page 2 of 4", 2, 0.5, 4},
        {"page 3 of 7", 3, 3.0 / 7, 7},
        {"page 100 of 240", 100, 100.0 / 240, 240},
        {"the last page", 240, 1.0, 240},
        {"a server's rounded figure is no page's", 3, 0.4286, std::nullopt},
        {"a page the fraction does not fit", 5, 0.3, std::nullopt},
        {"no page", std::nullopt, 0.5, std::nullopt},
        {"page 0", 0, 0.5, std::nullopt},
        {"fraction 0", 1, 0.0, std::nullopt},
        {"past the end", 2, 1.5, std::nullopt},
        {"not a number", 2, nan, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pdfPageCountOf(c.page, c.fraction), c.count) << c.name;
}

TEST(ProgressDecisions, AFailedDeliveryIsClassifiedAndMarked)
{
    // The failure is held as an exception pointer so that exceptions of unrelated types fit in one
    // table.
    struct Case {
        const char *name;
        std::exception_ptr failure;
        DeliveryFailure expected;
    };
    // The status 408 and 429 cases are client errors that may pass, so they are retried, whereas
    // 400 would fail the same way again. The library's network errors are split likewise: a
    // refused connection is retried, a demand for authentication is not.
    const Case cases[] = {
        {"offline", std::make_exception_ptr(VellacorError::offline(QStringLiteral("down"))),
         DeliveryFailure::transient},
        {"server error", std::make_exception_ptr(VellacorError::server(503)), DeliveryFailure::transient},
        {"request time-out", std::make_exception_ptr(VellacorError::http(408)), DeliveryFailure::transient},
        {"too many requests", std::make_exception_ptr(VellacorError::http(429)), DeliveryFailure::transient},
        {"bad request", std::make_exception_ptr(VellacorError::http(400)), DeliveryFailure::permanent},
        {"sign-in required", std::make_exception_ptr(VellacorError::authenticationRequired()),
         DeliveryFailure::authentication},
        {"forbidden", std::make_exception_ptr(VellacorError::forbidden()), DeliveryFailure::authentication},
        {"not found", std::make_exception_ptr(VellacorError::notFound()), DeliveryFailure::permanent},
        {"invalid response", std::make_exception_ptr(VellacorError::invalidResponse(QStringLiteral("x"))),
         DeliveryFailure::permanent},
        {"transport failure",
         std::make_exception_ptr(NetworkRequestError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused"))),
         DeliveryFailure::transient},
        {"transport asks for authentication",
         std::make_exception_ptr(
             NetworkRequestError(QNetworkReply::AuthenticationRequiredError, QStringLiteral("auth"))),
         DeliveryFailure::authentication},
        {"anything else", std::make_exception_ptr(std::runtime_error("other")), DeliveryFailure::permanent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyDeliveryFailure(c.failure), c.expected);
        // None of these failed in the outbox itself, so they must not be taken for outbox
        // failures, which the two checks after the loop cover.
        EXPECT_FALSE(isOutboxFailure(c.failure));
    }
    EXPECT_TRUE(isOutboxFailure(std::make_exception_ptr(ProgressOutboxError::invalidDocument())));
    EXPECT_TRUE(isOutboxFailure(std::make_exception_ptr(ProgressOutboxReadError(QStringLiteral("denied")))));

    // A transient failure waits 5 s, doubling per earlier failure up to 300 s; the others block.
    const Timestamp now = 1000;
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::transient, 0, now),
              ProgressOutboxMark::retry(QStringLiteral("transient-transport"), now + 5, now));
    // Three earlier failures double the wait three times: 5 × 8 = 40 seconds.
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::transient, 3, now).nextAttemptAt, now + 40);
    // 5 × 64 would be 320, so this is the first count at which the limit of 300 takes hold.
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::transient, 6, now).nextAttemptAt, now + 300);
    // Doubling 64 times does not fit in a 64-bit integer; the limit must hold for such counts too,
    // not wrap round to a short wait.
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::transient, 64, now).nextAttemptAt, now + 300);
    // The earlier failures play no part once an entry is blocked: the mark carries a reason and
    // the current time, with no next attempt.
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::authentication, 2, now),
              ProgressOutboxMark::blocked(QStringLiteral("authentication-required"), now));
    EXPECT_EQ(deliveryFailureMark(DeliveryFailure::permanent, 2, now),
              ProgressOutboxMark::blocked(QStringLiteral("permanent-transport"), now));
}

} // namespace
} // namespace tobrin
