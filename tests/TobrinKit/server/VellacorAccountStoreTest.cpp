/*
 * Runs the account store against an in-memory preference store and checks both sides: what the
 * store returns, and which keys are left in the preferences. The fixture shares one preference
 * object between the test and the store, so a test can plant raw values, call the store, then look
 * at the raw keys again. Saving writes the two account keys and removes the three legacy ones, so
 * a test that needs both sets has to save first and plant the legacy values afterwards. The table
 * test builds its own preferences per case and leaves the fixture's alone.
 */
#include "server/VellacorAccountStore.h"

#include "server/VellacorOrigin.h"

#include <gtest/gtest.h>

namespace tobrin {
namespace {

// The key texts are written out here instead of being read from the store's accessors. Preferences
// already on disk are found by these exact strings, so a changed key in the store has to fail a
// test and not pass unnoticed.
const QString kOrigin = QStringLiteral("tobrin.vellacor.account.origin");
const QString kUsername = QStringLiteral("tobrin.vellacor.account.username");
const QString kLegacyHost = QStringLiteral("tobrin.vellacor.host");
const QString kLegacyUser = QStringLiteral("tobrin.vellacor.user");
const QString kLegacyPass = QStringLiteral("tobrin.vellacor.pass");

class VellacorAccountStoreTest : public ::testing::Test {
protected:
    // Must stay declared before m_store: members are initialised in declaration order, and m_store
    // is constructed from this pointer.
    std::shared_ptr<MemoryPreferenceStore> m_defaults = std::make_shared<MemoryPreferenceStore>();
    VellacorAccountStore m_store{m_defaults};

    void putLegacy()
    {
        m_defaults->setString(kLegacyHost, QStringLiteral("10.0.0.5:6060"));
        m_defaults->setString(kLegacyUser, QStringLiteral("reader"));
        m_defaults->setString(kLegacyPass, QStringLiteral("old-password"));
    }
};

TEST_F(VellacorAccountStoreTest, KeysHaveTheirFixedNames)
{
    EXPECT_EQ(VellacorAccountStore::originKey(), kOrigin);
    EXPECT_EQ(VellacorAccountStore::usernameKey(), kUsername);
    EXPECT_EQ(VellacorAccountStore::legacyHostKey(), kLegacyHost);
    EXPECT_EQ(VellacorAccountStore::legacyUsernameKey(), kLegacyUser);
    EXPECT_EQ(VellacorAccountStore::legacyPasswordKey(), kLegacyPass);
}

TEST_F(VellacorAccountStoreTest, ASignedInAccountLoadsBackAndTheLegacyKeysGo)
{
    putLegacy();
    // The input has a mixed-case scheme and host and a trailing slash. Normalising lowers the case
    // of scheme and host, drops the slash and keeps %20 encoded, which gives the text expected
    // under the origin key below.
    const VellacorAccount account{
        *VellacorOrigin::normalize(QStringLiteral("HTTPS://Books.Example.TEST/my%20library/")),
        QStringLiteral("José Müller")};
    m_store.save(account);

    EXPECT_EQ(m_defaults->stringValue(kOrigin), QStringLiteral("https://books.example.test/my%20library"));
    EXPECT_EQ(m_defaults->stringValue(kUsername), QStringLiteral("José Müller"));
    EXPECT_EQ(m_store.load(), account);
    EXPECT_EQ(m_store.load()->id(), account.id());
    for (const QString &key : {kLegacyHost, kLegacyUser, kLegacyPass})
        EXPECT_FALSE(m_defaults->contains(key)) << key.toStdString();

    // Another store over the same preferences (a restart) sees the same account.
    EXPECT_EQ(VellacorAccountStore(m_defaults).load(), account);
}

TEST_F(VellacorAccountStoreTest, WhatLoadMakesOfStoredValues)
{
    // An origin or username of nullopt means the key is not written at all, which differs from a
    // key holding an empty text.
    struct Case {
        const char *name;
        std::optional<PreferenceValue> origin;
        std::optional<PreferenceValue> username;
        const char *expectedOrigin; // nullptr: no account
        const char *expectedUsername;
    };
    const auto text = [](const char *s) { return std::optional<PreferenceValue>(QString::fromUtf8(s)); };
    const Case cases[] = {
        {"both keys", text("http://10.0.0.5:6060"), text("alice"), "http://10.0.0.5:6060", "alice"},
        {"origin is normalised again", text("HTTPS://10.0.0.5/library/"), text("alice"), "https://10.0.0.5/library",
         "alice"},
        {"user name is trimmed", text("http://10.0.0.5"), text(" \t alice smith\n"), "http://10.0.0.5", "alice smith"},
        {"user name of blanks only", text("http://10.0.0.5"), text(" \r\n\t "), nullptr, nullptr},
        {"empty user name", text("http://10.0.0.5"), text(""), nullptr, nullptr},
        {"origin the address rules reject", text("http://"), text("alice"), nullptr, nullptr},
        {"empty origin", text(""), text("alice"), nullptr, nullptr},
        {"origin only", text("http://10.0.0.5"), std::nullopt, nullptr, nullptr},
        {"user name only", std::nullopt, text("alice"), nullptr, nullptr},
        {"neither", std::nullopt, std::nullopt, nullptr, nullptr},
        {"origin of another kind", PreferenceValue(qint64(1)), text("alice"), nullptr, nullptr},
        {"user name of another kind", text("http://10.0.0.5"), PreferenceValue(true), nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new store per case keeps a key written by one case from being seen by the next, which
        // matters for the cases that leave a key out.
        auto defaults = std::make_shared<MemoryPreferenceStore>();
        if (c.origin)
            defaults->setValue(kOrigin, *c.origin);
        if (c.username)
            defaults->setValue(kUsername, *c.username);
        const std::optional<VellacorAccount> loaded = VellacorAccountStore(defaults).load();
        if (c.expectedOrigin) {
            // ASSERT leaves the whole test when it fails, so the dereferences below are not
            // reached with an empty optional.
            ASSERT_TRUE(loaded.has_value());
            EXPECT_EQ(loaded->origin.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expectedOrigin));
            EXPECT_EQ(loaded->username, QString::fromUtf8(c.expectedUsername));
        } else {
            EXPECT_EQ(loaded, std::nullopt);
        }
        // Loading never changes what is stored.
        EXPECT_EQ(defaults->value(kOrigin), c.origin);
        EXPECT_EQ(defaults->value(kUsername), c.username);
    }
}

TEST_F(VellacorAccountStoreTest, ClearingRemovesOnlyItsOwnKeys)
{
    // Saving comes before putLegacy because save deletes the legacy keys; the other way round
    // there would be none left for clearAccount to spare.
    m_store.save({QUrl(QStringLiteral("http://10.0.0.5")), QStringLiteral("alice")});
    putLegacy();
    m_defaults->setString(QStringLiteral("tobrin.catalog.sort"), QStringLiteral("title"));

    m_store.clearAccount();
    EXPECT_EQ(m_store.load(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(kOrigin));
    EXPECT_FALSE(m_defaults->contains(kUsername));
    // Three legacy keys plus the unrelated sort key remain.
    EXPECT_EQ(m_defaults->keys().size(), 4);

    // This save removes the legacy keys planted above, so they are planted again before
    // clearLegacy is tried.
    m_store.save({QUrl(QStringLiteral("http://10.0.0.5")), QStringLiteral("alice")});
    putLegacy();
    m_store.clearLegacy();
    EXPECT_EQ(m_defaults->keys(), (QStringList{QStringLiteral("tobrin.catalog.sort"), kOrigin, kUsername}));
}

TEST_F(VellacorAccountStoreTest, LegacyPrefillKeepsHostAndUserButDropsThePassword)
{
    // With no legacy keys stored, the prefill is simply empty.
    EXPECT_EQ(m_store.legacyPrefillAndDiscardPassword(), (VellacorLoginPrefill{}));

    putLegacy();
    const VellacorLoginPrefill expected{QStringLiteral("10.0.0.5:6060"), QStringLiteral("reader")};
    EXPECT_EQ(m_store.legacyPrefillAndDiscardPassword(), expected);
    EXPECT_FALSE(m_defaults->contains(kLegacyPass));
    // A second call gives the same prefill, which shows that host and user stay stored and only
    // the password was removed.
    EXPECT_EQ(m_store.legacyPrefillAndDiscardPassword(), expected);

    // A password of any kind is deleted; a host or user name that is not text prefills nothing.
    m_defaults->setValue(kLegacyPass, PreferenceValue(qint64(1234)));
    // The host now holds a number, so its field comes back empty while the user name, still text,
    // is filled in as before.
    m_defaults->setValue(kLegacyHost, PreferenceValue(2.5));
    EXPECT_EQ(m_store.legacyPrefillAndDiscardPassword(), (VellacorLoginPrefill{QString(), QStringLiteral("reader")}));
    EXPECT_FALSE(m_defaults->contains(kLegacyPass));
}

} // namespace
} // namespace tobrin
