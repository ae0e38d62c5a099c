/*
 * Checks how the small records behind KOReader sync are read, written and derived: which key a
 * profile yields, which stored texts decode to credentials, and how this computer names and
 * identifies itself. Profiles and credentials are plain values, tested largely through tables
 * whose case names SCOPED_TRACE adds to a failure. The device identifier has state: it lives in a
 * preference store handed to each call, in memory for most checks and in a file where it must
 * outlast the store object.
 */
#include "TobrinKit/sync/KOSyncCredentialsPrinting.h"
#include "model/KOReaderProfile.h"
#include "support/PreferenceStore.h"
#include "support/TempFolderTest.h"
#include "sync/KOSyncCredentials.h"
#include "sync/TobrinDevice.h"

#include <QRegularExpression>

#include <QSysInfo>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

TEST(KOReaderProfileTest, UserkeyPrefersTheServersKeyThenHashesThePassword)
{
    struct Case {
        const char *name;
        std::optional<QString> password;
        std::optional<QString> passwordMD5;
        std::optional<QString> userkey;
    };
    // Absent and empty inputs are treated alike. An empty server key gives way to the password,
    // and with nothing usable left the answer is nullopt, not the hash of an empty text. A server
    // key is passed on unchanged, without being hashed or put in lower case.
    const Case cases[] = {
        {"server key as sent, even in capitals", QStringLiteral("secret"),
         QStringLiteral("ABCDEF0123456789ABCDEF0123456789"), QStringLiteral("ABCDEF0123456789ABCDEF0123456789")},
        {"empty server key falls back to the password", QStringLiteral("secret"), QString(),
         QStringLiteral("5ebe2294ecd0e0f08eab7690d2a6ee69")},
        {"password only", QStringLiteral("password"), std::nullopt, QStringLiteral("5f933566e6a228758725650790720349")},
        // Hashed over UTF-8 bytes: "é" is c3 a9, so this is the MD5 of "caf" c3 a9.
        {"password outside ASCII", QStringLiteral("café"), std::nullopt,
         QStringLiteral("07117fe4a1ebd544965dc19573183da2")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both empty", QString(), QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KOReaderProfile profile;
        profile.username = QStringLiteral("reader");
        profile.password = c.password;
        profile.passwordMD5 = c.passwordMD5;
        EXPECT_EQ(profile.userkey(), c.userkey);
    }
}

TEST(KOReaderProfileTest, AbsentAndFalseSwitchesStayDistinct)
{
    const KOReaderProfile empty = KOReaderProfile::fromJson(JsonReader::parse("{}"));
    EXPECT_EQ(empty, KOReaderProfile{});
    // The user name is written even when empty, while unset optional fields leave no key.
    EXPECT_EQ(empty.toJson(), QJsonObject({{QStringLiteral("username"), QString()}}));

    // Read as absent, a switch that was turned off would look as if it had never been set.
    const KOReaderProfile off = KOReaderProfile::fromJson(JsonReader::parse(R"({"syncEnabled":false})"));
    EXPECT_EQ(off.syncEnabled, std::optional<bool>(false));
    EXPECT_NE(off, empty);
    // Unequal values may share a hash in general; this shows that the switch takes part in it.
    EXPECT_NE(qHash(off), qHash(empty));
}

TEST(KOSyncCredentialsTest, StoredTextDecodesOnlyWithBothKeysAsStrings)
{
    const KOSyncCredentials pair{QStringLiteral("reader"), QStringLiteral("0123abcd")};
    struct Case {
        const char *name;
        QString text;
        std::optional<KOSyncCredentials> decoded;
    };
    // Types are checked, not converted: 123 is not taken as "123", nor null as an empty key.
    const Case cases[] = {
        {"both keys", QStringLiteral(R"({"username":"reader","userkey":"0123abcd"})"), pair},
        {"extra key ignored", QStringLiteral(R"({"username":"reader","userkey":"0123abcd","x":1})"), pair},
        {"user name only", QStringLiteral(R"({"username":"reader"})"), std::nullopt},
        {"null key", QStringLiteral(R"({"username":"reader","userkey":null})"), std::nullopt},
        {"number for a key", QStringLiteral(R"({"username":"reader","userkey":123})"), std::nullopt},
        {"not JSON", QStringLiteral("reader:0123abcd"), std::nullopt},
        {"an array", QStringLiteral(R"(["reader","0123abcd"])"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KOSyncCredentials::fromText(c.text), c.decoded);
    }
    EXPECT_EQ(KOSyncCredentials::fromText(pair.toText()), pair);
}

// Anchored at both ends, so braces around the identifier or lower-case digits do not match.
const QRegularExpression
    kUpperCaseUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

TEST(TobrinDeviceTest, NameSaysWhichComputer)
{
    EXPECT_EQ(TobrinDevice::name(QStringLiteral("study-pc")), QStringLiteral("Tobrin on study-pc"));
    // Whitespace around the host name is cut, including a line end.
    EXPECT_EQ(TobrinDevice::name(QStringLiteral(" laptop\n")), QStringLiteral("Tobrin on laptop"));
    // With no host name there is nothing to put after "on", so a fixed name is used.
    EXPECT_EQ(TobrinDevice::name(QString()), QStringLiteral("Tobrin (Linux)"));
    EXPECT_EQ(TobrinDevice::name(), TobrinDevice::name(QSysInfo::machineHostName()));
}

TEST(TobrinDeviceTest, IdentifierIsMadeOnceAndReplacedOnlyWhenUnusable)
{
    MemoryPreferenceStore preferences;
    const QString first = TobrinDevice::id(preferences);
    EXPECT_TRUE(kUpperCaseUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(preferences.stringValue(QStringLiteral("tobrin.device-id")), first);
    // The first call stored what it made, so the second returns the same identifier.
    EXPECT_EQ(TobrinDevice::id(preferences), first);

    // Nothing is cached: what another part of the application stores is seen at once.
    preferences.setString(QStringLiteral("tobrin.device-id"), QStringLiteral("set elsewhere"));
    // A stored text is taken as it is, UUID or not; the loop below shows that an empty text and a
    // number are replaced.
    EXPECT_EQ(TobrinDevice::id(preferences), QStringLiteral("set elsewhere"));

    for (const PreferenceValue &unusable : {PreferenceValue(QString()), PreferenceValue(qint64(7))}) {
        // Overwrites the identifier made in the round before, so each round has to make and store
        // a new one.
        preferences.setValue(QStringLiteral("tobrin.device-id"), unusable);
        const QString made = TobrinDevice::id(preferences);
        EXPECT_TRUE(kUpperCaseUuid.match(made).hasMatch()) << made.toStdString();
        EXPECT_NE(made, first);
        EXPECT_EQ(preferences.stringValue(QStringLiteral("tobrin.device-id")), made);
    }
}

class TobrinDeviceFileTest : public test::TempFolderTest { };

TEST_F(TobrinDeviceFileTest, IdentifierSurvivesReopeningThePreferenceFile)
{
    const QString path = pathIn(QStringLiteral("preferences.json"));
    QString first;
    {
        // The block destroys this store before the file is opened again, so the second store can
        // have the identifier only from disk.
        FilePreferenceStore preferences(path);
        first = TobrinDevice::id(preferences);
    }
    FilePreferenceStore reopened(path);
    EXPECT_EQ(TobrinDevice::id(reopened), first);
}

} // namespace
} // namespace tobrin
