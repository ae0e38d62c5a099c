/*
 * Fixes the identity of a VellacorAccount: the id text joined from origin and user name, the
 * Base64, FNV-1a and MD5 forms derived from it, its hash, and its JSON form. The expected keys are
 * written out in full, so a change in how the bytes are put together shows up as a different key.
 * Small helpers build accounts from literals and turn a JsonError into its message.
 */
#include "model/VellacorAccount.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tobrin;

namespace {

VellacorAccount account(const char *origin, const QString &username)
{
    return VellacorAccount{QUrl(QString::fromUtf8(origin)), username};
}

// Returns an empty string when decoding succeeds, so callers read a non-empty result as a refusal.
// Exceptions other than JsonError pass through and fail the test.
QString jsonError(const QByteArray &text)
{
    try {
        VellacorAccount::fromJson(JsonReader::parse(text));
    } catch (const JsonError &error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(VellacorAccount, KeyIsOriginTextLineFeedAndUserNameUntouched)
{
    // The line feed is the only thing put between the two parts. The spaces around " Reader "
    // survive, so the user name is not trimmed.
    EXPECT_EQ(account("http://10.0.0.5:6060", QStringLiteral("reader")).id(),
              QStringLiteral("http://10.0.0.5:6060\nreader"));
    EXPECT_EQ(account("https://10.0.0.5/library", QStringLiteral(" Reader ")).id(),
              QStringLiteral("https://10.0.0.5/library\n Reader "));

    // Letter case of the user name and a trailing slash of the origin both make another account.
    const QSet<QString> keys{
        account("http://10.0.0.5:6060", QStringLiteral("reader")).id(),
        account("http://10.0.0.5:6060", QStringLiteral("Reader")).id(),
        account("http://10.0.0.5:6060/", QStringLiteral("reader")).id(),
    };
    EXPECT_EQ(keys.size(), 3);
}

TEST(VellacorAccount, DerivedKeyForms)
{
    struct Case {
        VellacorAccount account;
        const char *base64;
        // A null fnv or md5 marks a row that checks Base64 only.
        const char *fnv;
        const char *md5;
    };
    // Base64 works on the UTF-8 bytes of the id. For "reader" that is 20 bytes of origin, 1 line
    // feed and 6 letters, 27 in all, which divides by 3 and needs no fill. The accented name takes
    // 15 bytes after 24 + 1, and 40 leaves a remainder of 1, hence "==".
    const Case cases[] = {
        {account("http://10.0.0.5:6060", QStringLiteral("reader")), "aHR0cDovLzEwLjAuMC41OjYwNjAKcmVhZGVy",
         "4354c70354b2e9c4", "94c58ac6df5bd6db3cfa52771e91d569"},
        // FNV-1a written without its leading zero: 15 digits.
        {account("http://10.0.0.5:6060", QStringLiteral("Reader")), "aHR0cDovLzEwLjAuMC41OjYwNjAKUmVhZGVy",
         "9cf1e6cc9e1e6e4", "4301cc048a6cef8ebde9bc182bed15b1"},
        // UTF-8 bytes of non-ASCII letters; Base64 "=" fill.
        {account("https://10.0.0.5/library", QString::fromUtf8("Zoë Ångström")),
         "aHR0cHM6Ly8xMC4wLjAuNS9saWJyYXJ5Clpvw6sgw4VuZ3N0csO2bQ==", "f57466ad4dfc1b1d",
         "68270d171686c5959bf2fc2b05b4a875"},
        // Standard alphabet: "/" is kept, not made URL-safe.
        {account("http://10.0.0.5:6060", QStringLiteral("aa?")), "aHR0cDovLzEwLjAuMC41OjYwNjAKYWE/", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account.id().toStdString());
        EXPECT_EQ(c.account.keyBase64(), QString::fromLatin1(c.base64));
        // fromLatin1 turns a null pointer into a null string, so without this test such a row
        // would compare a real hash with empty text.
        if (c.fnv) {
            EXPECT_EQ(c.account.keyFnv1aHex(), QString::fromLatin1(c.fnv));
        }
        if (c.md5) {
            EXPECT_EQ(c.account.keyMd5Hex(), QString::fromLatin1(c.md5));
        }
    }
    // With no bytes to mix in, FNV-1a leaves its starting value, the 64-bit offset basis, and MD5
    // gives its digest of empty input.
    EXPECT_EQ(fnv1a64Hex(QString()), QStringLiteral("cbf29ce484222325"));
    EXPECT_EQ(md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

// The hash is written by hand beside a defaulted comparison: each field must reach it, or
// accounts that differ only there would share a bucket in every per-account table.
TEST(VellacorAccount, HashingCoversEveryField)
{
    const auto a = account("http://10.0.0.5:6060", QStringLiteral("reader"));
    // The second account is built anew, so equal values and not one shared object must hash alike.
    // Both calls pass seed 7, because hashes can only be compared under the same seed.
    EXPECT_EQ(qHash(a, 7), qHash(account("http://10.0.0.5:6060", QStringLiteral("reader")), 7));
    const VellacorAccount changed[] = {
        account("http://10.0.0.5:6061", QStringLiteral("reader")), // origin
        account("http://10.0.0.5:6060", QStringLiteral("Reader")), // user name
    };
    for (const VellacorAccount &other : changed) {
        EXPECT_NE(other, a) << qPrintable(other.id());
        // Unequal values may collide in general; the fixed seed keeps the outcome the same from
        // run to run.
        EXPECT_NE(qHash(other, 7), qHash(a, 7)) << qPrintable(other.id());
    }
}

TEST(VellacorAccount, JsonRoundTripAndRequiredKeys)
{
    // The %20 has to survive writing and reading. If the origin were stored with the space
    // decoded, the text would change and the id with it.
    const auto a = account("https://10.0.0.5/my%20library", QString::fromUtf8("Zoë"));
    const QJsonObject json = a.toJson();
    EXPECT_EQ(json.value(QStringLiteral("origin")).toString(), QStringLiteral("https://10.0.0.5/my%20library"));
    EXPECT_EQ(json.value(QStringLiteral("username")).toString(), QString::fromUtf8("Zoë"));
    // Just the two fields are stored; the id and the keys derived from it are not.
    EXPECT_EQ(json.size(), 2);
    EXPECT_EQ(VellacorAccount::fromJson(JsonReader(json)), a);
    EXPECT_EQ(VellacorAccount::fromJson(JsonReader(json)).id(), a.id());

    // In order: a missing origin, a missing user name, a null, a number in place of text, an empty
    // origin, and an origin whose port is not a number. The last two are well-typed strings, so
    // the type check alone would not refuse them.
    const char *broken[] = {
        R"({"username": "reader"})",
        R"({"origin": "http://10.0.0.5:6060"})",
        R"({"origin": null, "username": "reader"})",
        R"({"origin": "http://10.0.0.5:6060", "username": 5})",
        R"({"origin": "", "username": "reader"})",
        R"({"origin": "http://10.0.0.5:port", "username": "reader"})",
    };
    for (const char *text : broken)
        EXPECT_FALSE(jsonError(QByteArray(text)).isEmpty()) << text;
}
