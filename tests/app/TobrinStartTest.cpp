// Starts the built program itself, on the offscreen platform, with every folder it uses pointed
// into a temporary folder.

#include "support/FileTesting.h"
#include "support/TempFolderTest.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

class TobrinStartTest : public tobrin::test::TempFolderTest {
protected:
    QString home() const { return pathIn(QStringLiteral("home")); }
    QString runtime() const { return pathIn(QStringLiteral("runtime")); }
    QString socketPath() const { return runtime() + QStringLiteral("/com.morvex.tobrin.socket"); }

    std::unique_ptr<QProcess> start(const QStringList &arguments = {}) const
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(TOBRIN_EXECUTABLE), arguments);
        EXPECT_TRUE(process->waitForStarted(20000));
        return process;
    }

    // True when a running start answers on the socket (a file left by a killed one does not).
    bool listening() const
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        return socket.waitForConnected(200);
    }

    // Owner, group and other bits only (Qt adds bits for the current user).
    static int mode(const QString &path) { return int(QFile::permissions(path)) & 0x7077; }

    static void stop(QProcess &process)
    {
        process.kill();
        process.waitForFinished(20000);
    }
};

} // namespace

TEST_F(TobrinStartTest, ASecondStartHandsOverAndEndsWhileTheFirstRunsOn)
{
    const auto first = start();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return listening(); }, 60000));

    const auto second = start({QStringLiteral("--from-the-second-start")});
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // The program's own folders are private from the first start on.
    const QString folders[] = {
        home() + QStringLiteral("/.local/share/com.morvex.tobrin"),
        home() + QStringLiteral("/.local/share/Tobrin"),
        home() + QStringLiteral("/.cache/com.morvex.tobrin"),
        home() + QStringLiteral("/.config/com.morvex.tobrin"),
    };
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(mode(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A first start that was killed leaves its lock behind; the next start runs all the same.
    stop(*first);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));
    ASSERT_FALSE(listening());
    const auto third = start();
    ASSERT_TRUE(tobrin::test::waitFor([&] { return listening(); }, 60000));
    EXPECT_EQ(third->state(), QProcess::Running);
    stop(*third);
}

TEST_F(TobrinStartTest, AStartRunsPastALockFileThatNamesNoOwner)
{
    // Killed between creating its lock file and writing its name into it, a start leaves the
    // file empty; a damaged one holds anything at all.
    const struct {
        const char *label;
        QByteArray content;
    } leftLocks[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("#!tobrin?\n\xff\xfe")},
        {"NUL bytes", QByteArray(32, '\0')},
    };
    const QString lockPath = runtime() + QStringLiteral("/com.morvex.tobrin.lock");
    for (const auto &left : leftLocks) {
        SCOPED_TRACE(left.label);
        tobrin::test::put(lockPath, left.content);
        tobrin::test::age(lockPath, 60);

        const auto process = start();
        ASSERT_TRUE(tobrin::test::waitFor([&] { return listening(); }, 60000));
        EXPECT_EQ(process->state(), QProcess::Running);
        EXPECT_NE(tobrin::test::contents(lockPath), left.content);
        stop(*process);
    }
}
