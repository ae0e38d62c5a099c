/*
 * Keeps the launch options it is given and sets the frame's title and starting size.
 */
#include "shell/MainWindow.h"

namespace tobrin {

MainWindow::MainWindow(LaunchOptions launchOptions, QWidget *parent)
    : QMainWindow(parent)
    , m_launchOptions(std::move(launchOptions))
{
    setWindowTitle(QStringLiteral("Tobrin"));
    resize(1100, 720);
}

} // namespace tobrin
