#include "reader/epub/ReaderScheme.h"
#include "shell/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    tobrin::registerReaderScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tobrin"));
    QApplication::setOrganizationDomain(QStringLiteral("morvex.com"));
    QApplication::setApplicationVersion(QStringLiteral(TOBRIN_VERSION));

    tobrin::MainWindow window;
    window.show();
    return app.exec();
}
