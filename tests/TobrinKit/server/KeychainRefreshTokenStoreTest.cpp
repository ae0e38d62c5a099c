/*
 * Exercises a refresh token store that prefers the system keychain and falls back to token files,
 * with a fake keychain whose answers the tests script. Operations go to the keychain first; an
 * answer that there is no keychain makes the store degraded, and from then on it uses only its
 * file store. Other failures are thrown, while a refusal is treated differently by reading, saving
 * and removing. The fake is shared between the test and its stores, so items outlive a store, and
 * a fresh store shows what was really kept as opposed to remembered. The migrate tests check that
 * an old token is given up only once the keychain holds one.
 */
#include "server/KeychainRefreshTokenStore.h"

#include "server/MemoryRefreshTokenStore.h"
#include "support/AtomicFile.h"
#include "support/FakeKeychain.h"
#include "support/FileTesting.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <variant>

namespace tobrin {
namespace {

using test::account;
using test::contents;

using test::FakeKeychain;
using test::runTask;
using Operation = FakeKeychain::Operation;
using KeychainError = KeychainRefreshTokenStore::KeychainError;

// Taken from the store and not spelled out, so that items which the tests plant in the fake or
// look up there are under the service the store uses.
const QString kService = KeychainRefreshTokenStore::standardService();

// The one kind of outcome that makes a store degraded; the tests use it wherever they need the
// switch to files.
KeychainOutcome noKeychain()
{
    return KeychainOutcome::failure(KeychainStatus::noBackend);
}

// Carries a code along with the general failed status, because the code ends up in the error's
// message and is compared there.
KeychainOutcome otherFailure(int code)
{
    return KeychainOutcome::failure(KeychainStatus::failed, code);
}

class KeychainRefreshTokenStoreTest : public test::TempFolderTest {
protected:
    QString tokens() const { return paths().dataPath(QStringLiteral("com.morvex.tobrin/Tokens")); }
    // The default repeats account("alice") because a default argument cannot use the non-static
    // member m_alice; both must stay the same account. The name comes from the file store, so it
    // follows that store's rules for long keys and slashes.
    QString tokenFile(const VellacorAccount &a = account("alice")) const
    {
        return tokens() + QLatin1Char('/') + FileRefreshTokenStore::fileName(a);
    }
    // The file the store falls back to, written as an older version or a degraded run would.
    void putFile(const QByteArray &token, const VellacorAccount &a = account("alice")) const
    {
        // Writes straight to disk and past the store, so nothing enters a store's memory and the
        // keychain sees no call.
        writeFileAtomically(tokenFile(a), token, {.secret = true});
    }
    std::unique_ptr<KeychainRefreshTokenStore> makeStore(QString service = kService) const
    {
        // The store gets the fake that m_keychain points to at this moment. A test that replaces
        // m_keychain must do so before calling this, or it would script a fake the store never
        // asks.
        return std::make_unique<KeychainRefreshTokenStore>(std::move(service), m_keychain, paths());
    }
    // Reduces the recorded calls to their kinds, in order, for tests where the sequence matters
    // and not the service or account.
    QList<Operation> operations() const
    {
        QList<Operation> result;
        for (const FakeKeychain::Call &call : m_keychain->calls())
            result.append(call.operation);
        return result;
    }

    std::shared_ptr<FakeKeychain> m_keychain = std::make_shared<FakeKeychain>();
    const VellacorAccount m_alice = account("alice");
};

TEST_F(KeychainRefreshTokenStoreTest, TokenLivesInOneItemPerAccount)
{
    auto store = makeStore();
    runTask(store->save(QStringLiteral("réfresh"), m_alice));
    EXPECT_EQ(m_keychain->item(kService, m_alice.id()),
              QByteArray("r\xc3\xa9"
                         "fresh"));
    // While the keychain works, the token must not also be written to a file, which would leave a
    // second copy on disk.
    EXPECT_FALSE(QFileInfo::exists(tokenFile()));

    // Answered from memory, without asking the keychain.
    m_keychain->clearCalls();
    EXPECT_EQ(runTask(store->token(m_alice)), QStringLiteral("réfresh"));
    EXPECT_TRUE(m_keychain->calls().isEmpty());

    // A fresh store reads the item.
    EXPECT_EQ(runTask(makeStore()->token(m_alice)), QStringLiteral("réfresh"));
    EXPECT_EQ(runTask(makeStore()->token(account("Alice"))), std::nullopt);

    runTask(store->removeToken(m_alice));
    EXPECT_EQ(m_keychain->item(kService, m_alice.id()), std::nullopt);
    EXPECT_EQ(runTask(store->token(m_alice)), std::nullopt);
    EXPECT_FALSE(store->isDegraded());
}

TEST_F(KeychainRefreshTokenStoreTest, WhatAKeychainReadAnswers)
{
    using Expected = std::variant<std::optional<QString>, KeychainError>;
    struct Case {
        const char *name;
        // Scripted as the answer to the next read, so the fake needs no real item for the case.
        KeychainOutcome read;
        // Holds either a token, possibly none, or the error to be thrown; the loop below picks its
        // check by which of the two is present.
        Expected expected;
        bool degraded = false;
    };
    const QString fileToken = QStringLiteral("file-token");
    // Three groups: a successful read settles the answer, even when it is empty or invalid; not
    // found, refused and no keychain turn to the file; any other failure is thrown, although the
    // file holds a token. Only a missing keychain degrades the store.
    const Case cases[] = {
        {"a token", KeychainOutcome::success("keychain-token"), QStringLiteral("keychain-token")},
        // An empty item is an empty token, not a missing one: the file is not consulted.
        {"an empty item", KeychainOutcome::success(), QString(QLatin1String(""))},
        {"an item that is not UTF-8", KeychainOutcome::success(QByteArray("sec\xffret", 7)),
         KeychainError::invalidData()},
        {"not found: the file answers", KeychainOutcome::failure(KeychainStatus::notFound), fileToken},
        {"access denied: the file answers", KeychainOutcome::failure(KeychainStatus::denied), fileToken},
        {"cancelled by the user: the file answers", KeychainOutcome::fromQtKeychainError(QKeychain::AccessDeniedByUser),
         fileToken},
        {"no keychain: the file answers and the store degrades", noKeychain(), fileToken, true},
        {"no keychain, reported as not implemented", KeychainOutcome::fromQtKeychainError(QKeychain::NotImplemented),
         fileToken, true},
        {"another failure", otherFailure(QKeychain::OtherError),
         KeychainError::status(otherFailure(QKeychain::OtherError))},
        {"a failure with an unknown code", otherFailure(-25299), KeychainError::status(otherFailure(-25299))},
    };
    // Written once for all cases, since reading the fallback file leaves it in place. Its token
    // differs from the keychain's, so each answer shows where it came from.
    putFile("file-token");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, because a token remembered from the case before would be
        // returned without a read, and a degraded store would not ask the keychain.
        auto store = makeStore();
        m_keychain->answerNext(Operation::read, c.read);
        if (const auto *value = std::get_if<std::optional<QString>>(&c.expected)) {
            EXPECT_EQ(runTask(store->token(m_alice)), *value);
        } else {
            const KeychainError &expected = std::get<KeychainError>(c.expected);
            try {
                runTask(store->token(m_alice));
                ADD_FAILURE() << "expected " << expected.what();
            } catch (const KeychainError &error) {
                EXPECT_EQ(error, expected);
                EXPECT_EQ(error.message(), expected.message());
                // The item that is not UTF-8 begins with these letters, so this catches a message
                // that quotes the rejected bytes.
                EXPECT_FALSE(error.message().contains(QStringLiteral("sec")));
            }
        }
        EXPECT_EQ(store->isDegraded(), c.degraded);
    }
}

TEST_F(KeychainRefreshTokenStoreTest, ErrorsSayWhatFailedAndNeverTheToken)
{
    EXPECT_EQ(KeychainError::invalidData().message(), QStringLiteral("The saved Vellacor token is invalid."));
    EXPECT_STREQ(KeychainError::invalidData().what(), "The saved Vellacor token is invalid.");
    // The outcome's code goes into the text as a signed number, whether or not QtKeychain has a
    // name for it.
    EXPECT_EQ(KeychainError::status(otherFailure(-25299)).message(), QStringLiteral("Keychain error -25299"));
    // An outcome's data never reaches the error.
    KeychainOutcome withData = otherFailure(QKeychain::OtherError);
    // Data on a failed outcome is unusual, but status() takes the whole outcome, so the test makes
    // sure that only status and code are carried over.
    withData.data = "secret-token";
    const KeychainError error = KeychainError::status(withData);
    EXPECT_EQ(error.message(), QStringLiteral("Keychain error 7"));
    EXPECT_EQ(error.keychainStatus(), KeychainStatus::failed);
    EXPECT_EQ(error.errorCode(), int(QKeychain::OtherError));
}

TEST_F(KeychainRefreshTokenStoreTest, TheFirstNoKeychainAnswerSwitchesToFilesForGood)
{
    // Any of the three operations can be the first to learn that there is no keychain, and each
    // must finish its own work through the files in the same call.
    enum class Trigger { read, write, remove };
    for (const Trigger trigger : {Trigger::read, Trigger::write, Trigger::remove}) {
        SCOPED_TRACE(int(trigger));
        // The folder and the fake are renewed in each round, so files and items from the previous
        // trigger cannot affect this one.
        QDir(tokens()).removeRecursively();
        m_keychain = std::make_shared<FakeKeychain>();
        auto store = makeStore();
        switch (trigger) {
        case Trigger::read:
            m_keychain->answerNext(Operation::read, noKeychain());
            EXPECT_EQ(runTask(store->token(m_alice)), std::nullopt);
            break;
        case Trigger::write:
            m_keychain->answerNext(Operation::write, noKeychain());
            runTask(store->save(QStringLiteral("first"), m_alice));
            EXPECT_EQ(contents(tokenFile()), QByteArray("first"));
            break;
        case Trigger::remove:
            putFile("stale");
            m_keychain->answerNext(Operation::remove, noKeychain());
            runTask(store->removeToken(m_alice));
            EXPECT_FALSE(QFileInfo::exists(tokenFile()));
            break;
        }
        // Stops here if the switch did not happen, since the checks below would then fail for that
        // reason alone.
        ASSERT_TRUE(store->isDegraded());

        // From now on the keychain is never asked, even though it would answer again.
        m_keychain->clearCalls();
        // Planted directly in the fake, which does not count as a call, so the list checked at the
        // end stays empty unless the store itself asks.
        m_keychain->setItem(kService, m_alice.id(), "keychain-token");
        runTask(store->save(QStringLiteral("saved"), m_alice));
        EXPECT_EQ(contents(tokenFile()), QByteArray("saved"));
        EXPECT_EQ(m_keychain->item(kService, m_alice.id()), QByteArray("keychain-token"));
        EXPECT_EQ(runTask(store->token(m_alice)), QStringLiteral("saved"));

        // Migrating into a degraded store does nothing and throws nothing: the token stays in the
        // old store and no file is written for bob.
        auto other = std::make_shared<MemoryRefreshTokenStore>();
        runTask(other->save(QStringLiteral("moving"), account("bob")));
        runTask(store->migrate(other, account("bob")));
        EXPECT_EQ(runTask(other->token(account("bob"))), QStringLiteral("moving"));
        EXPECT_FALSE(QFileInfo::exists(tokenFile(account("bob"))));

        runTask(store->removeToken(m_alice));
        EXPECT_FALSE(QFileInfo::exists(tokenFile()));
        EXPECT_EQ(runTask(store->token(m_alice)), std::nullopt);
        EXPECT_TRUE(m_keychain->calls().isEmpty());
        EXPECT_TRUE(store->isDegraded());
    }
}

TEST_F(KeychainRefreshTokenStoreTest, AFailedSaveIsThrownARefusedOneStoresNothingAndTheTokenStaysInMemory)
{
    const struct {
        const char *name;
        KeychainOutcome answer;
        // A real failure is reported to the caller, a refusal is not. The checks after the try
        // block are the same for both.
        bool throws;
    } cases[] = {
        {"a failure", otherFailure(QKeychain::CouldNotDeleteEntry), true},
        // The user declined (or cancelled) the keychain's prompt: the sign-in goes on, for
        // this run only.
        {"refused", KeychainOutcome::failure(KeychainStatus::denied), false},
        {"cancelled by the user", KeychainOutcome::fromQtKeychainError(QKeychain::AccessDeniedByUser), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto store = makeStore();
        m_keychain->answerNext(Operation::write, c.answer);
        const QString secret = QStringLiteral("never-in-a-message");
        try {
            // If a failure that should throw does not, the expectation on the next line reports
            // it; the catch block covers the opposite mistake.
            runTask(store->save(secret, m_alice));
            EXPECT_FALSE(c.throws) << "the keychain failed";
        } catch (const KeychainError &error) {
            EXPECT_TRUE(c.throws);
            EXPECT_EQ(error, KeychainError::status(c.answer));
            EXPECT_FALSE(error.message().contains(secret));
        }
        // Neither answer means that the keychain is missing, so the store does not degrade and
        // must not quietly put the token into a file instead.
        EXPECT_FALSE(store->isDegraded());
        EXPECT_FALSE(QFileInfo::exists(tokenFile()));
        EXPECT_EQ(m_keychain->item(KeychainRefreshTokenStore::standardService(), m_alice.id()), std::nullopt);
        // Forgets the failed write, so that the empty list below speaks only of the read and shows
        // that the token came from memory.
        m_keychain->clearCalls();
        EXPECT_EQ(runTask(store->token(m_alice)), secret);
        EXPECT_TRUE(m_keychain->calls().isEmpty());
    }
}

TEST_F(KeychainRefreshTokenStoreTest, ADegradedSaveThatCannotWriteThrowsTheFileError)
{
    // A plain file where the token folder should be.
    QDir(tokens()).removeRecursively();
    // The path of the folder is now taken by a file, so the fallback cannot create its folder and
    // its write must fail.
    writeFileAtomically(tokens(), "not a folder");
    auto store = makeStore();
    m_keychain->answerNext(Operation::write, noKeychain());
    // The missing keychain only switches the store over; what reaches the caller is the error of
    // the file write that followed.
    EXPECT_THROW(runTask(store->save(QStringLiteral("token"), m_alice)), FileWriteError);
    EXPECT_TRUE(store->isDegraded());
}

TEST_F(KeychainRefreshTokenStoreTest, RemovingDeletesTheItemThenTheFileUnlessTheKeychainRefuses)
{
    struct Case {
        const char *name;
        KeychainOutcome remove;
        bool throws;
    };
    // Not found counts as done, because the goal of having no item is already met. Unlike when
    // reading or saving, a refusal is thrown here.
    const Case cases[] = {
        {"deleted", KeychainOutcome::success(), false},
        {"not found", KeychainOutcome::failure(KeychainStatus::notFound), false},
        // A refusal means the item may still be there: the sign-out must not look done.
        {"denied", KeychainOutcome::failure(KeychainStatus::denied), true},
        {"another failure", otherFailure(-25299), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both places hold a token at the start of each round, so the file's fate shows whether
        // removal went past the keychain step.
        putFile("file-token");
        auto store = makeStore();
        runTask(store->save(QStringLiteral("keychain-token"), m_alice));
        m_keychain->answerNext(Operation::remove, c.remove);
        if (c.throws) {
            try {
                runTask(store->removeToken(m_alice));
                ADD_FAILURE() << "the keychain refused";
            } catch (const KeychainError &error) {
                EXPECT_EQ(error, KeychainError::status(c.remove));
            }
            // The keychain is asked first and its error ends the removal, so the file is left
            // untouched and the removal can be tried again.
            EXPECT_EQ(contents(tokenFile()), QByteArray("file-token"));
        } else {
            runTask(store->removeToken(m_alice));
            EXPECT_FALSE(QFileInfo::exists(tokenFile()));
        }
        EXPECT_FALSE(store->isDegraded());
    }
    EXPECT_EQ(KeychainError::status(otherFailure(-25299)).message(), QStringLiteral("Keychain error -25299"));
}

TEST_F(KeychainRefreshTokenStoreTest, OtherServicesFallBackToAFolderOfTheirOwn)
{
    const QString kosync = QStringLiteral("com.morvex.tobrin.kosync");
    auto standard = makeStore();
    auto other = makeStore(kosync);
    EXPECT_EQ(standard->fallback().directory(), tokens());
    EXPECT_EQ(other->fallback().directory(), tokens() + QLatin1Char('/') + kosync);

    // Answers this way to any write, so the save goes to the file and reveals which folder the
    // store falls back to.
    m_keychain->answerEvery(Operation::write, noKeychain());
    runTask(other->save(QStringLiteral("{\"user\":\"x\"}"), m_alice));
    const QString file = other->fallback().directory() + QLatin1Char('/') + FileRefreshTokenStore::fileName(m_alice);
    EXPECT_EQ(contents(file), QByteArray("{\"user\":\"x\"}"));
    // The same mask as in the file store's tests: it drops Qt's bits for the current user and
    // leaves owner, group and other.
    EXPECT_EQ(int(QFile::permissions(file)) & 0x7077, int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(QFileInfo::exists(tokenFile()));
    // The first call was made under the store's own service name, so items of different services
    // for the same account stay apart.
    EXPECT_EQ(m_keychain->calls().first().service, kosync);
}

class KeychainRefreshTokenStoreMigrateTest : public KeychainRefreshTokenStoreTest {
protected:
    // The store that migrate takes the token from. Being a memory store, it shows by its own
    // answer whether migrate removed the token.
    std::shared_ptr<MemoryRefreshTokenStore> m_old = std::make_shared<MemoryRefreshTokenStore>();
};

TEST_F(KeychainRefreshTokenStoreMigrateTest, MovesAnOldTokenIntoAnEmptyKeychain)
{
    // An empty item is treated here like a missing one and is overwritten, although token() would
    // return it as an empty token.
    for (const std::optional<QByteArray> &keychainHolds : {std::optional<QByteArray>(), std::optional(QByteArray())}) {
        SCOPED_TRACE(keychainHolds ? "an empty item" : "no item");
        m_keychain = std::make_shared<FakeKeychain>();
        if (keychainHolds)
            m_keychain->setItem(kService, m_alice.id(), *keychainHolds);
        runTask(m_old->save(QStringLiteral("old-token"), m_alice));
        auto store = makeStore();
        runTask(store->migrate(m_old, m_alice));
        EXPECT_EQ(m_keychain->item(kService, m_alice.id()), QByteArray("old-token"));
        EXPECT_EQ(runTask(m_old->token(m_alice)), std::nullopt);
    }
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, AKeychainTokenWinsAndTheOldCopyGoes)
{
    m_keychain->setItem(kService, m_alice.id(), "keychain-token");
    runTask(m_old->save(QStringLiteral("old-token"), m_alice));
    auto store = makeStore();
    runTask(store->migrate(m_old, m_alice));
    EXPECT_EQ(m_keychain->item(kService, m_alice.id()), QByteArray("keychain-token"));
    EXPECT_EQ(runTask(m_old->token(m_alice)), std::nullopt);
    // Exactly one read and no write: the keychain's token was found and left alone, and only the
    // old copy was removed.
    EXPECT_EQ(operations(), QList<Operation>{Operation::read});
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, NothingToMoveChangesNothing)
{
    for (const std::optional<QString> &old : {std::optional<QString>(), std::optional(QString(QLatin1String("")))}) {
        SCOPED_TRACE(old ? "an empty old token" : "no old token");
        auto previous = std::make_shared<MemoryRefreshTokenStore>();
        if (old)
            runTask(previous->save(*old, m_alice));
        m_keychain->clearCalls();
        runTask(makeStore()->migrate(previous, m_alice));
        // The old store is asked first, so with nothing to move, be it no token or an empty one,
        // the keychain is not touched and the user sees no prompt from it.
        EXPECT_TRUE(m_keychain->calls().isEmpty());
        // An empty old token must still be there afterwards, not turned into a missing one.
        EXPECT_EQ(runTask(previous->token(m_alice)), old);
    }
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, AKeychainFailureIsThrownAndTheOldTokenStays)
{
    struct Case {
        const char *name;
        Operation operation;
        KeychainOutcome outcome;
        bool degraded;
    };
    // A missing keychain on the read degrades the store and is still thrown, whereas token() would
    // answer from the file. The old token is removed only after a successful step, so all three
    // cases keep it.
    const Case cases[] = {
        {"read fails", Operation::read, otherFailure(QKeychain::OtherError), false},
        {"no keychain on read", Operation::read, noKeychain(), true},
        {"write fails", Operation::write, otherFailure(QKeychain::OtherError), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_keychain = std::make_shared<FakeKeychain>();
        // Saved again in each round, so a case does not depend on what the one before left in
        // m_old.
        runTask(m_old->save(QStringLiteral("old-token"), m_alice));
        auto store = makeStore();
        m_keychain->answerNext(c.operation, c.outcome);
        try {
            runTask(store->migrate(m_old, m_alice));
            ADD_FAILURE() << "the keychain failed";
        } catch (const KeychainError &error) {
            EXPECT_EQ(error, KeychainError::status(c.outcome));
        }
        EXPECT_EQ(store->isDegraded(), c.degraded);
        EXPECT_EQ(runTask(m_old->token(m_alice)), QStringLiteral("old-token"));
    }
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, ARefusedSaveKeepsTheOldToken)
{
    runTask(m_old->save(QStringLiteral("old-token"), m_alice));
    auto store = makeStore();
    m_keychain->answerNext(Operation::write, KeychainOutcome::failure(KeychainStatus::denied));
    // The refused save does not throw, so migrate cannot take a quiet return as proof that the
    // token was stored. It has to notice the refusal, or it would remove the old copy and leave
    // the token in memory only.
    runTask(store->migrate(m_old, m_alice));
    EXPECT_EQ(runTask(m_old->token(m_alice)), QStringLiteral("old-token")) << "it is the only stored copy";
    EXPECT_EQ(m_keychain->item(KeychainRefreshTokenStore::standardService(), m_alice.id()), std::nullopt);
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, ASaveThatFellBackToTheFileKeepsTheOldFile)
{
    // As wired in production: the old store is the file store over the same folder that the
    // keychain store falls back to.
    auto oldFiles = std::make_shared<FileRefreshTokenStore>(std::nullopt, paths());
    runTask(oldFiles->save(QStringLiteral("old-token"), m_alice));
    auto store = makeStore();
    // The read before it still works and finds nothing, so the store learns only at the write that
    // there is no keychain and saves to the file.
    m_keychain->answerNext(Operation::write, noKeychain());
    runTask(store->migrate(oldFiles, m_alice));
    EXPECT_TRUE(store->isDegraded());
    // The file just written and the old store's file have the same path. Removing the old token
    // after such a save would delete the new one with it.
    EXPECT_EQ(contents(tokenFile()), QByteArray("old-token"));
    EXPECT_EQ(runTask(store->token(m_alice)), QStringLiteral("old-token"));
}

TEST_F(KeychainRefreshTokenStoreMigrateTest, TakesOverTheFileStoreIntoAWorkingKeychain)
{
    auto oldFiles = std::make_shared<FileRefreshTokenStore>(std::nullopt, paths());
    runTask(oldFiles->save(QStringLiteral("old-token"), m_alice));
    auto store = makeStore();
    runTask(store->migrate(oldFiles, m_alice));
    EXPECT_EQ(m_keychain->item(kService, m_alice.id()), QByteArray("old-token"));
    EXPECT_FALSE(QFileInfo::exists(tokenFile()));
    // Asked of a fresh store once the file is gone, so the token can come only from the keychain
    // item.
    EXPECT_EQ(runTask(makeStore()->token(m_alice)), QStringLiteral("old-token"));
}

} // namespace
} // namespace tobrin
