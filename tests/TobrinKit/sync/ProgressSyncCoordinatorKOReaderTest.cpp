/*
 * Checks how the KOReader-sync record takes part in progress sync. For an edition that is not the
 * primary file, the record is what a position is compared with before it is uploaded; for the main
 * file it only adds a device name to a conflict found against the server's figure. A delivered PDF
 * position is pushed back to the record, and all of this depends on credentials that `configure`
 * takes from the server's profile. The tests set the record and the credentials first, run a
 * coordinator task, and then read the outbox, the service calls or the HTTP requests.
 */
#include "ProgressSyncCoordinatorFixture.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using namespace tobrin::test;

// No check runs first, so the coordinator has no earlier record to use as baseline. A record of
// 0.301 is only 0.001 away from the sent 0.3 and still does not release the position, while 0.6 is
// far enough off to be stored as a conflict.
TEST_F(ProgressSyncCoordinatorTest, AnEditionThatIsNotThePrimaryFileNeedsAKOReaderBaseline)
{
    // Reading the PDF (file 12, not primary): the reference is the KOReader-sync record.
    const BookDetail pdfBook = book(40, 12);
    // The server's own 40 % differs from both 0.3 and 0.6, so a coordinator that fell back on it
    // would give other results than those expected below.
    script->book = pdfBook;
    struct Case {
        const char *name;
        bool credentials;
        std::optional<QByteArray> record;
        Status status;
        std::optional<QString> reason;
        std::optional<QString> device{}; // of the conflict, as the record names it
    };
    const Case cases[] = {
        {"no credentials", false, R"({"percentage":0.3})", Status::permanentBlocked,
         QStringLiteral("remote-baseline-unavailable")},
        {"no record", true, std::nullopt, Status::permanentBlocked, QStringLiteral("remote-baseline-unavailable")},
        {"record agrees but no baseline", true, R"({"percentage":0.301})", Status::permanentBlocked,
         QStringLiteral("remote-baseline-unavailable")},
        {"record moved", true, R"({"percentage":0.6})", Status::conflict, QStringLiteral("remote-changed")},
        {"record moved on a named device", true, R"({"percentage":0.6,"device":"Phone","device_id":"P-1"})",
         Status::conflict, QStringLiteral("remote-changed"), QStringLiteral("Phone")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The outbox must be empty for `onlyEntry` to see just this case's position. The
        // coordinator itself is kept through the loop, so what it holds in memory carries over
        // from case to case.
        outbox->clear(ana.id());
        service->clearCalls();
        if (c.credentials)
            saveCredentials();
        else
            runTask(store->removeCredentials(ana));
        koRecord = c.record;
        runTask(coordinator->report(pdfBook, pdfAt(0.3, 30), std::nullopt));
        // Blocked and conflicting positions alike stay in the outbox and never reach the server.
        EXPECT_EQ(service->count(Operation::updateProgress), 0);
        const auto stored = onlyEntry();
        EXPECT_EQ(stored.status, c.status);
        EXPECT_EQ(stored.reason, c.reason);
        if (c.status == Status::conflict) {
            // Stops the test before the optional is dereferenced in the next line.
            ASSERT_TRUE(stored.remoteConflict);
            EXPECT_EQ(stored.remoteConflict->device, c.device);
            // What the reader is told of the conflict names the device beside its figure.
            const std::optional<ProgressCheckResult> known = runTask(coordinator->knownPendingConflict(7));
            ASSERT_TRUE(known);
            EXPECT_EQ(known->outcome, ProgressCheckOutcome::remoteAhead(0.3, 0.6, c.device));
        }
    }
}

// The main file's conflict compares with the server's own figure, which names no device; the
// KOReader-sync record of that file names the device when it stands at that figure, and the
// reader's bar then says where the other position comes from.
TEST_F(ProgressSyncCoordinatorTest, AMainFilesConflictNamesTheDeviceItsKOReaderRecordNames)
{
    // The EPUB from `book` has no digest, and a record is addressed by digest, as the pushed
    // `document` in the PDF test shows. Without `d11` there would be no record to ask for.
    const auto withDigest = [](std::optional<double> readProgress) {
        BookDetail detail = book(readProgress);
        detail.files = {epubFile(11, true, QStringLiteral("d11"))};
        return detail;
    };
    struct Case {
        const char *name;
        bool credentials;
        std::optional<QByteArray> record;
        int status = 200;
        std::optional<QString> device{};
    };
    // A percentage above 1 is read as per cent: 60.004 becomes 0.60004, close enough to the
    // server's 0.6 to name the phone. The record at 0.2 belongs to another position, so its device
    // must not be credited with this one.
    const Case cases[] = {
        {"record at the server's figure", true, R"({"percentage":0.6,"device":"Phone"})", 200, QStringLiteral("Phone")},
        {"record kept to two decimals of a per cent", true, R"({"percentage":60.004,"device":"Phone"})", 200,
         QStringLiteral("Phone")},
        {"record elsewhere", true, R"({"percentage":0.2,"device":"Kobo"})"},
        {"record without a device", true, R"({"percentage":0.6})"},
        // After a restart without a keychain: set up again from the server's profile.
        {"no credentials held", false, R"({"percentage":0.6,"device":"Phone"})", 200, QStringLiteral("Phone")},
        {"endpoint refuses", true, std::nullopt, 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outbox->clear(ana.id());
        // A server figure seen in the previous case could otherwise serve as this case's baseline
        // in place of the 40 % handed to `queue`.
        resetCoordinator();
        if (c.credentials)
            saveCredentials();
        else
            runTask(store->removeCredentials(ana));
        // Matches what `saveCredentials` stores, so the case without credentials ends up with the
        // same ones by fetching the profile.
        script->profile.username = QStringLiteral("ko");
        script->profile.passwordMD5 = QStringLiteral("key");
        const int status = c.status;
        const std::optional<QByteArray> record = c.record;
        // Replaces the fixture's fallback, so `koRecord` plays no part here. The values are
        // captured by copy because the server keeps the handler after the loop's variables are
        // gone.
        koServer.setFallback([status, record](const RecordedRequest &) {
            if (status != 200)
                return HttpResponse::text(status);
            return record ? HttpResponse::json(*record) : HttpResponse::text(404);
        });
        // Queued with the server at 40 %, giving a baseline of 0.40. The report then finds 60 %, a
        // move of 0.20 and well over the allowed 0.005, so the conflict arises before the record
        // matters.
        runTask(coordinator->queue(withDigest(40), epubAt(0.45), std::nullopt));
        script->book = withDigest(60);
        runTask(coordinator->report(withDigest(40), epubAt(0.45), std::nullopt));
        const auto stored = onlyEntry();
        ASSERT_EQ(stored.status, Status::conflict);
        ASSERT_TRUE(stored.remoteConflict);
        // The conflict keeps the server's figure in every case, even where the record says 0.2 or
        // 60.004.
        EXPECT_DOUBLE_EQ(stored.remoteConflict->fraction, 0.6);
        const std::optional<ProgressCheckResult> known = runTask(coordinator->knownPendingConflict(7));
        ASSERT_TRUE(known);
        // A refusing endpoint (401) costs only the device name; the conflict is still reported.
        EXPECT_EQ(known->outcome, ProgressCheckOutcome::remoteAhead(0.45, 0.6, c.device));
    }
}

TEST_F(ProgressSyncCoordinatorTest, ADeliveredPdfEditionIsMirroredToKOReaderSync)
{
    // Selecting file 12 makes the PDF the edition being read, so the record at 0.3 is its
    // reference, not the server's 40 %.
    const BookDetail pdfBook = book(40, 12);
    script->book = pdfBook;
    saveCredentials();
    koRecord = R"({"percentage":0.3})";
    // A check sees the record, which becomes the baseline of the next position.
    const auto checked = runTask(coordinator->check(pdfBook));
    EXPECT_EQ(checked.source, QStringLiteral("KOReader Sync"));
    // The record still stands at 0.3, exactly the baseline from the check, so 0.35 is delivered
    // and then mirrored.
    runTask(coordinator->report(pdfBook, pdfAt(0.35, 35), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 1);
    EXPECT_TRUE(entries().empty());

    QList<RecordedRequest> pushes;
    // The server also recorded the GETs that read the record, so the pushes have to be picked out.
    for (const auto &request : koServer.requests()) {
        if (request.method == "PUT")
            pushes.append(request);
    }
    ASSERT_EQ(pushes.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(pushes[0].body).object();
    EXPECT_EQ(body.value(QStringLiteral("document")).toString(), QStringLiteral("d12"));
    // The position travels as the page number in text form, while `percentage` is a fraction
    // despite its name: page 35 goes with 0.35.
    EXPECT_EQ(body.value(QStringLiteral("progress")).toString(), QStringLiteral("35"));
    EXPECT_DOUBLE_EQ(body.value(QStringLiteral("percentage")).toDouble(), 0.35);
    EXPECT_EQ(body.value(QStringLiteral("device")).toString(), TobrinDevice::name());
    EXPECT_EQ(body.value(QStringLiteral("device_id")).toString(), QStringLiteral("DEVICE-1"));
    // The coordinator's clock, in Unix seconds.
    EXPECT_EQ(body.value(QStringLiteral("timestamp")).toInteger(), qint64(clock->now() + kReferenceDateUnixSeconds));

    // A failed mirror is dropped: the position stays delivered.
    koServer.setFallback([](const RecordedRequest &request) {
        // Answers with the position just delivered, so 0.4 passes the comparison and the PUT is
        // the only thing that fails.
        if (request.method == "GET")
            return HttpResponse::json(R"({"percentage":0.35})");
        return HttpResponse::text(500);
    });
    runTask(coordinator->report(pdfBook, pdfAt(0.4, 40), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 2);
    EXPECT_TRUE(entries().empty());

    // An EPUB edition is never mirrored.
    const int requestsBefore = int(koServer.requests().size());
    script->book = book(40);
    runTask(coordinator->report(book(40), epubAt(0.41), std::nullopt));
    EXPECT_EQ(service->count(Operation::updateProgress), 3);
    // An unchanged count rules out reads of the record as well as pushes.
    EXPECT_EQ(int(koServer.requests().size()), requestsBefore);
}

TEST_F(ProgressSyncCoordinatorTest, ConfigureCreatesAMissingProfileAndKeepsTheServersKey)
{
    script->profileMissing = true;
    // Differs from the generated name sent in the request, which proves that the stored
    // credentials come from the server's reply.
    script->created.username = QStringLiteral("tobrin-server");
    script->created.passwordMD5 = QStringLiteral("md5key");
    script->created.syncEnabled = false;
    const auto credentials = runTask(coordinator->configure());
    EXPECT_EQ(credentials, (KOSyncCredentials{QStringLiteral("tobrin-server"), QStringLiteral("md5key")}));
    EXPECT_EQ(runTask(store->credentials(ana)), std::optional<KOSyncCredentials>(credentials));

    const auto upserts = service->calls(Operation::upsertKoreaderProfile);
    ASSERT_EQ(upserts.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tobrin-[0-9A-F]{16}$"))
                    .match(upserts[0].argument<QString>(QStringLiteral("username")))
                    .hasMatch());
    EXPECT_EQ(upserts[0].argument<QString>(QStringLiteral("password")).size(), 36);
    EXPECT_EQ(service->count(Operation::enableKoreaderSync), 1);
    EXPECT_EQ(service->count(Operation::enableKoreaderWebReaderSync), 0);

    // Stored credentials answer at once.
    service->clearCalls();
    // The profile is still scripted as missing, so a renewed fetch would show up as calls; the
    // empty list proves the answer came from the store.
    EXPECT_EQ(runTask(coordinator->configure()), credentials);
    EXPECT_TRUE(service->calls().isEmpty());
}

TEST_F(ProgressSyncCoordinatorTest, ConfigureSwitchesSyncOnBeforeTheBridgeAndNeedsAKey)
{
    // `passwordMD5` is left unset, which is what makes `configure` fail in the end.
    script->profile.username = QStringLiteral("ko");
    script->profile.syncEnabled = false;
    script->profile.syncWithWebReader = false;
    const auto error = failureOf(coordinator->configure());
    EXPECT_EQ(messageOf(error), QStringLiteral("Vellacor did not provide a native sync key."));
    // A failed `configure` stores nothing, so the next call goes to the server again rather than
    // finding half a set of credentials.
    EXPECT_EQ(runTask(store->credentials(ana)), std::nullopt);
    QList<Operation> order;
    for (const auto &call : service->calls()) {
        // Token refreshes are left out, as they belong to the session and would disturb the exact
        // comparison of the order.
        if (call.operation != Operation::refresh)
            order.append(call.operation);
    }
    // Both switches are made before the missing key is reported, so the failure does not undo
    // them.
    EXPECT_EQ(order,
              (QList<Operation>{Operation::koreaderProfile, Operation::enableKoreaderSync,
                                Operation::enableKoreaderWebReaderSync}));

    // The bridge: one fetch when it is on, notFound (and nothing created) without a profile.
    service->clearCalls();
    // An unset value counts as on: the profile is fetched once and nothing is switched. Only an
    // explicit `false`, as above, leads to the enabling call.
    script->profile.syncWithWebReader = std::nullopt;
    runTask(coordinator->ensureWebReaderBridge());
    EXPECT_EQ(service->count(Operation::koreaderProfile), 1);
    EXPECT_EQ(service->count(Operation::enableKoreaderWebReaderSync), 0);
    script->profileMissing = true;
    // Unlike `configure`, which creates a missing profile, this passes the server's `notFound` on
    // to the caller.
    EXPECT_EQ(kindOf(failureOf(coordinator->ensureWebReaderBridge())), VellacorError::Kind::notFound);
    EXPECT_EQ(service->count(Operation::upsertKoreaderProfile), 0);
}

} // namespace
} // namespace tobrin
