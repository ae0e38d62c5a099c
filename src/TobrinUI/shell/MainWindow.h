#pragma once

#include "shell/LaunchOptions.h"

#include <QMainWindow>

namespace tobrin {

// The catalogue window. For now it is an empty frame titled "Tobrin"; the sidebar, toolbar
// and browsing views are added to it as they are built.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(LaunchOptions launchOptions = {}, QWidget *parent = nullptr);

    // What the command line asked for; the sign-in form starts with its server and user.
    const LaunchOptions &launchOptions() const { return m_launchOptions; }

private:
    LaunchOptions m_launchOptions;
};

} // namespace tobrin
