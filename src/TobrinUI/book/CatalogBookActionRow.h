#pragma once

#include "model/BookSummary.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tobrin {

class CatalogStore;
class CatalogWindowContext;

// The book page's actions: Read, one download-or-pin control, the "More actions" menu and,
// for a book on this device, the "On this device" badge. Everything shown is read from the
// store on every change; each control opens the reader or starts one store operation.
//
// A download under way (whoever started it) wins over every other state: Read shows a bar at
// the fraction and the control a ring whose tooltip reads "Downloading 42%". Read is disabled
// only while a reader is opening; it always asks the window to open or raise the book's
// reader. The controls flow onto further rows when the row's own width runs out; on one row the
// badge stands at the trailing edge, except in compact chrome.
class CatalogBookActionRow : public QWidget {
    Q_OBJECT

public:
    CatalogBookActionRow(CatalogStore &store, CatalogWindowContext &context, QWidget *parent = nullptr);

    void setBook(const BookSummary &summary);

    QPushButton *readButton() const { return m_read; }
    QProgressBar *readProgressBar() const { return m_readBar; }
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *pinButton() const { return m_pin; }
    QWidget *downloadRing() const { return m_ring; }
    QToolButton *moreButton() const { return m_more; }
    QAction *downloadAction() const { return m_downloadAction; }
    QAction *removeAction() const { return m_removeAction; }
    QWidget *onDeviceBadge() const { return m_badge; }

private:
    void refresh();
    void applyCompactChrome();
    bool onDevice() const;
    bool pinned() const;
    std::optional<double> downloadFraction() const;

    QPointer<CatalogStore> m_store;
    QPointer<CatalogWindowContext> m_context;
    std::optional<BookSummary> m_summary;
    QLayout *m_layout = nullptr;
    QPushButton *m_read = nullptr;
    QProgressBar *m_readBar = nullptr;
    QToolButton *m_download = nullptr;
    QToolButton *m_pin = nullptr;
    QWidget *m_ring = nullptr;
    QToolButton *m_more = nullptr;
    QAction *m_downloadAction = nullptr;
    QAction *m_removeAction = nullptr;
    QWidget *m_badge = nullptr;
};

} // namespace tobrin
