/*
 * Checks how KeychainOutcome reduces QtKeychain's error codes to a few statuses while keeping the
 * code itself, which errorText() shows. The reverse direction, from a status to one code, is
 * checked too, as is that the text leaves out any data.
 */
#include "support/Keychain.h"

#include "support/FakeKeychain.h"

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

TEST(KeychainOutcome, MapsEveryQtKeychainCode)
{
    struct Case {
        int code;
        KeychainStatus status;
        const char *text;
    };
    // The codes are given by name but the texts by number, so the table also fixes QtKeychain's
    // numbering: EntryNotFound has to be 1 to give "Keychain error 1".
    const Case cases[] = {
        {QKeychain::NoError, KeychainStatus::ok, ""},
        {QKeychain::EntryNotFound, KeychainStatus::notFound, "Keychain error 1"},
        {QKeychain::CouldNotDeleteEntry, KeychainStatus::failed, "Keychain error 2"},
        {QKeychain::AccessDeniedByUser, KeychainStatus::denied, "Keychain error 3"},
        {QKeychain::AccessDenied, KeychainStatus::denied, "Keychain error 4"},
        {QKeychain::NoBackendAvailable, KeychainStatus::noBackend, "Keychain error 5"},
        {QKeychain::NotImplemented, KeychainStatus::noBackend, "Keychain error 6"},
        {QKeychain::OtherError, KeychainStatus::failed, "Keychain error 7"},
        // A code a later QtKeychain may add is a failure that keeps its number.
        {42, KeychainStatus::failed, "Keychain error 42"},
        {-1, KeychainStatus::failed, "Keychain error -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const KeychainOutcome outcome = KeychainOutcome::fromQtKeychainError(c.code);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.errorCode, c.code);
        EXPECT_TRUE(outcome.data.isEmpty());
        EXPECT_EQ(outcome.errorText(), QString::fromUtf8(c.text));
    }
}

TEST(KeychainOutcome, FailureOfAStatusCarriesTheCodeThatStandsForIt)
{
    EXPECT_EQ(KeychainOutcome::failure(KeychainStatus::notFound),
              KeychainOutcome::fromQtKeychainError(QKeychain::EntryNotFound));
    // Where two codes share a status, failure() settles on one of them: denied becomes
    // AccessDenied, 4, and not AccessDeniedByUser, 3. In the same way noBackend becomes 5 rather
    // than 6, and failed 7 rather than 2.
    EXPECT_EQ(KeychainOutcome::failure(KeychainStatus::denied),
              KeychainOutcome::fromQtKeychainError(QKeychain::AccessDenied));
    EXPECT_EQ(KeychainOutcome::failure(KeychainStatus::noBackend),
              KeychainOutcome::fromQtKeychainError(QKeychain::NoBackendAvailable));
    EXPECT_EQ(KeychainOutcome::failure(KeychainStatus::failed),
              KeychainOutcome::fromQtKeychainError(QKeychain::OtherError));
    EXPECT_EQ(KeychainOutcome::failure(KeychainStatus::ok), KeychainOutcome::success());
}

TEST(KeychainOutcome, TextNeverHoldsTheData)
{
    // An outcome that carries data alongside a failure still shows only its code.
    KeychainOutcome outcome = KeychainOutcome::failure(KeychainStatus::failed, 7);
    // Set by hand, since an outcome made from a failure comes without data.
    outcome.data = "hunter2-refresh-token";
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Keychain error 7"));
    EXPECT_TRUE(KeychainOutcome::success("hunter2").errorText().isEmpty());
}

} // namespace
} // namespace tobrin
