/*
 * Brings up the application as a single running process. Whatever must precede the application
 * object is done first, then the command line is parsed, and only then does the process either
 * hand its arguments to an earlier instance and leave, or build the store and application and
 * enter the event loop. Help and version are settled before the instance check, so they answer
 * even while another instance runs.
 */
#include "kit/SymbolIcons.h"
#include "kit/WindowActivation.h"
#include "reader/epub/ReaderScheme.h"
#include "reader/epub/WebEngineGlContext.h"
#include "shell/CatalogWindow.h"
#include "shell/LaunchOptions.h"
#include "shell/StartupReport.h"
#include "shell/TobrinApplication.h"
#include "store/CatalogStore.h"
#include "support/AppPaths.h"
#include "support/SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    tobrin::registerReaderScheme();
    // No GL before the first book is opened: the catalogue draws without it.
    tobrin::deferWebEngineGlContext();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setOrganizationDomain(QStringLiteral("morvex.com"));
    QApplication::setApplicationVersion(QStringLiteral(TOBRIN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.morvex.tobrin"));
    QApplication::setWindowIcon(tobrin::SymbolIcons::applicationIcon());

    // Unknown arguments are not fatal: a second start hands whatever it was given to the first.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    tobrin::LaunchOptions::declare(parser);
    // parse() reports an error and returns, where process() would end the program; the price is
    // that help and version have to be tested by hand below.
    if (!parser.parse(QApplication::arguments()))
        std::fprintf(stderr, "tobrin: %s\n", qPrintable(parser.errorText()));
    if (parser.isSet(help))
        parser.showHelp();
    if (parser.isSet(version))
        parser.showVersion();

    tobrin::SingleInstance instance;
    if (!instance.start(QApplication::arguments().mid(1)))
        return 0;
    tobrin::AppPaths::standard().createOwnFolders();

    tobrin::TobrinApplication tobrin(tobrin::CatalogStore::production(tobrin::CatalogEnvironment::standard()),
                                     tobrin::LaunchOptions::from(parser));
    // With the application as context object, the connection ends when it is destroyed, so the
    // captured reference cannot be used afterwards.
    QObject::connect(&instance, &tobrin::SingleInstance::argumentsReceived, &tobrin,
                     [&tobrin] { tobrin::bringToFront(&tobrin.catalogWindow()); });
    std::optional<tobrin::StartupReport> startupReport;
    if (tobrin::StartupReport::requested())
        startupReport.emplace(stdout);
    return tobrin.exec();
}
