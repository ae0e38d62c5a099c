/*
 * Tests how KeychainSecretStore translates keychain answers and stores text, with FakeKeychain in
 * place of the system keychain. The fake is shared with the store, so a test can queue an answer
 * or plant an item before an operation and look at items and recorded calls after it. The store's
 * operations are coroutines, which runTask() drives to a result. One test walks a table of answers
 * for all three operations; the other follows a single item through write, read, damage and
 * removal.
 */
#include "support/KeychainSecretStore.h"

#include "support/FakeKeychain.h"
#include "support/RunTask.h"

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <optional>

namespace tobrin {
namespace {

using test::FakeKeychain;
using test::runTask;
using Operation = FakeKeychain::Operation;
using Outcome = KeychainSecretStore::Outcome;

const QString kService = QStringLiteral("com.morvex.tobrin.secret-test");
// The line break inside the key shows that the store hands keys on unaltered, as the check on
// recorded calls confirms.
const QString kKey = QStringLiteral("http://127.0.0.1:8080\nreader");

// Runs one operation of the store and returns its outcome, or the error it threw.
struct Result {
    // perform() fills exactly one of the two fields for each known operation.
    std::optional<Outcome> outcome;
    std::optional<KeychainError> error;
};

// Gives the three operations one shape so the table test can loop over them. The text from a read
// is dropped; only its outcome matters there.
Result perform(KeychainSecretStore &store, Operation operation)
{
    try {
        switch (operation) {
        case Operation::read:
            return {runTask(store.read(kKey)).outcome, std::nullopt};
        case Operation::write:
            return {runTask(store.write(kKey, QStringLiteral("secret"))).outcome, std::nullopt};
        case Operation::remove:
            return {runTask(store.remove(kKey)).outcome, std::nullopt};
        }
    } catch (const KeychainError &error) {
        return {std::nullopt, error};
    }
    // Reached only for a value outside the three cases. With both fields empty, either kind of
    // expectation in the table test fails.
    return {};
}

TEST(KeychainSecretStore, EveryKeychainAnswerMapsToOneOutcomePerOperation)
{
    // What each operation makes of each keychain answer: an outcome, or nullopt for a thrown
    // KeychainError naming the answer's code.
    struct Case {
        const char *name;
        KeychainOutcome answer;
        std::optional<Outcome> read;
        std::optional<Outcome> write;
        std::optional<Outcome> remove;
    };
    // Carries an explicit code so that the message check has a definite number to find: "Keychain
    // error -25299".
    const KeychainOutcome failed = KeychainOutcome::failure(KeychainStatus::failed, -25299);
    // The same answer can mean different things: a denied read counts as notFound, a denied write
    // as refused, and a denied remove throws. An item that is not found is an ordinary outcome for
    // read and remove, but an error for write.
    const Case cases[] = {
        {"done", KeychainOutcome::success(), Outcome::found, Outcome::found, Outcome::found},
        {"not found", KeychainOutcome::failure(KeychainStatus::notFound), Outcome::notFound, std::nullopt,
         Outcome::notFound},
        {"access denied", KeychainOutcome::failure(KeychainStatus::denied), Outcome::notFound, Outcome::refused,
         std::nullopt},
        {"cancelled by the user", KeychainOutcome::fromQtKeychainError(QKeychain::AccessDeniedByUser),
         Outcome::notFound, Outcome::refused, std::nullopt},
        {"no backend", KeychainOutcome::failure(KeychainStatus::noBackend), Outcome::noKeychain, Outcome::noKeychain,
         Outcome::noKeychain},
        {"not implemented", KeychainOutcome::fromQtKeychainError(QKeychain::NotImplemented), Outcome::noKeychain,
         Outcome::noKeychain, Outcome::noKeychain},
        {"another failure", failed, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &[operation, expected] :
             {std::pair{Operation::read, c.read}, std::pair{Operation::write, c.write},
              std::pair{Operation::remove, c.remove}}) {
            SCOPED_TRACE(int(operation));
            // A fresh keychain and store for each pair keep a queued answer from reaching the next
            // operation.
            auto keychain = std::make_shared<FakeKeychain>();
            KeychainSecretStore store(kService, keychain);
            keychain->answerNext(operation, c.answer);
            const Result result = perform(store, operation);
            EXPECT_EQ(result.outcome, expected);
            if (!expected) {
                // ASSERT stops here when no error was caught, because the lines below dereference
                // it.
                ASSERT_TRUE(result.error);
                EXPECT_EQ(*result.error, KeychainError::status(c.answer));
                EXPECT_EQ(result.error->message(),
                          QStringLiteral("Keychain error ") + QString::number(c.answer.errorCode));
            }
        }
    }
}

TEST(KeychainSecretStore, ReadsAndWritesTextUnderItsServiceAndKey)
{
    auto keychain = std::make_shared<FakeKeychain>();
    KeychainSecretStore store(kService, keychain);
    EXPECT_EQ(runTask(store.write(kKey, QStringLiteral("réfresh"))).outcome, Outcome::found);
    // The é must be stored as the two UTF-8 bytes c3 a9. The literal is split because the f of
    // "fresh" is a hex digit and would otherwise be read as part of the \xa9 escape.
    EXPECT_EQ(keychain->item(kService, kKey),
              QByteArray("r\xc3\xa9"
                         "fresh"));
    const KeychainSecretStore::Answer read = runTask(store.read(kKey));
    EXPECT_EQ(read.outcome, Outcome::found);
    EXPECT_EQ(read.text, QStringLiteral("réfresh"));

    // An empty item is an empty text, not a missing one.
    keychain->setItem(kService, kKey, QByteArray());
    EXPECT_EQ(runTask(store.read(kKey)).outcome, Outcome::found);

    // An item that is not UTF-8 is refused, and its bytes are in no message.
    keychain->setItem(kService, kKey, QByteArray("sec\xffret", 7));
    // The byte ff cannot occur in UTF-8, so the read has to throw instead of returning text with a
    // replacement character.
    try {
        runTask(store.read(kKey));
        ADD_FAILURE() << "the item is not text";
    } catch (const KeychainError &error) {
        // Both the error and its message are fixed, which leaves no place for the item's bytes.
        EXPECT_EQ(error, KeychainError::invalidData());
        EXPECT_EQ(error.message(), QStringLiteral("The saved Vellacor token is invalid."));
    }

    // Removal succeeds although the item is still the unreadable one, so it does not depend on
    // decoding it.
    EXPECT_EQ(runTask(store.remove(kKey)).outcome, Outcome::found);
    EXPECT_EQ(keychain->item(kService, kKey), std::nullopt);
    EXPECT_EQ(runTask(store.read(kKey)).outcome, Outcome::notFound);
    // Covers every recorded call, including the read that threw.
    for (const FakeKeychain::Call &call : keychain->calls()) {
        EXPECT_EQ(call.service, kService);
        EXPECT_EQ(call.key, kKey);
    }
}

} // namespace
} // namespace tobrin
