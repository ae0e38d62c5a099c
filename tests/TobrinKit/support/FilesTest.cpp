/*
 * Exercises atomic file writes, the JSON-backed preference store built on a path, and the setup of
 * the program's own folders, all inside the temporary folder the fixture provides. Tests drive the
 * real file system and then look at what is on disk: permission bits, file contents and leftover
 * names. Failures are checked through FileWriteError and its message. The full-device and reopen
 * tests depend on their order of steps, since each first puts a known state on disk and then
 * changes the conditions around it.
 */
#include "support/AtomicFile.h"
#include "support/PreferenceStore.h"

#include "support/FileTesting.h"
#include "support/FullDisk.h"
#include "support/TempFolderTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

using namespace tobrin;

class FilesTest : public tobrin::test::TempFolderTest {
protected:
    // Owner, group and other bits only (Qt adds bits for the current user).
    static int mode(const QString &path) { return int(QFile::permissions(path)) & 0x7077; }
    // In Qt's flag values this is 0x7000 and the file mode below is 0x6000. Since mode() keeps the
    // group and other digits, equality with either also proves that nobody but the owner has any
    // access.
    static constexpr int kFolder0700 = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    static constexpr int kFile0600 = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
};

TEST_F(FilesTest, SecretFileIsOwnerOnlyInAnOwnerOnlyFolder)
{
    const QString folder = pathIn(QStringLiteral("Tokens"));
    const QString file = folder + QStringLiteral("/token");
    writeFileAtomically(file, "one", {.secret = true});
    EXPECT_EQ(mode(folder), kFolder0700);
    EXPECT_EQ(mode(file), kFile0600);

    // A replacement keeps the tight permissions, and a loose existing folder is tightened.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // The folder now carries read and execute for others, so this write has to tighten a folder it
    // did not create, as well as replace the file.
    writeFileAtomically(file, "two", {.secret = true});
    EXPECT_EQ(mode(folder), kFolder0700);
    EXPECT_EQ(mode(file), kFile0600);
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("two"));
}

TEST_F(FilesTest, WriteIntoAnUnwritablePlaceFailsWithTheSystemsDescription)
{
    // A regular file stands where a folder is needed. This fails even for a user whom permission
    // bits would not stop, which a read-only folder would not guarantee.
    const QString blocker = pathIn(QStringLiteral("plain-file"));
    writeFileAtomically(blocker, "x");
    try {
        writeFileAtomically(blocker + QStringLiteral("/inside"), "y");
        FAIL() << "a file cannot hold another file";
    } catch (const FileWriteError &error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
}

TEST_F(FilesTest, AWriteThatDoesNotFitKeepsTheOldFileAndSaysThereIsNoSpace)
{
    // Small writes are the ones a buffered save lost: they fit the buffer, and only the flush at
    // the end meets the full device.
    const qsizetype sizes[] = {100, 9 * 1024, 20 * 1024};
    for (const test::FullDisk::Kind kind : test::FullDisk::available(pathIn(QStringLiteral("probe")))) {
        test::FullDisk disk(kind, pathIn(QStringLiteral("disk-%1").arg(int(kind))));
        SCOPED_TRACE(disk.name());
        ASSERT_TRUE(disk.ready());
        for (const qsizetype size : sizes) {
            SCOPED_TRACE(size);
            // The size is part of the name, for example state-9216.json for 9 * 1024, so no round
            // meets a file left by an earlier one.
            const QString name = QStringLiteral("state-%1.json").arg(size);
            const QString path = disk.folder() + QLatin1Char('/') + name;
            const QByteArray old = "the old content, " + QByteArray::number(size);
            writeFileAtomically(path, old);

            // The device is filled only after the old content is in place; otherwise there would
            // be nothing for the failed write to preserve.
            disk.fill();
            try {
                writeFileAtomically(path, QByteArray(size, 'n'));
                // Unlike FAIL, ADD_FAILURE does not leave the test, so the checks on the old file
                // and on leftovers still run.
                ADD_FAILURE() << "the write reported success";
            } catch (const FileWriteError &error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("There is not enough space on this device to save “%1”.").arg(name));
            }
            EXPECT_EQ(test::contents(path), old);
            // Nothing half-written is left beside it.
            EXPECT_EQ(QDir(disk.folder()).entryList({name + QStringLiteral("*")}, QDir::Files | QDir::Hidden),
                      QStringList{name});

            // Repeating the same write with room available shows that space was the only obstacle,
            // and it frees the device for the next size's old file.
            disk.makeRoom();
            writeFileAtomically(path, QByteArray(size, 'n'));
            EXPECT_EQ(test::contents(path), QByteArray(size, 'n'));
        }
    }
}

TEST_F(FilesTest, PreferencesKeepTheirKindAcrossAReopen)
{
    const QString file = pathIn(QStringLiteral("config/prefs.json"));
    {
        // The inner scope destroys this store before the file is opened again, so the values below
        // can only come from disk.
        FilePreferenceStore store(file);
        store.setBool(QStringLiteral("tobrin.a"), true);
        // This is 2^53 + 1, which a double cannot hold: a trip through one would give
        // 9007199254740992.
        store.setInteger(QStringLiteral("tobrin.b"), 9007199254740993LL);
        // A whole-valued double and the string "1" are the values most easily mistaken for an
        // integer once written as text.
        store.setDouble(QStringLiteral("tobrin.c"), 1.0);
        store.setString(QStringLiteral("tobrin.d"), QStringLiteral("1"));
        store.setString(QStringLiteral("tobrin.gone"), QStringLiteral("x"));
        store.remove(QStringLiteral("tobrin.gone"));
    }
    FilePreferenceStore reopened(file);
    EXPECT_EQ(reopened.value(QStringLiteral("tobrin.a")), PreferenceValue(true));
    EXPECT_EQ(reopened.value(QStringLiteral("tobrin.b")), PreferenceValue(qint64(9007199254740993LL)));
    EXPECT_EQ(reopened.value(QStringLiteral("tobrin.c")), PreferenceValue(1.0));
    EXPECT_EQ(reopened.value(QStringLiteral("tobrin.d")), PreferenceValue(QStringLiteral("1")));
    EXPECT_FALSE(reopened.contains(QStringLiteral("tobrin.gone")));
    // A read of another kind finds nothing.
    EXPECT_EQ(reopened.boolValue(QStringLiteral("tobrin.b")), std::nullopt);
    EXPECT_EQ(reopened.integerValue(QStringLiteral("tobrin.c")), std::nullopt);
}

TEST_F(FilesTest, ADamagedPreferenceFileStartsEmptyAndIsReplacedOnTheNextChange)
{
    const QString file = pathIn(QStringLiteral("prefs.json"));
    writeFileAtomically(file, "{not json");
    FilePreferenceStore store(file);
    EXPECT_TRUE(store.keys().isEmpty());
    store.setBool(QStringLiteral("tobrin.x"), false);
    // A second store reads the file while the first still exists, so the change must reach disk
    // without waiting for a destructor. Comparing with false also tells a stored false from a
    // missing key, which would be nullopt.
    EXPECT_EQ(FilePreferenceStore(file).boolValue(QStringLiteral("tobrin.x")), false);
}

TEST_F(FilesTest, TheProgramsOwnFoldersAreOwnerOnly)
{
    // An older version left one of them readable by everyone.
    const QString older = paths().dataPath(QStringLiteral("Tobrin"));
    QDir().mkpath(older);
    QFile::setPermissions(older, QFileDevice::Permissions(0x7755));
    // Taken after mkpath, which may have created the data location, and before createOwnFolders,
    // so the later comparison shows only what that call changed.
    const int dataMode = mode(paths().dataLocation());

    EXPECT_TRUE(paths().createOwnFolders());
    const QStringList expected{
        paths().dataPath(QStringLiteral("com.morvex.tobrin")),
        older,
        paths().cachePath(QStringLiteral("com.morvex.tobrin")),
        paths().configPath(QStringLiteral("com.morvex.tobrin")),
    };
    // List equality includes the order, so ownFolders() must return exactly these four in this
    // sequence.
    EXPECT_EQ(paths().ownFolders(), expected);
    for (const QString &folder : expected) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(mode(folder), kFolder0700);
    }
    // The shared locations they sit in are not the program's to change.
    EXPECT_EQ(mode(paths().dataLocation()), dataMode);

    // Every folder a write makes on its way is owner-only too.
    writeFileAtomically(pathIn(QStringLiteral("new/deeper/file")), "x");
    // This write did not ask for secrecy, yet both new folders must be closed to others.
    EXPECT_EQ(mode(pathIn(QStringLiteral("new"))), kFolder0700);
    EXPECT_EQ(mode(pathIn(QStringLiteral("new/deeper"))), kFolder0700);
}
