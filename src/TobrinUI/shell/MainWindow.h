#pragma once

#include <QMainWindow>

namespace tobrin {

// The catalogue window. For now it is an empty frame titled "Tobrin"; the sidebar, toolbar
// and browsing views are added to it as they are built.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace tobrin
