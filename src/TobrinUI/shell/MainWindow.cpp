#include "shell/MainWindow.h"

namespace tobrin {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Tobrin"));
    resize(1100, 720);
}

} // namespace tobrin
