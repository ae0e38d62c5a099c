#pragma once

#include "model/ConnectionState.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tobrin {

class CatalogElidedLabel;
class CatalogStatusDot;
class CatalogPane;
class CatalogStore;
class CatalogWindowContext;

// The account screen of the catalogue window: who is signed in to which server, how the
// connection stands, a connection test, a refresh and signing out. Every value is the
// store's; the screen keeps only its connection test (running, and the last result).
class CatalogAccountView : public QWidget {
    Q_OBJECT

public:
    // The context gives the pane its compact chrome; it may be null.
    CatalogAccountView(CatalogStore &store, CatalogWindowContext *context, QWidget *parent = nullptr);
    ~CatalogAccountView() override;

    // The colour of a connection state's status circle.
    static QColor statusColor(const ConnectionState &state);

    bool testingConnection() const { return m_testing; }
    // True connected, false unreachable, none before the first test ends.
    std::optional<bool> connectionTestResult() const { return m_testResult; }

    // Starts a connection test unless one runs or the user works offline.
    void testConnection();

    CatalogPane &pane() const { return *m_pane; }

private:
    void rebuildContent();
    void updateStatus();
    void updateTest();
    static QCoro::Task<void> runTest(QPointer<CatalogAccountView> view, quint64 run);

    CatalogStore &m_store;
    CatalogPane *m_pane = nullptr;
    QToolButton *m_refreshTool = nullptr;
    // The content shown with an account; null without one.
    QPointer<QWidget> m_content;
    QLabel *m_username = nullptr;
    QLabel *m_headerStatus = nullptr;
    CatalogStatusDot *m_headerDot = nullptr;
    CatalogElidedLabel *m_server = nullptr;
    QLabel *m_usernameValue = nullptr;
    QLabel *m_rowStatus = nullptr;
    CatalogStatusDot *m_rowDot = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_resultIcon = nullptr;
    QLabel *m_resultText = nullptr;
    QPushButton *m_testButton = nullptr;

    bool m_testing = false;
    std::optional<bool> m_testResult;
    // Only the newest test writes its result.
    quint64 m_testRun = 0;
};

// The small filled circle in a status colour.
class CatalogStatusDot : public QWidget {
    Q_OBJECT

public:
    explicit CatalogStatusDot(QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QSize sizeHint() const override { return QSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace tobrin
