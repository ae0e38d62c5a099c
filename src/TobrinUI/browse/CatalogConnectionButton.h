#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tobrin {

class CatalogStore;

// The popover of the connection button: the server, the status line, the work-offline and
// automatic-switch settings (changed through the store, never written here) and "Check
// Connection". A popup window 320 px wide.
class CatalogConnectionPopover : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 320;

    explicit CatalogConnectionPopover(CatalogStore &store, QWidget *parent = nullptr);

    // Takes the height its rows need at its fixed width, every line of a wrapped text in.
    void fitHeight();

private:
    void update();

    CatalogStore &m_store;
    QLabel *m_server;
    QLabel *m_status;
    QCheckBox *m_workOffline;
    QCheckBox *m_autoSwitch;
    QLabel *m_footer;
    QPushButton *m_checkConnection;
};

// A toolbar button whose symbol says whether the client works offline, reaches the server or
// cannot reach it; pressing it opens (or closes) the connection popover below it.
class CatalogConnectionButton : public QToolButton {
    Q_OBJECT

public:
    explicit CatalogConnectionButton(CatalogStore &store, QWidget *parent = nullptr);

    // "pause.circle", "checkmark.circle" or "xmark.circle".
    QString symbolName() const { return m_symbol; }
    QColor symbolColor() const { return m_color; }
    // The open popover, or null.
    CatalogConnectionPopover *popover() const { return m_popover; }

private:
    // The symbol, its colour from the palette, the accessible name and the tooltip.
    void showState();
    void togglePopover();

    CatalogStore &m_store;
    QString m_symbol;
    QColor m_color;
    QPointer<CatalogConnectionPopover> m_popover;
};

} // namespace tobrin
