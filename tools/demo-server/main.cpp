// tobrin-demo-server: serves a generated library through the tests' fake Vellacor server on
// 127.0.0.1, for trying Tobrin without a server of one's own. It prints one line,
//   tobrin-demo-server url=http://127.0.0.1:PORT user=reader password=PASSWORD
// and serves until SIGINT or SIGTERM. SIGUSR1 switches the KOReader-sync endpoint's refusal of
// every sign-in on and off (--refuse-koreader-sync starts with it on). The password is a throw-away one for this local
// fake library; it is printed because the person trying Tobrin has to type it into the sign-in form.

#include "DemoLibrary.h"
#include "DemoOptions.h"

#include "support/FakeVellacorServer.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM arrive through a descriptor the event loop watches, so the server stops by
// leaving its loop. They are blocked before any thread starts, so that every thread leaves them
// to the descriptor.
int blockStopSignals()
{
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    sigaddset(&stopSet, SIGUSR1);
    if (pthread_sigmask(SIG_BLOCK, &stopSet, nullptr) != 0)
        return -1;
    return signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char *argv[])
{
    const int stopSignals = blockStopSignals();
    if (stopSignals < 0) {
        std::perror("tobrin-demo-server: signalfd");
        return 1;
    }
    // The covers are painted with fonts, which needs a GUI application but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tobrin-demo-server"));

    QString error;
    const std::optional<tobrin::demo::DemoOptions> options =
        tobrin::demo::parseDemoOptions(QGuiApplication::arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "tobrin-demo-server: %s\n", qPrintable(error));
        return 2;
    }

    tobrin::test::FakeServerOptions serverOptions;
    serverOptions.username = QStringLiteral("reader");
    serverOptions.password = options->password;
    serverOptions.port = options->port;
    serverOptions.recordRequests = false;
    // One reader may sign in from several computers at once.
    serverOptions.concurrentSessions = true;
    serverOptions.progressDecimals = options->progressDecimals;
    serverOptions.drawCover = &tobrin::demo::drawDemoCover;
    std::unique_ptr<tobrin::test::FakeVellacorServer> server;
    try {
        tobrin::test::FakeLibrary library = tobrin::demo::makeDemoLibrary(options->seed, options->bookCount);
        if (options->longBooks)
            tobrin::demo::lengthenFirstBooks(library);
        if (options->longChapter)
            tobrin::demo::giveLongChapter(library);
        for (const QString &path : options->bookFiles)
            tobrin::demo::addEpubFile(library, path);
        server = std::make_unique<tobrin::test::FakeVellacorServer>(std::move(library), serverOptions);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "tobrin-demo-server: %s\n", failure.what());
        return 1;
    }

    // The KOReader-sync endpoint's refusal: every request there answers 401 while it stands.
    bool refusing = false;
    const auto refuseKoreaderSync = [&server, &refusing](bool refuse) {
        server->clearFaults();
        if (refuse)
            server->injectFault({}, QStringLiteral("/api/koreader/*"), tobrin::test::FakeFault::answering(401));
        refusing = refuse;
        std::fprintf(stderr, "tobrin-demo-server: KOReader sync %s\n", refuse ? "refuses every sign-in" : "accepts");
    };
    if (options->refuseKoreaderSync)
        refuseKoreaderSync(true);

    // The server answers on this thread, so a look at its reports between requests sees each one.
    QTimer progressLog;
    qsizetype logged = 0;
    QObject::connect(&progressLog, &QTimer::timeout, &app, [&server, &logged] {
        const QList<tobrin::test::FakeProgressReport> &reports = server->progressReports();
        for (; logged < reports.size(); ++logged) {
            const tobrin::test::FakeProgressReport &report = reports[logged];
            std::fprintf(stderr, "tobrin-demo-server: %s progress of book %lld: %.4f %% %s\n",
                         qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
                         qlonglong(report.bookId), report.percent,
                         QJsonDocument(report.body).toJson(QJsonDocument::Compact).constData());
        }
    });
    if (options->logProgress)
        progressLog.start(50);

    QSocketNotifier stopNotifier(stopSignals, QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [stopSignals, &refusing, &refuseKoreaderSync] {
        signalfd_siginfo info;
        bool stop = false;
        while (read(stopSignals, &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGUSR1)
                refuseKoreaderSync(!refusing);
            else
                stop = true;
        }
        if (stop)
            QGuiApplication::quit();
    });

    std::printf("tobrin-demo-server url=%s user=%s password=%s\n", qPrintable(server->origin().toString()),
                qPrintable(serverOptions.username), qPrintable(serverOptions.password));
    std::fflush(stdout);
    const int status = QGuiApplication::exec();
    server.reset();
    close(stopSignals);
    return status;
}
