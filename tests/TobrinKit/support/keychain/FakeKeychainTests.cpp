/*
 * Pins down how the in-memory keychain behaves: it answers by service and key, records calls and
 * completes its tasks from the event loop. Answers given to answerNext are used up in order, after
 * which one given to answerEvery holds until it is lifted. Scripted failures leave the stored
 * items alone. setItem() and item() reach the storage directly and are not recorded as calls.
 */
#include "support/FakeKeychain.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::FakeKeychain;
using test::runTask;
using Operation = FakeKeychain::Operation;

const QString kService = QStringLiteral("com.morvex.tobrin.vellacor.refresh");
// An origin and a user name joined by a line feed, the form that account keys have.
const QString kKey = QStringLiteral("http://127.0.0.1:8080\nreader");

TEST(FakeKeychain, StoresItemsAndRecordsCalls)
{
    FakeKeychain keychain;
    EXPECT_EQ(runTask(keychain.read(kService, kKey)), KeychainOutcome::failure(KeychainStatus::notFound));
    EXPECT_EQ(runTask(keychain.write(kService, kKey, "token")), KeychainOutcome::success());
    EXPECT_EQ(runTask(keychain.read(kService, kKey)), KeychainOutcome::success("token"));
    EXPECT_EQ(runTask(keychain.read(QStringLiteral("other"), kKey)).status, KeychainStatus::notFound);
    EXPECT_EQ(runTask(keychain.remove(kService, kKey)), KeychainOutcome::success());
    // Nothing is left to remove here, yet the answer is success, so callers need not check first.
    EXPECT_EQ(runTask(keychain.remove(kService, kKey)), KeychainOutcome::success());
    EXPECT_EQ(keychain.item(kService, kKey), std::nullopt);

    // Calls are recorded whatever their outcome, so the read that found nothing is in the list.
    // Data is recorded for the write alone: the read that returned "token" has an empty field.
    const QList<FakeKeychain::Call> expected{
        {Operation::read, kService, kKey, {}},   {Operation::write, kService, kKey, "token"},
        {Operation::read, kService, kKey, {}},   {Operation::read, QStringLiteral("other"), kKey, {}},
        {Operation::remove, kService, kKey, {}}, {Operation::remove, kService, kKey, {}},
    };
    EXPECT_EQ(keychain.calls(), expected);
}

TEST(FakeKeychain, AnswersFromTheEventLoop)
{
    FakeKeychain keychain;
    // A QCoro task starts eagerly, so write() runs up to its first suspension on this line, before
    // anyone awaits it.
    auto task = keychain.write(kService, kKey, "token");
    // Recorded at once, but not stored before the caller has been suspended.
    EXPECT_EQ(keychain.calls().size(), 1);
    EXPECT_EQ(keychain.item(kService, kKey), std::nullopt);
    EXPECT_TRUE(runTask(std::move(task)).isOk());
    EXPECT_EQ(keychain.item(kService, kKey), QByteArray("token"));
}

TEST(FakeKeychain, ScriptedFailuresLeaveItemsAloneAndMapToTheirText)
{
    struct Case {
        const char *name;
        KeychainOutcome outcome;
        // Several codes share a status, so the text is checked as well: 3 and 4 are both denied,
        // and 5 and 6 both noBackend.
        KeychainStatus status;
        const char *text;
    };
    const Case cases[] = {
        {"not found", KeychainOutcome::failure(KeychainStatus::notFound), KeychainStatus::notFound, "Keychain error 1"},
        {"denied", KeychainOutcome::failure(KeychainStatus::denied), KeychainStatus::denied, "Keychain error 4"},
        {"cancelled by the user", KeychainOutcome::fromQtKeychainError(3), KeychainStatus::denied, "Keychain error 3"},
        {"no backend", KeychainOutcome::failure(KeychainStatus::noBackend), KeychainStatus::noBackend,
         "Keychain error 5"},
        {"not implemented", KeychainOutcome::fromQtKeychainError(6), KeychainStatus::noBackend, "Keychain error 6"},
        {"other error", KeychainOutcome::failure(KeychainStatus::failed), KeychainStatus::failed, "Keychain error 7"},
        {"could not delete", KeychainOutcome::fromQtKeychainError(2), KeychainStatus::failed, "Keychain error 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychain keychain;
        keychain.setItem(kService, kKey, "stored");
        // The three operations are scripted before the first one runs, which shows that their
        // queues are separate: the read does not use up the answer meant for the write.
        for (Operation operation : {Operation::read, Operation::write, Operation::remove})
            keychain.answerNext(operation, c.outcome);

        const KeychainOutcome read = runTask(keychain.read(kService, kKey));
        const KeychainOutcome written = runTask(keychain.write(kService, kKey, "new"));
        const KeychainOutcome removed = runTask(keychain.remove(kService, kKey));
        for (const KeychainOutcome &outcome : {read, written, removed}) {
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.errorText(), QString::fromUtf8(c.text));
            // The read fails although an item is stored, and its outcome must not carry that
            // item's bytes.
            EXPECT_TRUE(outcome.data.isEmpty());
        }
        // Had the scripted write gone through, this would be "new"; had the removal, there would
        // be no item.
        EXPECT_EQ(keychain.item(kService, kKey), QByteArray("stored"));
        EXPECT_EQ(keychain.calls().size(), 3);
    }
}

TEST(FakeKeychain, NextAnswersComeInOrderBeforeTheStandingOne)
{
    FakeKeychain keychain;
    keychain.setItem(kService, kKey, "stored");
    keychain.answerNext(Operation::read, KeychainOutcome::failure(KeychainStatus::denied));
    keychain.answerNext(Operation::read, KeychainOutcome::success("scripted"));
    keychain.answerEvery(Operation::read, KeychainOutcome::failure(KeychainStatus::failed, 7));
    // A script for reads does not touch writes.
    EXPECT_TRUE(runTask(keychain.write(kService, QStringLiteral("other"), "x")).isOk());

    // Four reads meet three scripted answers: denied, then "scripted", then the standing failure
    // twice, since a standing answer is not used up.
    EXPECT_EQ(runTask(keychain.read(kService, kKey)).status, KeychainStatus::denied);
    EXPECT_EQ(runTask(keychain.read(kService, kKey)), KeychainOutcome::success("scripted"));
    EXPECT_EQ(runTask(keychain.read(kService, kKey)).errorText(), QStringLiteral("Keychain error 7"));
    EXPECT_EQ(runTask(keychain.read(kService, kKey)).errorText(), QStringLiteral("Keychain error 7"));

    // std::nullopt lifts the standing answer, and reads see the stored item again.
    keychain.answerEvery(Operation::read, std::nullopt);
    EXPECT_EQ(runTask(keychain.read(kService, kKey)), KeychainOutcome::success("stored"));
}

} // namespace
} // namespace tobrin
