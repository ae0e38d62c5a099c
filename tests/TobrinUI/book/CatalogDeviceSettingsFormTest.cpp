// The Device tab of the settings: the storage report over books downloaded through the store
// from a fake server on 127.0.0.1, its buttons, its question and its reloads.

#include "BookScreenTesting.h"

#include "book/CatalogDeviceSettingsForm.h"
#include "book/CatalogDownloadStorageRow.h"
#include "book/CatalogPrompts.h"
#include "book/CatalogSettingsView.h"
#include "book/CatalogStorageReport.h"
#include "kit/Formats.h"
#include "support/Sleep.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tobrin {
namespace {

using namespace std::chrono_literals;

// Answers every question as told and records what was asked.
class ScriptedPrompts final : public CatalogPrompts {
public:
    void confirm(QWidget *, ConfirmationRequest request, Answer answer) override
    {
        asked.push_back(request);
        pending = std::move(answer);
    }
    void answer(bool confirmed)
    {
        ASSERT_TRUE(pending);
        Answer taken = std::move(pending);
        pending = nullptr;
        taken(confirmed);
    }

    std::vector<ConfirmationRequest> asked;
    Answer pending;
};

DeviceStorageSnapshot snapshotOf(std::vector<DeviceStorageEntry> entries)
{
    DeviceStorageSnapshot snapshot;
    snapshot.bookCount = int(entries.size());
    for (const DeviceStorageEntry &entry : entries) {
        snapshot.bookBytes += entry.bytes;
        snapshot.pinnedCount += entry.pinned ? 1 : 0;
        snapshot.reclaimableBytes += entry.pinned ? 0 : entry.bytes;
    }
    snapshot.entries = std::move(entries);
    return snapshot;
}

// A report after `delay`, for loads that must end in a chosen order.
QCoro::Task<DeviceStorageSnapshot> snapshotAfter(std::chrono::milliseconds delay, DeviceStorageSnapshot snapshot)
{
    auto wait = sleepFor(delay, CancellationToken());
    co_await std::move(wait);
    co_return snapshot;
}

class CatalogDeviceSettingsFormTest : public test::BookScreenTest {
protected:
    void SetUp() override
    {
        store = makeStore();
        // Covers come only when a test asks for them.
        store->displayPreferences().setPrefetchCovers(false);
        signIn(*store);
    }

    // Downloads books through the store until `count` are on this computer.
    void downloadBooks(int count)
    {
        for (const test::FakeBook &book : server.library().books) {
            if (store->onDeviceBookIDs().size() >= count)
                break;
            test::runTask(store->downloadBook(book.id));
        }
        ASSERT_EQ(store->onDeviceBookIDs().size(), count);
    }

    QString text(const QWidget &form, const QString &name) { return child<QLabel>(form, name)->text(); }
    CatalogDownloadStorageRow *rowOf(const QWidget &form, qint64 bookID)
    {
        return form.findChild<CatalogDownloadStorageRow *>(u"downloadRow%1"_s.arg(bookID));
    }
    void waitForReport(CatalogStorageReport &report, quint64 loads)
    {
        ASSERT_TRUE(tobrin::test::waitFor([&] { return report.loadsStarted() >= loads && !report.loading(); }, 10000));
    }

    test::TestStore store;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
};

TEST_F(CatalogDeviceSettingsFormTest, beforeTheFirstReportTheRowsShowTheStoresCounters)
{
    for (const int downloaded : {0, 2}) {
        SCOPED_TRACE(downloaded);
        downloadBooks(downloaded);
        CatalogStorageReport report(*store);
        CatalogDeviceSettingsForm form(*store, report, prompts);
        form.show();
        EXPECT_EQ(text(form, u"booksUsage"_s), QString::number(downloaded));
        EXPECT_EQ(text(form, u"coverCacheSize"_s), Formats::byteCount(store->cacheDiskUsage()));
        EXPECT_EQ(text(form, u"pinnedCount"_s), u"0"_s);
        EXPECT_EQ(text(form, u"reclaimableSize"_s), u"—"_s);
        EXPECT_FALSE(child<QToolButton>(form, u"downloadsDisclosure"_s)->isVisible());
        EXPECT_EQ(child<QPushButton>(form, u"removeUnpinnedButton"_s)->isEnabled(), downloaded > 0);
    }
}

TEST_F(CatalogDeviceSettingsFormTest, threeDownloadedBooksAreReportedWithTheirRowsAndPinningReloads)
{
    downloadBooks(3);
    CatalogSettingsView view(*store, true, nullptr, prompts);
    view.selectTab(CatalogSettingsTab::device);
    showExposed(view);
    CatalogStorageReport &report = view.storageReport();
    CatalogDeviceSettingsForm &form = view.deviceForm();
    waitForReport(report, 1);
    ASSERT_TRUE(report.snapshot());
    const DeviceStorageSnapshot snapshot = *report.snapshot();
    EXPECT_EQ(snapshot.bookCount, 3);
    EXPECT_EQ(text(form, u"booksUsage"_s), u"3 · "_s + Formats::byteCount(snapshot.bookBytes));
    EXPECT_EQ(text(form, u"reclaimableSize"_s), Formats::byteCount(snapshot.reclaimableBytes));

    auto *disclosure = child<QToolButton>(form, u"downloadsDisclosure"_s);
    EXPECT_EQ(disclosure->text(), u"Downloads (3)"_s);
    EXPECT_FALSE(child<QWidget>(form, u"downloadsList"_s)->isVisible());
    click(disclosure);
    EXPECT_TRUE(report.downloadsExpanded());
    EXPECT_EQ(form.findChildren<CatalogDownloadStorageRow *>().size(), 3);
    // Switching tabs keeps the list open.
    view.selectTab(CatalogSettingsTab::general);
    view.selectTab(CatalogSettingsTab::device);
    EXPECT_TRUE(child<QWidget>(form, u"downloadsList"_s)->isVisible());

    const DeviceStorageEntry first = snapshot.entries.front();
    CatalogDownloadStorageRow *row = rowOf(form, first.bookID);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pinButton()->toolTip(), u"Pin — keep on this device"_s);
    EXPECT_EQ(row->pinButton()->accessibleName(), u"Pin "_s + first.title);
    EXPECT_EQ(row->removeButton()->toolTip(), u"Remove from this device"_s);
    EXPECT_EQ(row->removeButton()->accessibleName(), u"Remove "_s + first.title);
    EXPECT_EQ(row->findChild<QLabel *>(u"downloadSize"_s)->text(), Formats::byteCount(first.bytes));

    click(row->pinButton());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return report.snapshot() && report.snapshot()->pinnedCount == 1; }, 10000));
    EXPECT_TRUE(store->pinnedBookIDs().contains(first.bookID));
    EXPECT_EQ(text(form, u"pinnedCount"_s), u"1"_s);
    row = rowOf(form, first.bookID);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->pinButton()->toolTip(), u"Unpin"_s);
    EXPECT_EQ(row->pinButton()->accessibleName(), u"Unpin "_s + first.title);

    // The pin button acts on what it shows: "Unpin" unpins.
    click(row->pinButton());
    ASSERT_TRUE(tobrin::test::waitFor([&] { return report.snapshot() && report.snapshot()->pinnedCount == 0; }, 10000));
    EXPECT_FALSE(store->pinnedBookIDs().contains(first.bookID));
}

TEST_F(CatalogDeviceSettingsFormTest, cancellingTheQuestionRemovesNothingAndConfirmingKeepsThePinnedBook)
{
    downloadBooks(3);
    // A cover on disk: its bytes are the covers' row, never part of what the purge frees.
    const BookSummary &covered = store->books().front();
    test::runTask(store->loadCover(covered.id, covered.coverRevision()));
    CatalogSettingsView view(*store, true, nullptr, prompts);
    view.selectTab(CatalogSettingsTab::device);
    showExposed(view);
    CatalogStorageReport &report = view.storageReport();
    waitForReport(report, 1);
    const qint64 kept = report.snapshot()->entries.back().bookID;
    test::runTask(store->pinBook(kept));
    waitForReport(report, 2);
    const DeviceStorageSnapshot before = *report.snapshot();
    ASSERT_GT(before.coverBytes, 0);
    qint64 unpinnedBytes = 0;
    for (const DeviceStorageEntry &entry : before.entries)
        unpinnedBytes += entry.pinned ? 0 : entry.bytes;
    ASSERT_GT(unpinnedBytes, 0);
    EXPECT_EQ(text(view.deviceForm(), u"reclaimableSize"_s), Formats::byteCount(unpinnedBytes));
    EXPECT_EQ(text(view.deviceForm(), u"coverCacheSize"_s), Formats::byteCount(before.coverBytes));
    auto *remove = child<QPushButton>(view.deviceForm(), u"removeUnpinnedButton"_s);

    click(remove);
    ASSERT_EQ(prompts->asked.size(), 1u);
    EXPECT_EQ(prompts->asked[0].title, u"Remove unpinned downloads?"_s);
    EXPECT_EQ(prompts->asked[0].message, u"Pinned books and the book you’re reading stay on this device."_s);
    EXPECT_EQ(prompts->asked[0].confirmText, u"Remove Unpinned Downloads"_s);
    EXPECT_EQ(prompts->asked[0].cancelText, u"Cancel"_s);
    EXPECT_TRUE(prompts->asked[0].destructive);
    EXPECT_TRUE(report.confirmingPurge());
    prompts->answer(false);
    EXPECT_FALSE(report.confirmingPurge());
    QTest::qWait(50);
    EXPECT_EQ(store->onDeviceBookIDs().size(), 3);
    EXPECT_EQ(report.snapshot(), before);

    const quint64 loads = report.loadsStarted();
    click(remove);
    prompts->answer(true);
    ASSERT_TRUE(tobrin::test::waitFor([&] { return store->onDeviceBookIDs().size() == 1; }, 10000));
    waitForReport(report, loads + 1);
    EXPECT_EQ(store->onDeviceBookIDs(), QSet<qint64>{kept});
    EXPECT_EQ(report.snapshot()->bookCount, 1);
    EXPECT_EQ(text(view.deviceForm(), u"booksUsage"_s).left(4), u"1 · "_s);
    EXPECT_FALSE(remove->isEnabled()) << "every book left is pinned";
    // The purge freed all it said it would; the covers stay, with their own row and button.
    EXPECT_EQ(text(view.deviceForm(), u"reclaimableSize"_s), Formats::byteCount(0));
    EXPECT_EQ(text(view.deviceForm(), u"coverCacheSize"_s), Formats::byteCount(report.snapshot()->coverBytes));
    EXPECT_GT(report.snapshot()->coverBytes, 0);
    EXPECT_TRUE(child<QPushButton>(view.deviceForm(), u"clearCoverCacheButton"_s)->isEnabled());
}

TEST_F(CatalogDeviceSettingsFormTest, thePurgeIsOffWhenEveryReportedBookIsPinnedOrThereIsNone)
{
    const DeviceStorageEntry pinned{1, u"A"_s, 10, true, {}}, unpinned{2, u"B"_s, 20, false, {}};
    const std::pair<DeviceStorageSnapshot, bool> cases[] = {
        {snapshotOf({pinned, unpinned}), true},
        {snapshotOf({pinned}), false},
        {snapshotOf({}), false},
    };
    for (const auto &[snapshot, enabled] : cases) {
        SCOPED_TRACE(snapshot.entries.size());
        CatalogStorageReport report(*store);
        report.setSnapshot(snapshot);
        CatalogDeviceSettingsForm form(*store, report, prompts);
        form.show();
        EXPECT_EQ(child<QPushButton>(form, u"removeUnpinnedButton"_s)->isEnabled(), enabled);
        EXPECT_EQ(child<QToolButton>(form, u"downloadsDisclosure"_s)->isVisible(), !snapshot.entries.empty());
    }
}

TEST_F(CatalogDeviceSettingsFormTest, theBookOpenInAReaderCannotBeRemovedButCanBePinned)
{
    CatalogStorageReport report(*store);
    report.setSnapshot(snapshotOf({{7, u"<b>Open</b> & read"_s, 1'234'567, false, {}}}));
    report.setDownloadsExpanded(true);
    CatalogDeviceSettingsForm form(*store, report, prompts);
    form.show();
    CatalogDownloadStorageRow *row = rowOf(form, 7);
    ASSERT_NE(row, nullptr);
    auto *title = row->findChild<QLabel *>(u"downloadTitle"_s);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->findChild<QLabel *>(u"downloadSize"_s)->text(), Formats::byteCount(1'234'567));
    EXPECT_TRUE(row->removeButton()->isEnabled());
    store->setOpenReaderBookIDs({7});
    EXPECT_FALSE(row->removeButton()->isEnabled());
    EXPECT_TRUE(row->pinButton()->isEnabled());
    store->setOpenReaderBookIDs({});
    EXPECT_TRUE(row->removeButton()->isEnabled());
}

TEST_F(CatalogDeviceSettingsFormTest, clearingTheCoverCacheShowsTheNewReportsCoverBytes)
{
    ASSERT_FALSE(store->books().empty());
    const BookSummary &book = store->books().front();
    test::runTask(store->loadCover(book.id, book.coverRevision()));
    ASSERT_GT(test::runTask(store->deviceStorageSnapshot()).coverBytes, 0);
    CatalogStorageReport report(*store);
    DeviceStorageSnapshot stale = snapshotOf({});
    stale.coverBytes = 9'000'000;
    report.setSnapshot(stale);
    CatalogDeviceSettingsForm form(*store, report, prompts);
    showExposed(form);
    EXPECT_EQ(text(form, u"coverCacheSize"_s), Formats::byteCount(9'000'000));
    const qsizetype before = server.requests().size();
    click(child<QPushButton>(form, u"clearCoverCacheButton"_s));
    waitForReport(report, 1);
    ASSERT_TRUE(report.snapshot());
    EXPECT_EQ(report.snapshot()->coverBytes, 0);
    EXPECT_EQ(text(form, u"coverCacheSize"_s), Formats::byteCount(0));
    // No list is on screen: no cover is fetched again until one shows it.
    for (qsizetype i = before; i < server.requests().size(); ++i)
        EXPECT_FALSE(server.requests()[i].path.contains(u"/media/book/"_s)) << server.requests()[i].path.toStdString();
}

TEST_F(CatalogDeviceSettingsFormTest, racingReloadsKeepTheNewestWhicheverEndsFirst)
{
    CatalogStorageReport report(*store);
    const DeviceStorageSnapshot older = snapshotOf({{1, u"Old"_s, 1, false, {}}});
    const DeviceStorageSnapshot newer = snapshotOf({{2, u"New"_s, 2, false, {}}});
    report.setLoader([older] { return snapshotAfter(150ms, older); });
    report.reload();
    report.setLoader([newer] { return snapshotAfter(10ms, newer); });
    report.reload();
    waitForReport(report, 2);
    EXPECT_EQ(report.snapshot(), newer);
    QTest::qWait(50);
    EXPECT_EQ(report.snapshot(), newer);
}

TEST_F(CatalogDeviceSettingsFormTest, closingTheScreenWhileAReloadRunsIsSafe)
{
    downloadBooks(1);
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow);
        auto view = std::make_unique<CatalogSettingsView>(*store, true, nullptr, prompts);
        if (slow) {
            view->storageReport().setLoader([] { return snapshotAfter(100ms, DeviceStorageSnapshot{}); });
            view->storageReport().reload();
        }
        // The keyed reload of a change made elsewhere, then the screen goes at once.
        test::runTask(store->pinBook(*store->onDeviceBookIDs().begin()));
        view.reset();
        QTest::qWait(200);
        test::runTask(store->unpinBook(*store->onDeviceBookIDs().begin()));
    }
}

} // namespace
} // namespace tobrin
