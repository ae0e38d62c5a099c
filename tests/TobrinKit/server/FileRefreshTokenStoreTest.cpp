/*
 * Exercises a refresh token store that keeps one file per account, looking at file names,
 * owner-only modes, the order in which places are read and what a failed write leaves behind. The
 * fixture supplies the folders and builds stores, and the tests run store operations to their end
 * with runTask and then inspect the disk directly. A store answers from memory once it has read or
 * saved a token, so checks on what reached the disk ask a second, fresh store. Building a store
 * creates the token folder, so a folder state it should meet at its start is prepared before
 * makeStore.
 */
#include "server/FileRefreshTokenStore.h"

#include "support/AtomicFile.h"
#include "support/FileTesting.h"
#include "support/RunTask.h"
#include "support/TempFolderTest.h"
#include "support/TestAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tobrin {
namespace {

using test::contents;
using test::put;

using test::runTask;

// These use Qt's owner bits, one hex digit per class, so the two values are 0x7000 and 0x6000.
// They can only be compared with the result of mode(), which strips the current-user digit.
constexpr int kFolder0700 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr int kFile0600 = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Owner, group and other bits only: Qt adds bits for the current user on top.
int mode(const QString &path)
{
    // Qt's digits run owner, user, group, other. The mask clears the second: a 0700 folder that Qt
    // reports as 0x7700 becomes 0x7000, while a stray group or other bit would survive and fail
    // the comparison.
    return int(QFile::permissions(path)) & 0x7077;
}

using test::account;

class FileRefreshTokenStoreTest : public test::TempFolderTest {
protected:
    // Must name the same folder that the store derives from paths() when it has no namespace,
    // since the tests plant and inspect files here behind the store's back.
    QString tokens() const { return paths().dataPath(QStringLiteral("com.morvex.tobrin/Tokens")); }
    QString legacy() const { return pathIn(QStringLiteral("legacy/Tokens")); }
    QString fileIn(const QString &folder, const VellacorAccount &a) const
    {
        return folder + QLatin1Char('/') + FileRefreshTokenStore::fileName(a);
    }

    // Each call gives a store with an empty memory over the same folders, which is how the tests
    // imitate a restart of the program.
    FileRefreshTokenStore makeStore(std::optional<QString> legacyDirectory = std::nullopt) const
    {
        return FileRefreshTokenStore(std::nullopt, paths(), std::move(legacyDirectory));
    }

    const VellacorAccount m_alice = account("alice");
};

TEST_F(FileRefreshTokenStoreTest, SavedTokenIsAnOwnerOnlyFileThatAFreshStoreReads)
{
    FileRefreshTokenStore store = makeStore();
    // The folder exists, owner-only, before anything is saved.
    EXPECT_EQ(mode(tokens()), kFolder0700);

    runTask(store.save(QStringLiteral("réfresh-1"), m_alice));
    // The raw bytes are compared as well as the token read back, because a wrong encoding used in
    // both directions would still give back the right string.
    const QString file = fileIn(tokens(), m_alice);
    EXPECT_EQ(QFileInfo(file).fileName(), m_alice.keyBase64());
    EXPECT_EQ(contents(file),
              QByteArray("r\xc3\xa9"
                         "fresh-1")); // UTF-8, no line end
    EXPECT_EQ(mode(tokens()), kFolder0700);
    EXPECT_EQ(mode(file), kFile0600);
    EXPECT_EQ(runTask(store.token(m_alice)), QStringLiteral("réfresh-1"));
    EXPECT_EQ(runTask(makeStore().token(m_alice)), QStringLiteral("réfresh-1"));

    // Another account, even one differing only in letter case, is a separate entry.
    EXPECT_EQ(runTask(store.token(account("Alice"))), std::nullopt);

    // Replacing the file must not loosen its mode, so the mode is checked again after the second
    // save and not just after the first.
    runTask(store.save(QStringLiteral("refresh-2"), m_alice));
    EXPECT_EQ(runTask(makeStore().token(m_alice)), QStringLiteral("refresh-2"));
    EXPECT_EQ(mode(file), kFile0600);
}

TEST_F(FileRefreshTokenStoreTest, ALooseExistingFolderIsTightened)
{
    QDir().mkpath(tokens());
    // 0x7755 gives group and others read and search rights. The folder is loosened before the
    // store is built, because it is the constructor that has to bring the mode back to 0700.
    QFile::setPermissions(tokens(), QFileDevice::Permissions(0x7755));
    FileRefreshTokenStore store = makeStore();
    EXPECT_EQ(mode(tokens()), kFolder0700);
}

TEST_F(FileRefreshTokenStoreTest, AnswersFromMemoryOnceReadOrSaved)
{
    FileRefreshTokenStore store = makeStore();
    runTask(store.save(QStringLiteral("kept"), m_alice));
    // Deleting the file behind the store separates the two sources: the store that saved the token
    // can now answer only from memory, and a fresh one finds nothing.
    QFile::remove(fileIn(tokens(), m_alice));
    EXPECT_EQ(runTask(store.token(m_alice)), QStringLiteral("kept"));
    EXPECT_EQ(runTask(makeStore().token(m_alice)), std::nullopt);
}

TEST_F(FileRefreshTokenStoreTest, AKeyWhoseBase64HasASlashGetsAFileOfItsOwn)
{
    const VellacorAccount slashed = account("\xc3\xbf\xc3\xbf"); // "ÿÿ"
    // Guards the test itself: without a slash in the Base64 the replacement below would change
    // nothing and the comparison would prove nothing. A slash left in the name would be taken as a
    // folder separator.
    ASSERT_TRUE(slashed.keyBase64().contains(QLatin1Char('/')));
    const QString name = FileRefreshTokenStore::fileName(slashed);
    EXPECT_EQ(name, slashed.keyBase64().replace(QLatin1Char('/'), QLatin1Char('_')));
    // Keys without "/" in their Base64 keep exactly that name, so earlier files stay readable.
    EXPECT_EQ(FileRefreshTokenStore::fileName(m_alice), m_alice.keyBase64());

    FileRefreshTokenStore store = makeStore();
    runTask(store.save(QStringLiteral("slashed-token"), slashed));
    // The listing includes folders, so it also shows that the slash did not turn into a subfolder.
    EXPECT_EQ(QDir(tokens()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
    EXPECT_EQ(runTask(makeStore().token(slashed)), QStringLiteral("slashed-token"));
    runTask(store.removeToken(slashed));
    EXPECT_EQ(runTask(makeStore().token(slashed)), std::nullopt);
}

// An account whose key (origin, line feed, user name) is `bytes` long in UTF-8.
VellacorAccount accountWithKeyOf(qsizetype bytes)
{
    const QString origin = QStringLiteral("http://10.0.0.5:6060");
    // The origin is 20 bytes and the line feed one, so a key of 50 bytes gets a user name of 29
    // letters. The letters are ASCII, so characters and bytes count the same; `bytes` must be at
    // least 21.
    return VellacorAccount{QUrl(origin), QString(bytes - origin.size() - 1, QLatin1Char('u'))};
}

TEST_F(FileRefreshTokenStoreTest, LongAccountKeysAreSavedUnderTheirMd5)
{
    struct Case {
        qsizetype keyBytes;
        bool base64Name;
    };
    // A Base64 name of up to 200 bytes is kept; past that, the 32 hex digits of the key's MD5.
    const Case cases[] = {{50, true}, {150, true}, {151, false}, {186, false}, {187, false}, {300, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyBytes);
        // Clears the previous round's files so that the listing below must hold exactly one name.
        // The store built later in the round makes the folder again.
        QDir(tokens()).removeRecursively();
        const VellacorAccount a = accountWithKeyOf(c.keyBytes);
        ASSERT_EQ(a.id().toUtf8().size(), c.keyBytes);
        const QString name = FileRefreshTokenStore::fileName(a);
        EXPECT_EQ(name, c.base64Name ? FileRefreshTokenStore::base64FileName(a) : a.keyMd5Hex());
        EXPECT_LE(name.size(), 200);

        FileRefreshTokenStore store = makeStore();
        runTask(store.save(QStringLiteral("token-%1").arg(c.keyBytes), a));
        EXPECT_EQ(QDir(tokens()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
        EXPECT_EQ(mode(fileIn(tokens(), a)), kFile0600);
        EXPECT_EQ(runTask(makeStore().token(a)), QStringLiteral("token-%1").arg(c.keyBytes));
        runTask(store.removeToken(a));
        EXPECT_EQ(runTask(makeStore().token(a)), std::nullopt);
    }
}

TEST_F(FileRefreshTokenStoreTest, AnOlderBase64FileOfALongKeyIsReadFirstAndReplacedBySaving)
{
    // Older versions saved keys of up to 186 bytes under their Base64 name (248 bytes).
    const VellacorAccount a = accountWithKeyOf(186);
    // A key of 186 bytes is past the 200-character limit, so fileName gives its MD5 name and
    // base64FileName the other one. Both files are planted with different tokens to show which is
    // read first.
    const QString base64 = tokens() + QLatin1Char('/') + FileRefreshTokenStore::base64FileName(a);
    put(base64, "older-token");
    put(fileIn(tokens(), a), "md5-token");
    EXPECT_EQ(runTask(makeStore().token(a)), QStringLiteral("older-token"));

    // A new token replaces it; the older file, which would be read first, is gone.
    runTask(makeStore().save(QStringLiteral("new-token"), a));
    EXPECT_FALSE(QFileInfo::exists(base64));
    EXPECT_EQ(runTask(makeStore().token(a)), QStringLiteral("new-token"));

    // Removing deletes it under either name.
    put(base64, "older-token");
    runTask(makeStore().removeToken(a));
    EXPECT_TRUE(QDir(tokens()).isEmpty());
}

TEST_F(FileRefreshTokenStoreTest, ATokenThatCannotBeSavedSaysSo)
{
    FileRefreshTokenStore store = makeStore();
    // The folder is swapped for a plain file only after the store was built, so the failure arises
    // in save and not while the folder is first set up.
    QDir(tokens()).removeRecursively();
    put(tokens(), "a plain file where the token folder belongs");
    try {
        runTask(store.save(QStringLiteral("secret-token"), m_alice));
        FAIL() << "the token folder cannot be made";
    } catch (const FileWriteError &error) {
        const QString message = error.message();
        EXPECT_TRUE(message.startsWith(QStringLiteral("Could not save the sign-in token in ")))
            << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("Unknown error")));
        EXPECT_FALSE(message.contains(QStringLiteral("secret-token")));
    }
}

TEST_F(FileRefreshTokenStoreTest, WhatAStoredFileReadsAs)
{
    enum class Primary { missing, file, folder };
    struct Case {
        const char *name;
        Primary primary;
        QByteArray primaryBytes;
        // No value means that no legacy file is made, while an empty value makes an empty file;
        // the two are different cases for the store.
        std::optional<QByteArray> legacyBytes;
        std::optional<QString> expected;
    };
    const std::optional<QString> none;
    const QString legacyToken = QStringLiteral("legacy-token");
    // The rule behind the table: a file that can be read in the token folder settles the answer,
    // even when it is empty or not UTF-8 and so yields no token. Only a missing or unreadable
    // entry lets the legacy file answer. Byte arrays with broken UTF-8 are given with their
    // lengths, such as 5 for three letters and two bytes of a three-byte sequence.
    const Case cases[] = {
        {"a token", Primary::file, "primary-token", std::nullopt, QStringLiteral("primary-token")},
        {"the token folder's file wins", Primary::file, "primary-token", "legacy-token",
         QStringLiteral("primary-token")},
        {"an empty file is no token", Primary::file, "", std::nullopt, none},
        {"an empty file hides the legacy file", Primary::file, "", "legacy-token", none},
        {"bytes that are not UTF-8", Primary::file, QByteArray("\xc3\x28", 2), std::nullopt, none},
        {"a cut-off UTF-8 sequence", Primary::file, QByteArray("tok\xe2\x82", 5), std::nullopt, none},
        {"bytes that are not UTF-8 are still a file that was read", Primary::file, QByteArray("\xff", 1),
         "legacy-token", none},
        {"no file: the legacy file answers", Primary::missing, {}, "legacy-token", legacyToken},
        {"an unreadable entry: the legacy file answers", Primary::folder, {}, "legacy-token", legacyToken},
        {"an unreadable entry and no legacy file", Primary::folder, {}, std::nullopt, none},
        {"an empty legacy file", Primary::missing, {}, "", none},
        {"a legacy file that is not UTF-8", Primary::missing, {}, QByteArray("\x80", 1), none},
        {"nothing anywhere", Primary::missing, {}, std::nullopt, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tokens()).removeRecursively();
        QDir(legacy()).removeRecursively();
        const QString primaryPath = fileIn(tokens(), m_alice);
        if (c.primary == Primary::file)
            put(primaryPath, c.primaryBytes);
        else if (c.primary == Primary::folder)
            QDir().mkpath(primaryPath);
        // The legacy file has the same name as the primary one, only in another folder, so fileIn
        // serves both.
        if (c.legacyBytes)
            put(fileIn(legacy(), m_alice), *c.legacyBytes);

        FileRefreshTokenStore store = makeStore(legacy());
        EXPECT_EQ(runTask(store.token(m_alice)), c.expected);
        // A legacy token is not copied into the token folder.
        if (c.primary == Primary::missing) {
            EXPECT_FALSE(QFileInfo::exists(primaryPath));
        }
    }
}

TEST_F(FileRefreshTokenStoreTest, RemovingALegacyTokenLeavesAnEmptyOwnerOnlyFile)
{
    put(fileIn(legacy(), m_alice), "legacy-token");
    FileRefreshTokenStore store = makeStore(legacy());
    ASSERT_EQ(runTask(store.token(m_alice)), QStringLiteral("legacy-token"));

    runTask(store.removeToken(m_alice));
    EXPECT_FALSE(QFileInfo::exists(fileIn(legacy(), m_alice)));
    const QString primary = fileIn(tokens(), m_alice);
    // An empty file stays behind on purpose of the read order: it counts as a file that was read,
    // holds no token, and keeps the legacy folder from being asked.
    EXPECT_EQ(contents(primary), QByteArray());
    EXPECT_EQ(mode(primary), kFile0600);
    EXPECT_EQ(runTask(store.token(m_alice)), std::nullopt);

    // Should the legacy file come back (a deletion that failed), the empty file still hides it.
    put(fileIn(legacy(), m_alice), "legacy-token");
    EXPECT_EQ(runTask(makeStore(legacy()).token(m_alice)), std::nullopt);

    // A later save replaces the empty file.
    runTask(store.save(QStringLiteral("new-token"), m_alice));
    EXPECT_EQ(runTask(makeStore(legacy()).token(m_alice)), QStringLiteral("new-token"));
}

TEST_F(FileRefreshTokenStoreTest, RemovingWhatIsNotThereSucceedsAndLeavesNoFile)
{
    FileRefreshTokenStore store = makeStore(legacy());
    runTask(store.removeToken(m_alice));
    // The empty marker file is needed only where a legacy file could answer. With no legacy file,
    // neither removing nothing nor removing a saved token may leave one.
    EXPECT_TRUE(QDir(tokens()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(legacy()));

    runTask(store.save(QStringLiteral("token"), m_alice));
    runTask(store.removeToken(m_alice));
    EXPECT_TRUE(QDir(tokens()).isEmpty());
    EXPECT_EQ(runTask(store.token(m_alice)), std::nullopt);
    EXPECT_EQ(runTask(makeStore().token(m_alice)), std::nullopt);
}

TEST_F(FileRefreshTokenStoreTest, LegacyFolderIsUsedOnlyWhenItIsAnotherFolder)
{
    EXPECT_EQ(makeStore(legacy()).legacyDirectory(), legacy());
    EXPECT_EQ(makeStore().legacyDirectory(), std::nullopt);
    // The path is spelled differently but leads to the token folder itself, so the comparison
    // cannot be one of plain strings. Were it accepted, the same file would serve as both primary
    // and legacy.
    EXPECT_EQ(makeStore(tokens() + QStringLiteral("/./")).legacyDirectory(), std::nullopt);
    EXPECT_EQ(FileRefreshTokenStore(QStringLiteral("ns"), paths(), legacy()).legacyDirectory(), std::nullopt);
}

TEST_F(FileRefreshTokenStoreTest, ANamespacedStoreKeepsItsFilesInItsOwnFolderWithoutLegacy)
{
    const QString kosync = QStringLiteral("com.morvex.tobrin.kosync");
    // The legacy folder holds a token for this very account, so the empty answer below shows that
    // a store with a namespace ignores that folder even when it is passed in.
    put(fileIn(legacy(), m_alice), "legacy-token");
    FileRefreshTokenStore store(kosync, paths(), legacy());
    const QString folder = tokens() + QLatin1Char('/') + kosync;
    EXPECT_EQ(store.directory(), folder);
    EXPECT_EQ(mode(tokens()), kFolder0700);
    EXPECT_EQ(mode(folder), kFolder0700);
    EXPECT_EQ(runTask(store.token(m_alice)), std::nullopt);

    runTask(store.save(QStringLiteral("{\"user\":\"x\"}"), m_alice));
    EXPECT_EQ(mode(fileIn(folder, m_alice)), kFile0600);
    EXPECT_FALSE(QFileInfo::exists(fileIn(tokens(), m_alice)));
    EXPECT_EQ(runTask(makeStore().token(m_alice)), std::nullopt);
    EXPECT_EQ(runTask(FileRefreshTokenStore(kosync, paths()).token(m_alice)), QStringLiteral("{\"user\":\"x\"}"));
}

TEST_F(FileRefreshTokenStoreTest, AFailedWriteIsThrownWithoutTheTokenAndMemoryKeepsIt)
{
    // A plain file where the token folder should be: the folder cannot be made.
    put(tokens(), "not a folder");
    // Building the store must not throw although the folder cannot be made; the error appears at
    // the first save.
    FileRefreshTokenStore store = makeStore();
    const QString secret = QStringLiteral("do-not-show-this-token");
    try {
        runTask(store.save(secret, m_alice));
        FAIL() << "the write cannot succeed";
    } catch (const FileWriteError &error) {
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_FALSE(error.message().contains(secret));
    }
    // The token is put into memory even though the write throws, so the running program can go on
    // with it, while a fresh store finds nothing.
    EXPECT_EQ(runTask(store.token(m_alice)), secret);
    EXPECT_EQ(runTask(makeStore().token(m_alice)), std::nullopt);
    // Removing never fails, even here.
    runTask(store.removeToken(m_alice));
    EXPECT_EQ(runTask(store.token(m_alice)), std::nullopt);
}

} // namespace
} // namespace tobrin
