#pragma once

#include "shell/LaunchOptions.h"

#include <QMainWindow>

namespace tobrin {

class CatalogCommandActions;
class CatalogRootView;
class CatalogStore;
class CatalogWindowContext;

// The catalogue window: the root view (sign-in form or catalogue) under the menu bar. There is
// one; closing it quits Tobrin. Minimising or closing it sends pending reading positions.
class CatalogWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{1100, 740};
    static constexpr QSize kMinimumSize{640, 480};

    CatalogWindow(CatalogStore &store, LaunchOptions launchOptions, QWidget *parent = nullptr);
    ~CatalogWindow() override;

    CatalogRootView &rootView() const { return *m_rootView; }
    // What the window hands its screens: compact chrome and the reader opener.
    CatalogWindowContext &windowContext() const { return *m_context; }
    CatalogCommandActions &commandActions() const { return *m_commands; }

Q_SIGNALS:
    // The user closed the window (the application quits then).
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    CatalogStore &m_store;
    CatalogWindowContext *m_context = nullptr;
    CatalogRootView *m_rootView = nullptr;
    CatalogCommandActions *m_commands = nullptr;
};

} // namespace tobrin
