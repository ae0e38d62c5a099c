#include "reader/epub/ReaderScheme.h"
#include "shell/MainWindow.h"
#include "shell/WindowActivation.h"
#include "support/AppPaths.h"
#include "support/SingleInstance.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    tobrin::registerReaderScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setOrganizationDomain(QStringLiteral("morvex.com"));
    QApplication::setApplicationVersion(QStringLiteral(TOBRIN_VERSION));

    tobrin::SingleInstance instance;
    if (!instance.start(QApplication::arguments().mid(1)))
        return 0;
    tobrin::AppPaths::standard().createOwnFolders();

    tobrin::MainWindow window;
    QObject::connect(&instance, &tobrin::SingleInstance::argumentsReceived, &window,
                     [&window] { tobrin::bringToFront(&window); });
    window.show();
    return app.exec();
}
